// Runs a fuzz target over saved inputs without the fuzzing engine, so that
// the ordinary (and the sanitized) test runs replay every seed and every
// input that once failed. Arguments: folders of inputs; a missing folder
// holds none, but at least one input must be found.
#include <QDir>
#include <QFile>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// Calls the target on every file in `folder`; the number of inputs, or -1
// when one cannot be read.
int replayFolder(const QString& folder) {
  const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
  for (const QFileInfo& info : files) {
    QFile file(info.filePath());
    if (!file.open(QIODevice::ReadOnly)) {
      std::fprintf(stderr, "cannot read %s\n", qPrintable(info.filePath()));
      return -1;
    }
    const QByteArray input = file.readAll();
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.constData()), static_cast<size_t>(input.size()));
  }
  return static_cast<int>(files.size());
}

}  // namespace

int main(int argc, char** argv) {
  int replayed = 0;
  for (int index = 1; index < argc; ++index) {
    const int count = replayFolder(QString::fromLocal8Bit(argv[index]));
    if (count < 0) return 1;
    replayed += count;
  }
  std::printf("replayed %d inputs\n", replayed);
  return replayed > 0 ? 0 : 1;
}
