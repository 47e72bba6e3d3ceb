/*
 * Checks the JSON settings file at its lowest level: typed reads, merging writes, the lock shared
 * with other programs, and what happens when the file or its lock cannot be used. setBoolean()
 * returns nothing and its value holds in the process even if the file stays as it was; update()
 * decides its change on the file's current values and reports an outcome. A refused update leaves
 * its value out of memory too, whereas one that is notWritten keeps it for the process. Tests of
 * waiting run on a VirtualClock, so time passes when they call advance().
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <functional>

#include "Await.h"
#include "harness/HeldLock.h"
#include "harness/TemporaryConfigHome.h"
#include "settings/UserDefaults.h"
#include "support/Cancelled.h"
#include "support/VirtualClock.h"

namespace sendora {
namespace {

using harness::TemporaryConfigHome;

// Writes `values` through update() and waits for the outcome.
UserDefaults::Update written(UserDefaults& defaults, const QJsonObject& values) {
  // The callback ignores the current values it is handed and returns just the ones to set. The
  // empty stop token means that the wait is never withdrawn.
  return testing::await(
      defaults.update([values](const QJsonObject&) -> std::variant<QJsonObject, QString> { return values; }, {}));
}

class UserDefaultsTest : public ::testing::Test {
 protected:
  // Spells the path out instead of asking defaultFile(), so that the first test can compare the
  // two.
  QString file() const { return home.filePath("com.orvane.sendora.agent/defaults.json"); }

  void write(const QByteArray& content) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file()).absolutePath()));
    QFile out(file());
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(content);
  }

  // A file that cannot be opened reads as empty, the same as an empty file.
  QByteArray content() const {
    QFile in(file());
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
  }

  TemporaryConfigHome home;
};

TEST_F(UserDefaultsTest, LivesInTheConfigHome) { EXPECT_EQ(UserDefaults::defaultFile(), file()); }

TEST_F(UserDefaultsTest, ValuesSurviveARestart) {
  // The temporary object is gone after this statement, so the next one can know the value from the
  // file alone.
  UserDefaults(UserDefaults::defaultFile()).setBoolean("openAtLogin", false);
  UserDefaults defaults;
  EXPECT_EQ(defaults.boolean("openAtLogin"), false);
  // A key that was never written is absent, which callers can tell apart from false.
  EXPECT_FALSE(defaults.boolean("loginItemRegistrationAttempted").has_value());
}

TEST_F(UserDefaultsTest, ValueOfAnotherTypeReadsAsAbsent) {
  write(R"({"text":"true","number":1,"nothing":null,"list":[true],"object":{},"flag":true})");
  const UserDefaults defaults;
  // There is no conversion: neither the text "true" nor the number 1 counts as a boolean.
  for (const char* key : {"text", "number", "nothing", "list", "object"}) {
    EXPECT_FALSE(defaults.boolean(key).has_value()) << key;
  }
  EXPECT_EQ(defaults.boolean("flag"), true);
}

TEST_F(UserDefaultsTest, WritingKeepsTheOtherValues) {
  write(R"({"window":"wide","openAtLogin":true})");
  UserDefaults defaults;
  defaults.setBoolean("openAtLogin", false);
  EXPECT_EQ(QJsonDocument::fromJson(content()).object(), (QJsonObject{{"window", "wide"}, {"openAtLogin", false}}));
  // No temporary file is left; the lock file stays for the next writer.
  EXPECT_EQ(QDir(QFileInfo(file()).absolutePath()).entryList(QDir::Files | QDir::Hidden),
            (QStringList{"defaults.json", "defaults.json.lock"}));
}

// Another program (a command while the agent runs, a person with an editor)
// changed the file since it was read: its values stay beside the new one.
TEST_F(UserDefaultsTest, WritingMergesWhatAnotherProgramWroteMeanwhile) {
  write(R"({"openAtLogin":true})");
  UserDefaults defaults;
  // `defaults` has already read the file, so it does not know this list when it writes its own
  // value.
  write(R"({"openAtLogin":true,"unsharedPrinters":["Lab-*"]})");
  defaults.setBoolean("loginItemRegistrationAttempted", true);
  EXPECT_EQ(QJsonDocument::fromJson(content()).object(), (QJsonObject{{"openAtLogin", true},
                                                                      {"unsharedPrinters", QJsonArray{"Lab-*"}},
                                                                      {"loginItemRegistrationAttempted", true}}));
  // Writing also brings the object's own view up to date with the file.
  EXPECT_EQ(defaults.value("unsharedPrinters"), QJsonArray{"Lab-*"});
}

struct UnusableCase {
  const char* content;
  // The part of the message between "cannot be read: " and the final full stop.
  const char* fault;
};

class UserDefaultsUnusableFile : public UserDefaultsTest, public ::testing::WithParamInterface<UnusableCase> {};

// What the user wrote stays until they mend it: a write over it would lose
// every setting it holds.
TEST_P(UserDefaultsUnusableFile, ReadsAsEmptyWithItsFaultAndIsNeverOverwritten) {
  write(GetParam().content);
  UserDefaults defaults;
  EXPECT_FALSE(defaults.boolean("openAtLogin").has_value());
  EXPECT_EQ(defaults.fault().value_or("").toStdString(),
            ("The settings file " + file() + " cannot be read: " + GetParam().fault + ".").toStdString());

  // setBoolean() has no way to report the refusal; the value is kept in memory and the file is
  // left alone.
  defaults.setBoolean("openAtLogin", false);
  EXPECT_EQ(defaults.boolean("openAtLogin"), false) << "holds for this process";
  EXPECT_EQ(written(defaults, {{"openAtLogin", false}}).outcome, UserDefaults::Outcome::refused);
  EXPECT_EQ(content(), QByteArray(GetParam().content));
  // A new object reads the file again and finds no value, which shows that the one above lived in
  // memory only.
  EXPECT_FALSE(UserDefaults().boolean("openAtLogin").has_value());
}

// Byte offsets count from 0: {"openAtLogin": is 15 bytes long, so byte 15 is its end. "[true]"
// parses but is not an object, whereas a bare "true" is already turned down by the parser, which
// takes an object or an array at the top.
INSTANTIATE_TEST_SUITE_P(Contents, UserDefaultsUnusableFile,
                         ::testing::Values(UnusableCase{"", "it is not JSON (illegal value at byte 0)"},
                                           UnusableCase{"not json", "it is not JSON (illegal value at byte 1)"},
                                           UnusableCase{R"({"openAtLogin":)",
                                                        "it is not JSON (unterminated object at byte 15)"},
                                           UnusableCase{"[true]", "it is not a JSON object"},
                                           UnusableCase{"true", "it is not JSON (illegal value at byte 1)"}));

// Another program holds the lock (an editor's helper, a sync tool): each
// change waits for it on the clock, in the order asked, while the values
// hold for this process at once.
TEST_F(UserDefaultsTest, ChangesWaitForAnotherProgramsLockAndKeepTheirOrder) {
  write(R"({"window":"wide"})");
  VirtualClock clock;
  // Taken before the first change is asked for, so that all three have to queue.
  harness::HeldLock held(file() + ".lock");
  ASSERT_TRUE(held.isHeld());
  UserDefaults defaults(file(), clock);
  defaults.setBoolean("notifications", false);
  // Decided on the file as the change before left it.
  QCoro::Task<UserDefaults::Update> seen = defaults.update(
      [](const QJsonObject& now) -> std::variant<QJsonObject, QString> {
        // Copies what the callback sees into the file. It must be false: true would mean that the
        // third change had overtaken this one, and a missing value that the first had not been
        // written yet.
        return QJsonObject{{"seen", now.value("notifications")}};
      },
      {});
  defaults.setBoolean("notifications", true);
  // Memory already holds the last value asked for, although nothing has reached the file.
  EXPECT_EQ(defaults.boolean("notifications"), true);
  // Half the patience is short enough that the change is still waiting and has not been refused.
  clock.advance(UserDefaults::kLockPatience / 2);
  EXPECT_FALSE(seen.isReady());
  EXPECT_EQ(content().toStdString(), R"({"window":"wide"})");
  held.release();
  // Waiting changes look at the lock again as the clock moves, so releasing it is not enough by
  // itself.
  clock.advance(0.1);
  ASSERT_TRUE(seen.isReady());
  EXPECT_EQ(testing::await(std::move(seen)).outcome, UserDefaults::Outcome::written);
  // "notifications" true beside "seen" false proves the order: false was written, then read by the
  // callback, then replaced by true.
  EXPECT_EQ(QJsonDocument::fromJson(content()).object(),
            (QJsonObject{{"window", "wide"}, {"notifications", true}, {"seen", false}}));
}

TEST_F(UserDefaultsTest, AChangeIsRefusedWhenAnotherProgramKeepsTheLock) {
  write(R"({"window":"wide"})");
  VirtualClock clock;
  const harness::HeldLock held(file() + ".lock");
  ASSERT_TRUE(held.isHeld());
  UserDefaults defaults(file(), clock);
  QCoro::Task<UserDefaults::Update> change = defaults.update(
      [](const QJsonObject&) -> std::variant<QJsonObject, QString> {
        return QJsonObject{{"openAtLogin", false}};
      },
      {});
  defaults.setBoolean("notifications", false);
  // Just past the patience, so the wait has run out while the lock is still held.
  clock.advance(UserDefaults::kLockPatience + 0.1);
  ASSERT_TRUE(change.isReady());
  const UserDefaults::Update update = testing::await(std::move(change));
  EXPECT_EQ(update.outcome, UserDefaults::Outcome::refused);
  EXPECT_EQ(update.reason.toStdString(),
            ("The settings file " + file() + " is being changed by another program; nothing was changed. Try again.")
                .toStdString());
  EXPECT_EQ(content().toStdString(), R"({"window":"wide"})");
  // The refused update leaves no trace in memory, unlike the setBoolean() value checked next.
  EXPECT_FALSE(defaults.boolean("openAtLogin").has_value());
  EXPECT_EQ(defaults.boolean("notifications"), false) << "holds for this process";
}

// Who stopped waiting (a command interrupted, an agent ending) is told
// Cancelled, and the file stays as that says.
TEST_F(UserDefaultsTest, AChangeWhoseAskerStopsWaitingIsWithdrawn) {
  write(R"({"window":"wide"})");
  VirtualClock clock;
  harness::HeldLock held(file() + ".lock");
  ASSERT_TRUE(held.isHeld());
  UserDefaults defaults(file(), clock);
  std::stop_source asker;
  QCoro::Task<UserDefaults::Update> change = defaults.update(
      [](const QJsonObject&) -> std::variant<QJsonObject, QString> {
        return QJsonObject{{"openAtLogin", false}};
      },
      asker.get_token());
  // The clock has not moved, so the wait ends because of the stop request and not because patience
  // ran out.
  asker.request_stop();
  EXPECT_THROW(testing::await(std::move(change)), Cancelled);
  held.release();
  // A later change goes through once the lock is free. Its write must not carry the withdrawn
  // "openAtLogin" along.
  defaults.setBoolean("notifications", false);
  clock.advance(0.1);
  EXPECT_EQ(QJsonDocument::fromJson(content()).object(), (QJsonObject{{"window", "wide"}, {"notifications", false}}));
}

struct LockInTheWay {
  const char* name;
  // Puts something unusable where the lock file belongs; false to skip the row.
  std::function<bool(const QString& lock)> arrange;
  // The words expected in brackets in the reason.
  const char* fault;
};

// Not the settings file but its lock is in the way: the reason names the
// lock file and what is wrong with it, and the value holds for this process.
TEST_F(UserDefaultsTest, UnusableLockFileIsNamedWithWhatIsWrong) {
  constexpr uid_t kNobody = 65534;
  const LockInTheWay rows[] = {
      {"dangling link", [](const QString& lock) { return QFile::link("/nonexistent/elsewhere", lock); },
       "it is a symbolic link"},
      {"folder", [](const QString& lock) { return QDir().mkpath(lock); }, "it is a folder"},
      {"another user's file",
       [](const QString& lock) {
         QFile file(lock);
         // Giving a file away needs root. The user is checked first, so that without root no lock
         // file is created and the row is skipped cleanly.
         return geteuid() == 0 && file.open(QIODevice::WriteOnly) &&
                ::chown(QFile::encodeName(lock).constData(), kNobody, kNobody) == 0;
       },
       "it belongs to another user, nobody"},
  };
  for (const LockInTheWay& row : rows) {
    SCOPED_TRACE(row.name);
    write(R"({"openAtLogin":true})");
    const QString lock = file() + ".lock";
    if (!row.arrange(lock)) continue;
    UserDefaults defaults;
    const UserDefaults::Update update = written(defaults, {{"openAtLogin", false}});
    // The outcome is notWritten and not refused, so the new value holds in memory while the file
    // keeps the old one.
    EXPECT_EQ(update.outcome, UserDefaults::Outcome::notWritten);
    EXPECT_EQ(update.reason.toStdString(),
              ("The settings lock file " + lock + " cannot be used (" + row.fault + ")").toStdString());
    EXPECT_EQ(defaults.boolean("openAtLogin"), false) << "holds for this process";
    EXPECT_EQ(content().toStdString(), R"({"openAtLogin":true})");
    // remove() deletes a file or a link but not a folder, and rmdir() does the reverse, so
    // together they clear the path for the next row.
    QFile::remove(lock);
    QDir().rmdir(lock);
  }
}

TEST_F(UserDefaultsTest, FailedWriteHoldsTheValueForThisProcess) {
  // Writing once creates the parent folders; then the file and its own folder are removed, so that
  // a plain file can take the folder's name.
  write("");
  QFile::remove(file());
  QDir().rmdir(QFileInfo(file()).absolutePath());
  QFile blocker(QFileInfo(file()).absolutePath());  // a file where the folder belongs
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();

  UserDefaults defaults;
  defaults.setBoolean("openAtLogin", false);
  EXPECT_EQ(defaults.boolean("openAtLogin"), false);
  EXPECT_FALSE(QFileInfo::exists(file()));
}

}  // namespace
}  // namespace sendora
