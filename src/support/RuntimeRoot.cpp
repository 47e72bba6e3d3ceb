#include "support/RuntimeRoot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "support/AgentIdentity.h"

namespace sendora {
namespace {

constexpr auto kRuntimeDirectoryVariable = "XDG_RUNTIME_DIR";
// In the shared temporary directory: the agent's identifier and the user id.
constexpr auto kSharedRootName = "%1-%2";

bool isOwnDirectory(const QByteArray& path) {
  struct stat status {};
  return ::lstat(path.constData(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid();
}

}  // namespace

QString runtimeRoot() {
  const QByteArray runtimeDirectory = qgetenv(kRuntimeDirectoryVariable);
  if (!runtimeDirectory.isEmpty() && isOwnDirectory(runtimeDirectory)) {
    return QDir(QFile::decodeName(runtimeDirectory)).filePath(kAgentIdentifier);
  }
  return QDir(QDir::tempPath()).filePath(QString(kSharedRootName).arg(kAgentIdentifier).arg(::geteuid()));
}

}  // namespace sendora
