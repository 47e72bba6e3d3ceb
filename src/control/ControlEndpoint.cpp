#include "control/ControlEndpoint.h"

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <vector>

#include "support/PosixFile.h"
#include "support/RuntimeRoot.h"

namespace sendora {
namespace {

constexpr auto kUnavailable = "sendora-agent: the folder for the control socket (%1) is not private to this user";
constexpr auto kTakenByOther =
    "sendora-agent: the folder for the control socket (%1) belongs to another user, %2. Set XDG_RUNTIME_DIR to a "
    "folder of your own, or log in through a session that sets it.";
constexpr auto kSystemUnavailable =
    "sendora-agent: the system service's folder %1 is missing, or another account than this one owns it or may "
    "change it. Run the system agent through its unit: systemctl start sendora-agent";
constexpr auto kSocketName = "control-%1.socket";
constexpr auto kLockName = "control-%1.lock";
constexpr auto kSystemSocketName = "control.socket";
constexpr auto kSystemLockName = "control.lock";
// systemd names the service's runtime folders here, separated by colons.
constexpr auto kRuntimeDirectoryVariable = "RUNTIME_DIRECTORY";
constexpr auto kSystemRuntimeDirectory = "/run/sendora-agent";
constexpr mode_t kPrivateMode = 0700;
constexpr mode_t kOthersBits = 0077;
constexpr mode_t kWritableByOthers = 0022;
constexpr mode_t kUserOnly = 0600;
constexpr mode_t kUserAndGroup = 0660;
constexpr uid_t kRoot = 0;
constexpr int kMostGroups = 64;

QString systemDirectory() {
  const QString named = qEnvironmentVariable(kRuntimeDirectoryVariable).section(QLatin1Char(':'), 0, 0);
  return named.isEmpty() ? QString(kSystemRuntimeDirectory) : named;
}

ControlEndpoint systemEndpointIn(const QString& directory) {
  const QDir folder(directory);
  return ControlEndpoint{folder.filePath(kSystemSocketName), folder.filePath(kSystemLockName),
                         ControlEndpoint::Scope::system};
}

std::optional<uid_t> systemAccount() {
  const passwd* account = getpwnam(ControlEndpoint::kSystemAccount);
  if (!account) return std::nullopt;
  return account->pw_uid;
}

// The peer's supplementary groups; none when the system cannot say. A peer
// with more groups than first asked for is asked again with the size the
// kernel names.
QList<gid_t> peerGroups(int descriptor) {
  std::vector<gid_t> groups(kMostGroups);
  socklen_t size = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
  if (getsockopt(descriptor, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) != 0) {
    if (errno != ERANGE) return {};
    groups.resize(size / sizeof(gid_t));
    if (getsockopt(descriptor, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) != 0) return {};
  }
  groups.resize(size / sizeof(gid_t));
  return QList<gid_t>(groups.begin(), groups.end());
}

}  // namespace

std::optional<ControlEndpoint> ControlEndpoint::forCurrentUser() {
  const QString root = runtimeRoot();
  const QByteArray path = QFile::encodeName(root);
  // An existing folder is taken only when it is already ours and private:
  // another user could have made it first in the shared temporary directory.
  if (mkdir(path.constData(), kPrivateMode) != 0 && errno != EEXIST) return std::nullopt;
  if (!posixfile::isOwnDirectory(path, kOthersBits)) return std::nullopt;
  return in(root);
}

QString ControlEndpoint::unavailable() {
  const QString root = runtimeRoot();
  // Made first by someone else in the shared temporary directory: only
  // another folder helps, and the user needs to know whom to ask about this one.
  struct stat status {};
  if (::lstat(QFile::encodeName(root).constData(), &status) == 0 && status.st_uid != geteuid()) {
    return QString(kTakenByOther).arg(root, posixfile::userName(status.st_uid));
  }
  return QString(kUnavailable).arg(root);
}

ControlEndpoint ControlEndpoint::in(const QString& directory) {
  const QDir folder(directory);
  const QString user = QString::number(geteuid());
  return ControlEndpoint{folder.filePath(QString(kSocketName).arg(user)),
                         folder.filePath(QString(kLockName).arg(user))};
}

ControlEndpoint ControlEndpoint::forSystem() { return systemEndpointIn(systemDirectory()); }

std::optional<ControlEndpoint> ControlEndpoint::forSystemService() {
  // The group may enter to reach the socket, but only the service changes
  // what is in the folder.
  const QString directory = systemDirectory();
  if (!posixfile::isOwnDirectory(QFile::encodeName(directory), kWritableByOthers)) return std::nullopt;
  return systemEndpointIn(directory);
}

QString ControlEndpoint::systemUnavailable() { return QString(kSystemUnavailable).arg(systemDirectory()); }

mode_t ControlEndpoint::socketMode() const { return scope == Scope::system ? kUserAndGroup : kUserOnly; }

SocketPeer SocketPeer::self() {
  std::vector<gid_t> groups(kMostGroups);
  const int count = getgroups(static_cast<int>(groups.size()), groups.data());
  groups.resize(count > 0 ? count : 0);
  return SocketPeer{geteuid(), getegid(), QList<gid_t>(groups.begin(), groups.end())};
}

bool SocketPeer::belongsTo(gid_t wanted) const { return group == wanted || groups.contains(wanted); }

std::optional<SocketPeer> peerOf(qintptr descriptor) {
  const int socket = static_cast<int>(descriptor);
  struct ucred credentials {};
  socklen_t size = sizeof credentials;
  if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
  return SocketPeer{credentials.uid, credentials.gid, peerGroups(socket)};
}

std::optional<uid_t> peerUser(qintptr descriptor) {
  const std::optional<SocketPeer> peer = peerOf(descriptor);
  if (!peer) return std::nullopt;
  return peer->user;
}

bool mayControl(const SocketPeer& peer, const SocketPeer& agent, ControlEndpoint::Scope scope) {
  if (peer.user == agent.user) return true;
  return scope == ControlEndpoint::Scope::system && (peer.user == kRoot || peer.belongsTo(agent.group));
}

bool isExpectedAgent(uid_t listener, ControlEndpoint::Scope scope) {
  if (scope == ControlEndpoint::Scope::user) return listener == geteuid();
  return listener == systemAccount();
}

}  // namespace sendora
