#include "support/RuntimeRoot.h"

#include <unistd.h>

#include <QDir>
#include <QFile>

#include "support/AgentIdentity.h"
#include "support/PosixFile.h"

namespace sendora {
namespace {

constexpr auto kRuntimeDirectoryVariable = "XDG_RUNTIME_DIR";
// In the shared temporary directory: the agent's identifier and the user id.
constexpr auto kSharedRootName = "%1-%2";

}  // namespace

QString runtimeRoot() {
  const QByteArray runtimeDirectory = qgetenv(kRuntimeDirectoryVariable);
  if (!runtimeDirectory.isEmpty() && posixfile::isOwnDirectory(runtimeDirectory)) {
    return QDir(QFile::decodeName(runtimeDirectory)).filePath(kAgentIdentifier);
  }
  return QDir(QDir::tempPath()).filePath(QString(kSharedRootName).arg(kAgentIdentifier).arg(::geteuid()));
}

}  // namespace sendora
