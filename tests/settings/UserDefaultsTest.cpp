#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "harness/TemporaryConfigHome.h"
#include "settings/UserDefaults.h"

namespace sendora {
namespace {

using harness::TemporaryConfigHome;

class UserDefaultsTest : public ::testing::Test {
 protected:
  QString file() const { return home.filePath("com.orvane.sendora.agent/defaults.json"); }

  void write(const QByteArray& content) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file()).absolutePath()));
    QFile out(file());
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(content);
  }

  QByteArray content() const {
    QFile in(file());
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
  }

  TemporaryConfigHome home;
};

TEST_F(UserDefaultsTest, LivesInTheConfigHome) { EXPECT_EQ(UserDefaults::defaultFile(), file()); }

TEST_F(UserDefaultsTest, ValuesSurviveARestart) {
  UserDefaults(UserDefaults::defaultFile()).setBoolean("openAtLogin", false);
  UserDefaults defaults;
  EXPECT_EQ(defaults.boolean("openAtLogin"), false);
  EXPECT_FALSE(defaults.boolean("loginItemRegistrationAttempted").has_value());
}

TEST_F(UserDefaultsTest, ValueOfAnotherTypeReadsAsAbsent) {
  write(R"({"text":"true","number":1,"nothing":null,"list":[true],"object":{},"flag":true})");
  const UserDefaults defaults;
  for (const char* key : {"text", "number", "nothing", "list", "object"}) {
    EXPECT_FALSE(defaults.boolean(key).has_value()) << key;
  }
  EXPECT_EQ(defaults.boolean("flag"), true);
}

TEST_F(UserDefaultsTest, WritingKeepsTheOtherValues) {
  write(R"({"window":"wide","openAtLogin":true})");
  UserDefaults defaults;
  ASSERT_TRUE(defaults.setBoolean("openAtLogin", false));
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
  write(R"({"openAtLogin":true,"unsharedPrinters":["Lab-*"]})");
  ASSERT_TRUE(defaults.setBoolean("loginItemRegistrationAttempted", true));
  EXPECT_EQ(QJsonDocument::fromJson(content()).object(), (QJsonObject{{"openAtLogin", true},
                                                                      {"unsharedPrinters", QJsonArray{"Lab-*"}},
                                                                      {"loginItemRegistrationAttempted", true}}));
  EXPECT_EQ(defaults.value("unsharedPrinters"), QJsonArray{"Lab-*"});
}

struct UnusableCase {
  const char* content;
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

  EXPECT_FALSE(defaults.setBoolean("openAtLogin", false));
  EXPECT_EQ(defaults.boolean("openAtLogin"), false) << "holds for this process";
  EXPECT_EQ(content(), QByteArray(GetParam().content));
  EXPECT_FALSE(UserDefaults().boolean("openAtLogin").has_value());
}

INSTANTIATE_TEST_SUITE_P(Contents, UserDefaultsUnusableFile,
                         ::testing::Values(UnusableCase{"", "it is not JSON (illegal value at byte 0)"},
                                           UnusableCase{"not json", "it is not JSON (illegal value at byte 1)"},
                                           UnusableCase{R"({"openAtLogin":)",
                                                        "it is not JSON (unterminated object at byte 15)"},
                                           UnusableCase{"[true]", "it is not a JSON object"},
                                           UnusableCase{"true", "it is not JSON (illegal value at byte 1)"}));

TEST_F(UserDefaultsTest, FailedWriteHoldsTheValueForThisProcess) {
  write("");
  QFile::remove(file());
  QDir().rmdir(QFileInfo(file()).absolutePath());
  QFile blocker(QFileInfo(file()).absolutePath());  // a file where the folder belongs
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();

  UserDefaults defaults;
  EXPECT_FALSE(defaults.setBoolean("openAtLogin", false));
  EXPECT_EQ(defaults.boolean("openAtLogin"), false);
}

}  // namespace
}  // namespace sendora
