/*
 * Pins how the app's version and build are read from a map of bundle information, what stands in
 * for unusable entries, and that the current version equals the values compiled into the test.
 */
#include "support/AppVersion.h"

#include <gtest/gtest.h>

#include <vector>

namespace sendora {
namespace {

TEST(AppVersion, ReadsBothEntriesOfTheInformationMap) {
  const AppVersion version(QVariantMap{{"CFBundleShortVersionString", "2.4.1"}, {"CFBundleVersion", "318"}});
  EXPECT_EQ(version.shortVersion, "2.4.1");
  EXPECT_EQ(version.build, "318");
}

TEST(AppVersion, FallsBackWhenEntriesAreMissingOrNotTexts) {
  // Only a real text counts. QVariant could turn 318 into "318", yet the number, like the null,
  // list, byte array and bool, gives the fallback.
  const std::vector<QVariantMap> infos = {
      {},
      {{"CFBundleShortVersionString", 2}, {"CFBundleVersion", 318}},
      {{"CFBundleShortVersionString", QVariant()}, {"CFBundleVersion", QStringList{"318"}}},
      {{"CFBundleShortVersionString", QByteArray("2.4.1")}, {"CFBundleVersion", true}},
  };
  for (const QVariantMap& info : infos) {
    const AppVersion version(info);
    EXPECT_EQ(version.shortVersion, "0.0.0");
    EXPECT_EQ(version.build, "0");
  }
}

TEST(AppVersion, CurrentIsTheCompiledInProjectVersionAndBuild) {
  EXPECT_EQ(AppVersion::current().shortVersion, EXPECTED_VERSION_TEXT);
  EXPECT_EQ(AppVersion::current().build, EXPECTED_BUILD_TEXT);
  // Equal addresses show that both calls return one shared object.
  EXPECT_EQ(&AppVersion::current(), &AppVersion::current());
}

}  // namespace
}  // namespace sendora
