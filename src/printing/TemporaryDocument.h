#pragma once

#include <QByteArray>
#include <QString>

namespace sendora {

// One downloaded document on disk while it prints: a private directory of
// its own (named after a fresh upper-case UUID, mode 0700) holding
// "document.pdf" (mode 0600), so that two jobs never share a file.
class TemporaryDocument {
 public:
  // Creates `root` if needed (0700), the directory and the file, and writes
  // `data`. Throws std::filesystem::filesystem_error for the directories and
  // the write, PrinterError::temporaryFileFailed when the file cannot be
  // created; on a failure after the directory exists, it is deleted again.
  TemporaryDocument(const QByteArray& data, const QString& root);
  // The same with the file left empty, for a document written as it arrives.
  explicit TemporaryDocument(const QString& root);

  // This user's runtime root (support/RuntimeRoot.h).
  static QString defaultRoot();
  // Deletes the document directories that an earlier run, killed before it
  // could remove them, left in `root`; anything else there stays. Only for
  // the one process that owns the root. Failures are ignored.
  static void removeLeftovers(const QString& root);

  QString directory() const { return directory_; }
  QString file() const { return file_; }

  // Deletes the directory with everything in it; failures are ignored.
  void remove() const;

 private:
  // `data`: what the file holds; none for an empty one.
  TemporaryDocument(const QString& root, const QByteArray* data);

  QString directory_;
  QString file_;
};

}  // namespace sendora
