#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

namespace sendora {

// One file that is only ever replaced whole: the new content goes to a
// temporary file beside it (same file system, so the rename is atomic),
// reaches the disk, and only then takes the file's place. Readers see the old
// or the new content, never a mixture. Temporary files that a writer killed
// half-way left behind are swept on the next write.
class AtomicFile {
 public:
  // 0 when the folder's entries reached the disk, else the errno of the failure.
  using FolderSync = std::function<int(const QString& folder)>;

  explicit AtomicFile(QString path, FolderSync syncFolder = syncFolderToDisk);

  const QString& path() const { return path_; }

  // Creates the folder when missing and replaces the file with `content`.
  // Throws std::filesystem::filesystem_error when the file could not be
  // replaced; once the rename has happened the write is done, and a folder
  // that will not sync is only said on standard error.
  void write(const QByteArray& content) const;

  static int syncFolderToDisk(const QString& folder);

 private:
  void makeFolder() const;
  void sweepStaleTemporaries() const;
  bool isOwnTemporary(const QString& name) const;
  QString temporaryPattern() const;
  void syncFolder() const;

  QString path_;
  FolderSync syncFolder_;
};

}  // namespace sendora
