/*
 * Checks the JSON file behind the user defaults: where it lives, that values outlast the object
 * that set them, and what happens when the content or the folder is unusable. Tests plant raw
 * bytes with write(), go through UserDefaults, and compare the raw bytes or the parsed object
 * afterwards.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include "TemporaryConfigHome.h"
#include "login/UserDefaults.h"

namespace sendora {
namespace {

using testing::TemporaryConfigHome;

class UserDefaultsTest : public ::testing::Test {
 protected:
  // Spelled out by hand, so that the first test can hold defaultFile() against it.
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
  // The temporary object is destroyed at the end of this statement, so the value read below comes
  // from the file.
  UserDefaults(UserDefaults::defaultFile()).setBoolean("openAtLogin", false);
  UserDefaults defaults;
  // An absent value would not equal false, so this proves that false itself was stored.
  EXPECT_EQ(defaults.boolean("openAtLogin"), false);
  EXPECT_FALSE(defaults.boolean("loginItemRegistrationAttempted").has_value());
}

TEST_F(UserDefaultsTest, ValueOfAnotherTypeReadsAsAbsent) {
  // Nothing is converted: neither the text "true" nor the number 1 counts as a boolean. The flag
  // at the end shows that the file as a whole was read.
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
  // Hidden files are included, so a temporary file left by the write would be noticed.
  EXPECT_EQ(QDir(QFileInfo(file()).absolutePath()).entryList(QDir::Files | QDir::Hidden), QStringList("defaults.json"));
}

class UserDefaultsUnusableFile : public UserDefaultsTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(UserDefaultsUnusableFile, ReadsAsEmptyAndStaysUntilTheNextWrite) {
  write(GetParam());
  {
    // The block destroys the object before the bytes are compared, so a write on destruction would
    // be caught too.
    const UserDefaults defaults;
    EXPECT_FALSE(defaults.boolean("openAtLogin").has_value());
  }
  EXPECT_EQ(content(), QByteArray(GetParam()));

  // The first write replaces the unusable content with an object that holds just the new value.
  ASSERT_TRUE(UserDefaults().setBoolean("openAtLogin", false));
  EXPECT_EQ(QJsonDocument::fromJson(content()).object(), (QJsonObject{{"openAtLogin", false}}));
}

// Empty, not JSON, cut off in the middle, and two values that are valid JSON but no object at the
// top level.
INSTANTIATE_TEST_SUITE_P(Contents, UserDefaultsUnusableFile,
                         ::testing::Values("", "not json", R"({"openAtLogin":)", "[true]", "true"));

TEST_F(UserDefaultsTest, FailedWriteHoldsTheValueForThisProcess) {
  // Creates the folder and the file only to take both away again. The file goes first, since rmdir
  // removes only empty folders, and the name is then free for the blocker.
  write("");
  QFile::remove(file());
  QDir().rmdir(QFileInfo(file()).absolutePath());
  QFile blocker(QFileInfo(file()).absolutePath());  // a file where the folder belongs
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();

  UserDefaults defaults;
  // False reports that nothing reached the disk, yet the same object goes on answering with the
  // new value.
  EXPECT_FALSE(defaults.setBoolean("openAtLogin", false));
  EXPECT_EQ(defaults.boolean("openAtLogin"), false);
}

}  // namespace
}  // namespace sendora
