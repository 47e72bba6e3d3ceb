#include "app/DesktopLoader.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace sendora {
namespace {

constexpr auto kPluginFile = "libsendora-desktop.so";
// Where the package puts the plugin, from the executable's folder.
constexpr auto kInstalledFolder = SENDORA_DESKTOP_FOLDER_FROM_BINARY;
constexpr auto kOwnExecutable = "/proc/self/exe";
constexpr auto kNotFound =
    "sendora-agent: the desktop part (%1) is missing. Reinstall the agent, or run sendora-agent --headless.";
constexpr auto kNotLoaded =
    "sendora-agent: the desktop part could not be loaded: %1. Reinstall the agent, or run sendora-agent --headless.";

}  // namespace

QStringList DesktopLoader::candidates() {
  // Read before any application object exists, so not from Qt's.
  const QDir binary = QFileInfo(QFileInfo(kOwnExecutable).canonicalFilePath()).absoluteDir();
  return {QDir::cleanPath(binary.filePath(kInstalledFolder) + '/' + kPluginFile), binary.filePath(kPluginFile)};
}

std::variant<DesktopFrontEnd*, QString> DesktopLoader::load() {
  const QStringList paths = candidates();
  const auto found =
      std::find_if(paths.begin(), paths.end(), [](const QString& path) { return QFileInfo::exists(path); });
  if (found == paths.end()) return QString(kNotFound).arg(kPluginFile);
  // Never unloaded: the application object and the front end come from it.
  static QPluginLoader loader;
  loader.setFileName(*found);
  auto* frontEnd = qobject_cast<DesktopFrontEnd*>(loader.instance());
  if (frontEnd == nullptr) return QString(kNotLoaded).arg(loader.errorString());
  return frontEnd;
}

}  // namespace sendora
