/*
 * Checks how LaunchAtLogin turns a stored preference, the login item's status and the outcome of
 * register or unregister calls into a toggle, a message and stored values. The fixture's model()
 * builds the object under test over a JSON file in a temporary folder and a scripted login item
 * that the fixture keeps hold of. A test scripts that item, drives the object, then compares the
 * item's call counters and reads the file again. Single situations have tests of their own, while
 * the outcomes for each status come from two tables.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <vector>

#include "ScriptedLoginItem.h"
#include "login/LaunchAtLogin.h"
#include "settings/UserDefaults.h"

namespace sendora {
namespace {

using testing::ScriptedLoginItem;

// The keys as they stand in the file: tests seed them before model() and read them back
// afterwards.
const QString kOpenAtLogin = "openAtLogin";
const QString kAttempted = "loginItemRegistrationAttempted";
const QString kNotFound = "Could not find the Sendora program to open at login. Reinstall Sendora, then try again.";
const QString kApproval = "Allow Sendora in your desktop's autostart settings to open it at login.";
const QString kTurnOnFailed =
    "Could not turn on Open Sendora at login. Check that /home/user/.config/autostart can be written, then try again.";
const QString kTurnOffFailed =
    "Could not turn off Open Sendora at login. Remove /home/user/.config/autostart/com.orvane.sendora.agent.desktop, "
    "then try again.";

class LaunchAtLoginTest : public ::testing::Test {
 protected:
  QString defaultsFile() const { return folder.filePath("defaults.json"); }

  // The store as the next launch reads it.
  UserDefaults stored() const { return UserDefaults(defaultsFile()); }

  // Called ahead of model(), so that the value is in the file when the object under test is
  // created.
  void store(const QString& key, bool value) { UserDefaults(defaultsFile()).setBoolean(key, value); }

  // Each call makes a new object with a UserDefaults of its own, but on the same file and login
  // item. The callback captures the fixture, so the object must not outlive it.
  std::unique_ptr<LaunchAtLogin> model() {
    return std::make_unique<LaunchAtLogin>(item, std::make_shared<UserDefaults>(defaultsFile()),
                                           [this](const QUrl& url) {
                                             // Only recorded, so that no settings page opens on
                                             // the machine running the test.
                                             opened.push_back(url);
                                             return true;
                                           });
  }

  QTemporaryDir folder;
  // Shared with the object under test, so a test can change the status or read the counters after
  // handing it over.
  std::shared_ptr<ScriptedLoginItem> item = std::make_shared<ScriptedLoginItem>();
  std::vector<QUrl> opened;
};

// With neither key stored the toggle is on by default, and that answer must come without a single
// status read.
TEST_F(LaunchAtLoginTest, FreshInstallShowsOnAndAsksNothing) {
  const auto launch = model();
  EXPECT_TRUE(launch->isEnabled());
  EXPECT_FALSE(launch->message().has_value());
  EXPECT_EQ(item->statusReads, 0);
}

TEST_F(LaunchAtLoginTest, FirstLinkRegistersOnceAndOnlyOnce) {
  const auto launch = model();
  launch->firstSuccessfulLink();
  EXPECT_EQ(item->registerCalls, 1);
  EXPECT_TRUE(launch->isEnabled());
  EXPECT_FALSE(launch->message().has_value());
  EXPECT_EQ(stored().boolean(kAttempted), true);
  EXPECT_EQ(stored().boolean(kOpenAtLogin), true);

  // With the status back at notRegistered, only the memory of the first attempt can keep the count
  // at 1.
  item->current = LoginItemStatus::notRegistered;  // unlinked, the user removed the entry, linked again
  launch->firstSuccessfulLink();
  EXPECT_EQ(item->registerCalls, 1);
}

TEST_F(LaunchAtLoginTest, StoredOffWithoutAttemptRegistersNothingAtLink) {
  store(kOpenAtLogin, false);
  const auto launch = model();
  EXPECT_FALSE(launch->isEnabled());
  launch->firstSuccessfulLink();
  EXPECT_EQ(item->registerCalls, 0);
  // No value at all, as opposed to a stored false: the skipped registration leaves no trace of an
  // attempt.
  EXPECT_FALSE(stored().boolean(kAttempted).has_value());
}

TEST_F(LaunchAtLoginTest, SwitchedOffBeforeLinkingRegistersNothing) {
  const auto launch = model();
  launch->setEnabled(false);
  EXPECT_FALSE(launch->isEnabled());
  launch->firstSuccessfulLink();
  EXPECT_EQ(item->registerCalls, 0);
  EXPECT_EQ(item->unregisterCalls, 0);
  EXPECT_EQ(stored().boolean(kOpenAtLogin), false);
}

// The JSON string "false" is not a boolean, so it must not count as a stored off.
TEST_F(LaunchAtLoginTest, PreferenceOfAnotherTypeReadsAsOn) {
  QFile file(defaultsFile());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(R"({"openAtLogin":"false"})");
  file.close();
  EXPECT_TRUE(model()->isEnabled());
}

// The two sources disagree on purpose: the file says off, the item awaits approval. Once an
// attempt is stored the item wins, so the toggle is on.
TEST_F(LaunchAtLoginTest, AfterAnAttemptCreationFollowsTheDesktop) {
  store(kAttempted, true);
  store(kOpenAtLogin, false);
  item->current = LoginItemStatus::requiresApproval;
  const auto launch = model();
  EXPECT_TRUE(launch->isEnabled());
  EXPECT_EQ(launch->message(), kApproval);
}

// One status and what refresh() must make of it; the name ends up in the test's name, so it has to
// be unique and alphanumeric.
struct RefreshCase {
  const char* name;
  LoginItemStatus status;
  bool isEnabled;
  std::optional<QString> message;
};

class LaunchAtLoginRefresh : public LaunchAtLoginTest, public ::testing::WithParamInterface<RefreshCase> {};

TEST_P(LaunchAtLoginRefresh, DerivesToggleAndMessageFromStatus) {
  const RefreshCase& row = GetParam();
  const auto launch = model();
  // Switching on stores the attempt. The row's status is set only afterwards, so that refresh() is
  // what picks it up.
  launch->setEnabled(true);
  item->current = row.status;
  launch->refresh();
  EXPECT_EQ(launch->isEnabled(), row.isEnabled);
  EXPECT_EQ(launch->message(), row.message);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, LaunchAtLoginRefresh,
    ::testing::Values(RefreshCase{"NotRegistered", LoginItemStatus::notRegistered, false, std::nullopt},
                      RefreshCase{"Enabled", LoginItemStatus::enabled, true, std::nullopt},
                      RefreshCase{"RequiresApproval", LoginItemStatus::requiresApproval, true, kApproval},
                      RefreshCase{"NotFound", LoginItemStatus::notFound, false, kNotFound}),
    [](const ::testing::TestParamInfo<RefreshCase>& info) { return info.param.name; });

// `on` is what the user asks for, `isEnabled` what the toggle shows in the end; they differ when
// the call fails. The counts include failed calls.
struct SwitchCase {
  const char* name;
  LoginItemStatus status;
  bool on;
  bool callFails;
  int registerCalls;
  int unregisterCalls;
  bool isEnabled;
  std::optional<QString> message;
};

class LaunchAtLoginSwitch : public LaunchAtLoginTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(LaunchAtLoginSwitch, CallsTheDesktopOnlyWhenNeeded) {
  const SwitchCase& row = GetParam();
  item->current = row.status;
  item->registerFails = row.callFails;
  item->unregisterFails = row.callFails;
  const auto launch = model();
  launch->setEnabled(row.on);
  EXPECT_EQ(item->registerCalls, row.registerCalls);
  EXPECT_EQ(item->unregisterCalls, row.unregisterCalls);
  EXPECT_EQ(launch->isEnabled(), row.isEnabled);
  EXPECT_EQ(launch->message(), row.message);
  // The file keeps the outcome, not the wish: a failed register with `on` true stores false.
  EXPECT_EQ(stored().boolean(kOpenAtLogin), row.isEnabled);
  // Holds for every row, even those that call nothing or fail.
  EXPECT_EQ(stored().boolean(kAttempted), true);
}

// On registers from notRegistered and notFound; off unregisters from enabled and requiresApproval;
// the other pairs call nothing. For example, a failed unregister from enabled counts one call,
// leaves the toggle on and shows kTurnOffFailed.
INSTANTIATE_TEST_SUITE_P(
    Decisions, LaunchAtLoginSwitch,
    ::testing::Values(
        SwitchCase{"OnRegistersWhenNotRegistered", LoginItemStatus::notRegistered, true, false, 1, 0, true,
                   std::nullopt},
        SwitchCase{"OnRegistersWhenNotFound", LoginItemStatus::notFound, true, false, 1, 0, true, std::nullopt},
        SwitchCase{"OnLeavesAnEnabledItem", LoginItemStatus::enabled, true, false, 0, 0, true, std::nullopt},
        SwitchCase{"OnLeavesAnItemAwaitingApproval", LoginItemStatus::requiresApproval, true, false, 0, 0, true,
                   kApproval},
        SwitchCase{"OffUnregistersAnEnabledItem", LoginItemStatus::enabled, false, false, 0, 1, false, std::nullopt},
        SwitchCase{"OffUnregistersAnItemAwaitingApproval", LoginItemStatus::requiresApproval, false, false, 0, 1, false,
                   std::nullopt},
        SwitchCase{"OffLeavesAnUnregisteredItem", LoginItemStatus::notRegistered, false, false, 0, 0, false,
                   std::nullopt},
        SwitchCase{"OffLeavesAnItemNotFound", LoginItemStatus::notFound, false, false, 0, 0, false, kNotFound},
        SwitchCase{"FailedRegisterShowsWhatTheDesktopReports", LoginItemStatus::notRegistered, true, true, 1, 0, false,
                   kTurnOnFailed},
        SwitchCase{"FailedUnregisterShowsWhatTheDesktopReports", LoginItemStatus::enabled, false, true, 0, 1, true,
                   kTurnOffFailed}),
    [](const ::testing::TestParamInfo<SwitchCase>& info) { return info.param.name; });

TEST_F(LaunchAtLoginTest, FailureMessageLastsUntilTheNextRefresh) {
  item->registerFails = true;
  const auto launch = model();
  launch->setEnabled(true);
  ASSERT_EQ(launch->message(), kTurnOnFailed);
  // registerFails is still set, so the message goes because of the refresh and not because a later
  // call succeeded.
  launch->refresh();
  EXPECT_FALSE(launch->message().has_value());
}

TEST_F(LaunchAtLoginTest, TellsObserversOfChangesOnly) {
  const auto launch = model();
  int changes = 0;
  QObject::connect(launch.get(), &LaunchAtLogin::changed, [&changes] { ++changes; });
  launch->setEnabled(true);  // registers; the toggle was on already
  EXPECT_EQ(changes, 0);
  // The toggle stays on here and only the message changes, which is enough for one signal.
  item->current = LoginItemStatus::requiresApproval;
  launch->refresh();
  EXPECT_EQ(changes, 1);
}

TEST_F(LaunchAtLoginTest, OpensTheDesktopSettingsOfTheLoginItem) {
  const auto launch = model();
  launch->openLoginItemsSettings();
  // Comparing the whole list also proves that the page was opened exactly once.
  EXPECT_EQ(opened, std::vector<QUrl>{item->settingsPage()});
  EXPECT_EQ(item->registerCalls + item->unregisterCalls, 0);
}

}  // namespace
}  // namespace sendora
