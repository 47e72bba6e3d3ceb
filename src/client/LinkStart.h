#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace sendora {

// A pending link that the user must approve in the browser.
struct LinkStart {
  QString linkId;
  QUrl linkUrl;
  QString pollToken;  // a secret: sent back when polling, never shown
  qint64 expiresIn = 0;

  // Throws DecodingError.
  static LinkStart decode(const QByteArray& body);
  // The body that polls this link.
  QByteArray pollBody() const;
};

}  // namespace sendora
