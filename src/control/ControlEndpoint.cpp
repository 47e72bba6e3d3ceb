#include "control/ControlEndpoint.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <cerrno>

#include "support/RuntimeRoot.h"

namespace sendora {
namespace {

constexpr auto kUnavailable = "sendora-agent: the folder for the control socket (%1) is not private to this user";
constexpr auto kSocketName = "control-%1.socket";
constexpr auto kLockName = "control-%1.lock";
constexpr mode_t kPrivateMode = 0700;
constexpr mode_t kOthersBits = 0077;

// A real directory (not a link to one), owned by this user, that nobody else
// can enter or change.
bool isPrivateDirectory(const QByteArray& path) {
  struct stat info {};
  return lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
         (info.st_mode & kOthersBits) == 0;
}

}  // namespace

std::optional<ControlEndpoint> ControlEndpoint::forCurrentUser() {
  const QString root = runtimeRoot();
  const QByteArray path = QFile::encodeName(root);
  // An existing folder is taken only when it is already ours and private:
  // another user could have made it first in the shared temporary directory.
  if (mkdir(path.constData(), kPrivateMode) != 0 && errno != EEXIST) return std::nullopt;
  if (!isPrivateDirectory(path)) return std::nullopt;
  return in(root);
}

QString ControlEndpoint::unavailable() { return QString(kUnavailable).arg(runtimeRoot()); }

ControlEndpoint ControlEndpoint::in(const QString& directory) {
  const QDir folder(directory);
  const QString user = QString::number(geteuid());
  return ControlEndpoint{folder.filePath(QString(kSocketName).arg(user)),
                         folder.filePath(QString(kLockName).arg(user))};
}

std::optional<uid_t> peerUser(qintptr descriptor) {
  struct ucred credentials {};
  socklen_t size = sizeof credentials;
  if (getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
  return credentials.uid;
}

}  // namespace sendora
