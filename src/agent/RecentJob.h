#pragma once

#include <QString>
#include <QtGlobal>

namespace sendora {

// One row of the recent-jobs list the window shows.
struct RecentJob {
  qint64 id = 0;
  QString title;
  // "received", "printing", "done", "failed", "Waiting for printer — …" or
  // "… — status unconfirmed".
  QString state;
  // The queue the service named.
  QString printerName;
  // Why a failed job failed: the message reported to the service; empty
  // for every other job.
  QString reason;

  bool operator==(const RecentJob&) const = default;
};

}  // namespace sendora
