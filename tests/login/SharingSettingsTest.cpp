/*
 * Runs the sharing settings over a real JSON file and checks the sharing they yield, the warnings
 * they collect and what they write back. A test that needs content calls write() first and then
 * read(), which builds new objects and so stands for a restart of the agent.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <memory>

#include "TemporaryConfigHome.h"
#include "login/SharingSettings.h"

namespace sendora {
namespace {

using testing::TemporaryConfigHome;

class SharingSettingsTest : public ::testing::Test {
 protected:
  QString file() const { return UserDefaults::defaultFile(); }

  // Creates the folder first, since a new configuration home has none. The file is closed on
  // return, so a following read() sees all of it.
  void write(const QByteArray& content) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file()).absolutePath()));
    QFile out(file());
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(content);
  }

  // No UserDefaults is reused between calls, so a change seen by a later call has passed through
  // the file.
  static std::unique_ptr<SharingSettings> read() {
    return std::make_unique<SharingSettings>(std::make_shared<UserDefaults>());
  }

  TemporaryConfigHome home;
};

TEST_F(SharingSettingsTest, WithoutAFileEveryPrinterIsShared) {
  const auto settings = read();
  EXPECT_EQ(settings->sharing(), PrinterSharing());
  EXPECT_TRUE(settings->warnings().isEmpty());
}

// A file written by hand: each key that cannot be used is one warning, and
// the rest still holds.
TEST_F(SharingSettingsTest, EachSettingWrittenWronglyIsIgnoredWithOneWarning) {
  // Three keys are at fault: sharedPrinters is text and not a list, openAtLogin is text and not a
  // boolean, and sharedPrinter is unknown. loginItemRegistrationAttempted is known and well
  // formed, so it gives no warning.
  write(R"({"sharedPrinters":"Office","unsharedPrinters":["Lab_*","Home"],"displayNamePrefix":"Berlin: ",)"
        R"("openAtLogin":"yes","sharedPrinter":["*"],"loginItemRegistrationAttempted":true})");
  const auto settings = read();
  // The unusable sharedPrinters falls back to "*", while the two good values beside it are kept.
  EXPECT_EQ(settings->sharing(), (PrinterSharing{{"*"}, {"Lab_*", "Home"}, "Berlin: "}));
  const QString prefix = "sendora-agent: ignoring the ";
  // The order matters in this comparison: the warnings follow the sorted keys, not their order in
  // the file.
  EXPECT_EQ(settings->warnings(),
            (QStringList{prefix + "setting \"openAtLogin\" in " + file() + ": it must be true or false",
                         prefix + "unknown setting \"sharedPrinter\" in " + file(),
                         prefix + "setting \"sharedPrinters\" in " + file() +
                             ": it must be a list of printer patterns without \"/\" or control characters, of at "
                             "most 200 characters each"}));
}

// Only the bad patterns of a list are left out: a slip in the unshared list
// must not share the printers it names rightly.
TEST_F(SharingSettingsTest, BadPatternsOfAListAreLeftOutAndTheRestApplies) {
  // One pattern has a slash and one entry is a number, so each list loses one item and two
  // warnings result.
  write(R"({"unsharedPrinters":["Home","dev/lp0"],"sharedPrinters":["Office",7]})");
  const auto settings = read();
  // The shared list keeps "Office" alone; it does not fall back to "*" while a usable pattern is
  // left.
  EXPECT_EQ(settings->sharing(), (PrinterSharing{{"Office"}, {"Home"}, ""}));
  EXPECT_EQ(settings->warnings().size(), 2);
}

TEST_F(SharingSettingsTest, ChangesAreWrittenBesideTheOtherValuesAndSurviveARestart) {
  write(R"({"openAtLogin":false})");
  // This instance is gone at the end of the statement, so the next one has to find the change in
  // the file.
  ASSERT_TRUE(read()->unshare({"Home"}));
  const auto settings = read();
  EXPECT_EQ(settings->sharing().unsharedPrinters, QStringList{"Home"});
  ASSERT_TRUE(settings->share({"Home"}));
  QFile in(file());
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  // Sharing moved "Home" from one list to the other. It joins the default "*", which is now
  // written out, and the emptied list stays in the file as an empty array.
  EXPECT_EQ(QJsonDocument::fromJson(in.readAll()).object(), (QJsonObject{{"openAtLogin", false},
                                                                         {"sharedPrinters", QJsonArray{"*", "Home"}},
                                                                         {"unsharedPrinters", QJsonArray()}}));
}

}  // namespace
}  // namespace sendora
