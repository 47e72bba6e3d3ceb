#pragma once

#include <QString>
#include <QStringList>

namespace sendora::harness {

// The openings of the files in one folder, by any process (inotify): what
// shows which files a program read, and how many.
class FileOpenings {
 public:
  explicit FileOpenings(const QString& folder);
  ~FileOpenings();
  FileOpenings(const FileOpenings&) = delete;
  FileOpenings& operator=(const FileOpenings&) = delete;

  bool isReady() const { return fd_ >= 0; }
  // The files opened since the watch began or the last call, by name, as
  // often as each was opened.
  QStringList take();

 private:
  int fd_ = -1;
};

}  // namespace sendora::harness
