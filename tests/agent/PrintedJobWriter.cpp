// Records job after job into the ledger named by the first argument, forever,
// and says "ready" once the first record is on disk.
#include <QUrl>
#include <cstdio>

#include "agent/PrintedJobStore.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  sendora::PrintedJobStore store(QString::fromLocal8Bit(argv[1]));
  const QUrl server(QStringLiteral("https://print.example.com"));
  for (qint64 jobId = 0;; ++jobId) {
    store.record(jobId, server, jobId % 2 == 0);
    if (jobId == 0) {
      std::puts("ready");
      std::fflush(stdout);
    }
  }
}
