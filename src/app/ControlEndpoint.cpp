/*
 * Chooses the directory for this user's control socket and lock file, and reads which user is at
 * the other end of a connected socket. forCurrentUser() prefers the runtime directory and falls
 * back to a folder under the temporary one. Either must pass isPrivateDirectory() before in()
 * builds the two paths, as in() itself checks nothing.
 */
#include "app/ControlEndpoint.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <cerrno>

#include "support/AgentIdentity.h"

namespace sendora {
namespace {

constexpr auto kRuntimeDirectoryVariable = "XDG_RUNTIME_DIR";
constexpr auto kSocketName = "%1.%2.socket";
constexpr auto kLockName = "%1.%2.lock";
constexpr auto kPrivateFolder = "%1-%2";
constexpr auto kUnavailable = "sendora-agent: no private folder for the control socket (XDG_RUNTIME_DIR or %1)";
constexpr mode_t kPrivateMode = 0700;
constexpr mode_t kOthersBits = 0077;

// A real directory (not a link to one), owned by this user, that nobody else
// can enter or change.
bool isPrivateDirectory(const QByteArray& path) {
  // lstat() does not follow a link, so a link to a private directory fails S_ISDIR. Mode 0750
  // leaves 0050 after the mask and is refused.
  struct stat info {};
  return lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
         (info.st_mode & kOthersBits) == 0;
}

std::optional<QString> privateTemporaryFolder() {
  const QString folder = QDir(QDir::tempPath()).filePath(QString(kPrivateFolder).arg(kAgentIdentifier).arg(geteuid()));
  const QByteArray path = QFile::encodeName(folder);
  // An existing folder is taken only when it is already ours and private.
  if (mkdir(path.constData(), kPrivateMode) != 0 && errno != EEXIST) return std::nullopt;
  // EEXIST only says that the name is taken, perhaps by a file, a link or another user's folder,
  // so this check decides.
  if (!isPrivateDirectory(path)) return std::nullopt;
  return folder;
}

}  // namespace

std::optional<ControlEndpoint> ControlEndpoint::forCurrentUser() {
  const QByteArray runtime = qgetenv(kRuntimeDirectoryVariable);
  // An unset, empty or unsuitable variable is no error; the temporary folder is tried next.
  if (!runtime.isEmpty() && isPrivateDirectory(runtime)) return in(QFile::decodeName(runtime));
  const std::optional<QString> folder = privateTemporaryFolder();
  if (!folder) return std::nullopt;
  return in(*folder);
}

QString ControlEndpoint::unavailable() { return QString(kUnavailable).arg(QDir::tempPath()); }

ControlEndpoint ControlEndpoint::in(const QString& directory) {
  const QDir folder(directory);
  const QString user = QString::number(geteuid());
  return ControlEndpoint{folder.filePath(QString(kSocketName).arg(kAgentIdentifier, user)),
                         folder.filePath(QString(kLockName).arg(kAgentIdentifier, user))};
}

std::optional<uid_t> peerUser(qintptr descriptor) {
  struct ucred credentials {};
  socklen_t size = sizeof credentials;
  // None on failure, which ControlServer's comparison with geteuid() treats as another user.
  if (getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
  return credentials.uid;
}

}  // namespace sendora
