#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace sendora {

// One print job handed out by the service.
struct PrintJob {
  qint64 jobId = 0;
  QString printerName;
  QString title;
  qint64 copies = 0;
  QUrl documentUrl;

  bool operator==(const PrintJob&) const = default;

  // Throws DecodingError; the job id and URL are checked by the client.
  static PrintJob decode(const QByteArray& body);
};

}  // namespace sendora
