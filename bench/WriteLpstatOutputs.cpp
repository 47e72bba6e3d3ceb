// Writes what lpstat would print on a print server with N queues into a
// folder, one file per status command, for bench/fake-lpstat to replay.
#include <QFile>
#include <QTextStream>
#include <cstdio>

#include "LpstatOutputs.h"

namespace {

constexpr auto kUsage = "usage: write_lpstat_outputs QUEUES FOLDER";

bool write(const QString& path, const QString& text) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool isNumber = false;
  const int queueCount = argc == 3 ? QString::fromLocal8Bit(argv[1]).toInt(&isNumber) : 0;
  if (!isNumber || queueCount < 1) {
    std::fprintf(stderr, "%s\n", kUsage);
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[2]) + u'/';
  const auto outputs = sendora::bench::LpstatOutputs::forQueues(queueCount);
  const bool written = write(folder + "queues.txt", outputs.queues) &&
                       write(folder + "default.txt", outputs.defaultOutput) &&
                       write(folder + "details.txt", outputs.details) && write(folder + "devices.txt", outputs.devices);
  return written ? 0 : 1;
}
