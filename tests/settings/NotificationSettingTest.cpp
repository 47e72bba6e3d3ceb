/*
 * Checks how the notifications switch is read from the settings file and written back to it. The
 * tests put raw JSON on disk or call setEnabled(), then read through a new UserDefaults, so the
 * answer comes from the file and not from the object that made the change.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <memory>

#include "harness/TemporaryConfigHome.h"
#include "settings/NotificationSetting.h"

namespace sendora {
namespace {

using harness::TemporaryConfigHome;

class NotificationSettingTest : public ::testing::Test {
 protected:
  void write(const QByteArray& content) {
    const QString file = UserDefaults::defaultFile();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).absolutePath()));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(content);
  }

  static bool readEnabled() { return NotificationSetting(std::make_shared<UserDefaults>()).isEnabled(); }

  TemporaryConfigHome home;
};

TEST_F(NotificationSettingTest, OnUnlessTheDefaultsHoldFalse) {
  // Content that is not JSON at all, as in the empty row, also leaves the setting on.
  const struct {
    QByteArray content;
    bool enabled;
  } cases[] = {
      {"", true},
      {R"({"openAtLogin":false})", true},
      {R"({"notifications":false})", false},
      {R"({"notifications":true})", true},
      // Another JSON type reads as absent.
      {R"({"notifications":"false"})", true},
      {R"({"notifications":0})", true},
  };
  for (const auto& each : cases) {
    write(each.content);
    EXPECT_EQ(readEnabled(), each.enabled) << each.content.constData();
  }
}

TEST_F(NotificationSettingTest, SwitchIsKeptBesideOtherValuesAndAnnouncedOnce) {
  write(R"({"openAtLogin":false})");
  NotificationSetting setting(std::make_shared<UserDefaults>());
  int changes = 0;
  QObject::connect(&setting, &NotificationSetting::changed, [&changes] { ++changes; });
  setting.setEnabled(false);
  // Setting the value it already has emits no signal, so the count stays at 1.
  setting.setEnabled(false);
  EXPECT_FALSE(setting.isEnabled());
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(readEnabled());
  // An empty optional does not equal false, so a lost key would fail here too.
  EXPECT_EQ(UserDefaults().boolean("openAtLogin"), false);
  setting.setEnabled(true);
  EXPECT_EQ(changes, 2);
  EXPECT_TRUE(readEnabled());
}

}  // namespace
}  // namespace sendora
