#pragma once

#include <sys/types.h>

#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <optional>

namespace sendora::harness {

// A session bus of its own with a gnome-keyring of its own on it, as a user
// service meets them on a computer without a display: the Secret Service
// answers, but its default collection is locked (made, then locked) or was
// never made, so only a prompt would open it, and nobody can answer one.
// Both processes are stopped and waited for when the object goes.
class HeadlessKeyring {
 public:
  enum class Collection { locked, absent };

  explicit HeadlessKeyring(Collection collection);
  ~HeadlessKeyring();
  HeadlessKeyring(const HeadlessKeyring&) = delete;
  HeadlessKeyring& operator=(const HeadlessKeyring&) = delete;

  // Whether the bus and the keyring run, the collection as asked.
  bool isReady() const { return ready_; }
  // The bus's address, for DBUS_SESSION_BUS_ADDRESS.
  const QString& address() const { return address_; }
  // `environment` as a process on this computer without a display has it,
  // on this bus.
  QProcessEnvironment environmentFor(QProcessEnvironment environment) const;
  // Whether the keyring was asked to show a prompt: the bus then starts the
  // keyring's prompter.
  bool promptAsked() const;
  // Whether the default collection is locked; none when there is none.
  std::optional<bool> defaultCollectionLocked() const;
  // The bus and the keyring, so that a test can tell them from what the
  // agent left running.
  QList<pid_t> processes() const;

 private:
  bool start(Collection collection);
  bool lockDefaultCollection() const;

  QTemporaryDir folder_;
  QProcess bus_;
  QProcess keyring_;
  QString address_;
  bool ready_ = false;
};

}  // namespace sendora::harness
