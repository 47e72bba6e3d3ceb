#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <optional>

#include "credentials/CredentialStore.h"

namespace sendora {

// Keeps the credentials in a file, for a computer where no Secret Service
// answers (a server without a desktop session): one JSON object with an
// entry per server origin, named by the origin's text as the keychain item's
// account is and holding the keychain item's stored form. Entries of other
// origins are kept as they are.
//
// The file is the owner's alone (0600) in a folder that is the owner's alone
// (0700), and is replaced whole through AtomicFile, so it is never written
// through a symbolic link. A file or folder that other users can reach, that
// another user owns, that is a symbolic link or not a regular file, that has
// a second name (a hard link) or that is larger than kLargestFile is refused
// with CredentialFileError and left as it is: it may hold a token someone
// else has seen or planted, and only its owner can tell. Stored data that
// does not decode is DecodingError, and is replaced by the next save.
class FileStore : public CredentialStore {
 public:
  // `owner` is the user the file and its folder must belong to.
  FileStore(QUrl server, QString file, uid_t owner = ::geteuid());

  // The largest credentials file read: entries of a few hundred bytes each
  // never come near it.
  static constexpr qsizetype kLargestFile = 1024 * 1024;

  // $XDG_STATE_HOME/com.orvane.sendora.agent/credentials.json, with
  // ~/.local/state when XDG_STATE_HOME is unset or not absolute.
  static QString defaultFile();

  // The credentials of `account` in the file's `content`; none when it holds
  // none. Throws DecodingError when the content is not a JSON object or the
  // entry is not the stored form.
  static std::optional<DeviceCredentials> decode(const QByteArray& content, const QString& account);
  // `content` with the entry of `account` holding `credentials`, or without
  // it when there are none; empty when no entry is left. Content that does
  // not decode holds nothing anybody can use and is not kept.
  static QByteArray withEntry(const QByteArray& content, const QString& account,
                              const std::optional<DeviceCredentials>& credentials);

  std::optional<DeviceCredentials> load() override;
  void save(const DeviceCredentials& credentials) override;
  void clear() override;
  // Makes the folder when it is missing and checks it and the file.
  void checkWritable() override;
  QString description() const override;

 private:
  enum class Kind { file, folder };

  // The entries of every origin; throws DecodingError when the content is
  // not a JSON object.
  static QJsonObject entriesOf(const QByteArray& content);
  // Replaces the file with `content`, or removes it when that is empty.
  void write(const QByteArray& content) const;
  // The file's bytes, none when there is none.
  std::optional<QByteArray> readFile() const;
  // Whether the folder exists; throws when it exists but is refused.
  bool folderExists() const;
  void makeFolder() const;
  // Throws when what `status` describes may not hold credentials.
  void check(const struct stat& status, Kind kind, const QString& path) const;

  QString account_;
  QString file_;
  QString folder_;
  uid_t owner_;
};

}  // namespace sendora
