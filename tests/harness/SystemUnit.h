#pragma once

#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <optional>

namespace sendora::harness {

// The system service as its unit file describes it, for running it without
// systemd: the account it runs as, its command line, its environment and the
// folders systemd makes for it, placed under a root folder of the test's own
// (%S, %C and %t point there). Only root can run it (the folders belong to the
// service account, and the agent runs as that account).
class SystemUnit {
 public:
  // The unit built from this tree.
  static constexpr auto kBuiltUnit = SENDORA_SYSTEM_UNIT;
  // Where the unit names the executable; the built one stands in for it.
  static constexpr auto kInstalledExecutable = "/usr/bin/sendora-agent";

  // Reads `file`; none when it cannot be read or names no User= or ExecStart=.
  static std::optional<SystemUnit> read(const QString& file = kBuiltUnit);
  // Creates the service account and its group from the tree's sysusers
  // entry, as installing the package does. False when that failed.
  static bool createAccount();

  const QString& account() const { return account_; }
  // ExecStart's arguments, after the executable.
  const QStringList& arguments() const { return arguments_; }
  // The state, cache and runtime folders under `root` (made and given to the
  // account, with the unit's modes). False when one could not be.
  bool makeFolders(const QString& root) const;
  // What systemd gives the service: a plain PATH, the unit's Environment=
  // lines, the folders' variables, and `passed` (the variables an
  // environment file would add).
  QProcessEnvironment environment(const QString& root, const QProcessEnvironment& passed) const;
  // Runs a command as `user` with `group` and no other groups.
  static QStringList as(const QString& user, const QString& group);
  // Runs a command as the service account, with the groups it has and the
  // unit's file-mode mask.
  QStringList asAccount() const;

 private:
  QString account_;
  QStringList arguments_;
  QStringList environment_;
  QString umask_;
  // Directory kind ("State", "Cache", "Runtime") to name and mode.
  QMap<QString, std::pair<QString, QString>> folders_;
};

}  // namespace sendora::harness
