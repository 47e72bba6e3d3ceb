#pragma once

#include <QPluginLoader>
#include <QString>
#include <memory>
#include <variant>

#include "content/DesktopFrontEnd.h"

namespace sendora {

// Finds the desktop plugin in the agent's private folder (beside the
// executable in a build tree) and loads it. The plugin stays loaded for the
// life of the process: the application object it makes is destroyed last.
class DesktopLoader {
 public:
  // The plugin's front end, or the message that says why it could not be loaded.
  static std::variant<DesktopFrontEnd*, QString> load();

 private:
  static QStringList candidates();
};

}  // namespace sendora
