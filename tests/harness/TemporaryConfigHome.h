#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

namespace sendora::harness {

// Points XDG_CONFIG_HOME at a fresh folder for the life of the object, so
// that nothing touches the user's own configuration.
class TemporaryConfigHome {
 public:
  TemporaryConfigHome() : saved_(qgetenv(kVariable)), wasSet_(qEnvironmentVariableIsSet(kVariable)) {
    qputenv(kVariable, QFile::encodeName(folder_.path()));
  }

  ~TemporaryConfigHome() {
    if (wasSet_) {
      qputenv(kVariable, saved_);
    } else {
      qunsetenv(kVariable);
    }
  }

  QString filePath(const QString& name) const { return folder_.filePath(name); }

 private:
  static constexpr auto kVariable = "XDG_CONFIG_HOME";

  QTemporaryDir folder_;
  QByteArray saved_;
  bool wasSet_;
};

}  // namespace sendora::harness
