#include "support/AppVersion.h"

namespace sendora {
namespace {

const QString kShortVersionKey = QStringLiteral("CFBundleShortVersionString");
const QString kBuildKey = QStringLiteral("CFBundleVersion");
const QString kDefaultShortVersion = QStringLiteral("0.0.0");
const QString kDefaultBuild = QStringLiteral("0");

QString textOr(const QVariantMap& info, const QString& key, const QString& fallback) {
  const QVariant value = info.value(key);
  return value.typeId() == QMetaType::QString ? value.toString() : fallback;
}

}  // namespace

AppVersion::AppVersion(const QVariantMap& info)
    : shortVersion(textOr(info, kShortVersionKey, kDefaultShortVersion)),
      build(textOr(info, kBuildKey, kDefaultBuild)) {}

const AppVersion& AppVersion::current() {
  // The build system compiles the project version and build number in; they
  // go through the same reading as any information map.
  static const AppVersion version(QVariantMap{
      {kShortVersionKey, QStringLiteral(SENDORA_VERSION_TEXT)},
      {kBuildKey, QStringLiteral(SENDORA_BUILD_TEXT)},
  });
  return version;
}

}  // namespace sendora
