#pragma once

#include <QString>
#include <QVariantMap>

namespace sendora {

// The running agent's version: the text it tells the service and compares
// against the service's versions, and the build number shown beside it.
class AppVersion {
 public:
  // Reads the two version entries of an information map; an entry that is
  // missing or is not a text gives the default.
  explicit AppVersion(const QVariantMap& info);

  // The version and build number compiled into this program.
  static const AppVersion& current();

  QString shortVersion;
  QString build;
};

}  // namespace sendora
