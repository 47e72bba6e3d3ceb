/*
 * Checks how the lists of shared and unshared printers are read from the settings file, changed
 * and written back. Tests write raw JSON, build a SharingSettings on it, and compare its
 * sharing(), warnings(), notice() and message(), often with a second read from disk. Single bad
 * entries cost a warning and the rest applies, while a file or list that cannot be used shares
 * nothing, sets the notice and refuses changes. Those latter cases are rows of one parameterized
 * test, each of which makes its own file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <functional>
#include <memory>
#include <string>

#include "Await.h"
#include "harness/TemporaryConfigHome.h"
#include "settings/SharingSettings.h"

namespace sendora {
namespace {

using harness::TemporaryConfigHome;

// Waits for the change to finish, so when this returns the file and the settings object can be
// checked at once.
UserDefaults::Outcome outcomeOf(QCoro::Task<UserDefaults::Update> change) {
  return testing::await(std::move(change)).outcome;
}

class SharingSettingsTest : public ::testing::Test {
 protected:
  QString file() const { return UserDefaults::defaultFile(); }

  // The ASSERT macros return from this helper alone; the calling test goes on after a failure
  // here. The file is flushed and closed when `out` goes out of scope, so a read after the call
  // sees the whole content.
  void write(const QByteArray& content) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file()).absolutePath()));
    QFile out(file());
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(content);
  }

  // Each call builds its own UserDefaults, so it takes the values from disk as a restarted agent
  // would.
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
  write(R"({"unsharedPrinters":["Lab_*","Home"],"displayNamePrefix":"Berlin: ",)"
        R"("openAtLogin":"yes","sharedPrinter":["*"],"loginItemRegistrationAttempted":true,"notifications":false})");
  const auto settings = read();
  // The misspelled "sharedPrinter" does not count as "sharedPrinters", so the shared list keeps
  // its default "*". The comparison of warnings below also fixes their order: the unknown key
  // comes first, although "openAtLogin" stands before it in the file.
  EXPECT_EQ(settings->sharing(), (PrinterSharing{{"*"}, {"Lab_*", "Home"}, "Berlin: "}));
  const QString prefix = "sendora-agent: ignoring the ";
  EXPECT_EQ(settings->warnings(),
            (QStringList{prefix + "unknown setting \"sharedPrinter\" in " + file(),
                         prefix + "setting \"openAtLogin\" in " + file() + ": it must be true or false"}));
  EXPECT_FALSE(settings->notice().has_value());
}

// Only the bad patterns of a list are left out of it, each named in its
// warning; in the unshared list a bad one still holds back what it matches,
// so a slip there never shares more.
TEST_F(SharingSettingsTest, BadPatternsOfAListAreNamedAndTheRestApplies) {
  write(R"({"unsharedPrinters":["Home","dev/lp0"],"sharedPrinters":["Office",7]})");
  const auto settings = read();
  // The two lists treat a bad entry differently: 7 is dropped from the shared list, while
  // "dev/lp0" stays in the unshared one.
  EXPECT_EQ(settings->sharing(), (PrinterSharing{{"Office"}, {"Home", "dev/lp0"}, ""}));
  EXPECT_EQ(settings->warnings(),
            (QStringList{"sendora-agent: ignoring the printer pattern 7 in \"sharedPrinters\" of " + file() +
                             ": it is not a text.",
                         "sendora-agent: the printer pattern \"dev/lp0\" in \"unsharedPrinters\" of " + file() +
                             " still keeps what it matches unshared: A printer pattern cannot contain \"/\": "
                             "dev/lp0"}));
  EXPECT_FALSE(settings->notice().has_value());
}

TEST_F(SharingSettingsTest, ChangesAreWrittenBesideTheOtherValuesAndSurviveARestart) {
  write(R"({"openAtLogin":false})");
  // The temporary settings object lives until the end of this full expression, and outcomeOf() has
  // waited for the change by then, so the task does not outlive the object it works on.
  ASSERT_EQ(outcomeOf(read()->unshare({"Home"}, {})), UserDefaults::Outcome::written);
  const auto settings = read();
  EXPECT_EQ(settings->sharing().unsharedPrinters, QStringList{"Home"});
  // Sharing "Home" takes it out of the unshared list as well as adding it to the shared one. The
  // file then holds both lists in full: the default "*" is written out beside "Home", and the
  // emptied list stays as [].
  ASSERT_EQ(outcomeOf(settings->share({"Home"}, {})), UserDefaults::Outcome::written);
  QFile in(file());
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  EXPECT_EQ(QJsonDocument::fromJson(in.readAll()).object(), (QJsonObject{{"openAtLogin", false},
                                                                         {"sharedPrinters", QJsonArray{"*", "Home"}},
                                                                         {"unsharedPrinters", QJsonArray()}}));
}

// A settings file that cannot be read, made by `make` at the path it is given.
struct UnreadableCase {
  // Becomes the last part of the test's name, so it must be unique among the rows and hold just
  // letters, digits and underscores.
  const char* name;
  // The folder exists when this is called, but the file does not yet.
  std::function<void(const QString& file)> make;
  // What the notice says is wrong, after the file's name.
  QString fault;
};

void writeFile(const QString& path, const QByteArray& content) {
  QFile out(path);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(content);
}

// Captures the bytes by value, because the function is stored in a test parameter and runs long
// after this call has returned.
std::function<void(const QString&)> content(const QByteArray& bytes) {
  return [bytes](const QString& file) { writeFile(file, bytes); };
}

// Makes the patterns Lab-0 to Lab-(count - 1), all different, so a list of 257 is too long by its
// count and for no other reason.
QByteArray unsharedList(int count) {
  QJsonArray patterns;
  for (int index = 0; index < count; ++index) patterns.append(QString("Lab-%1").arg(index));
  return QJsonDocument(QJsonObject{{"unsharedPrinters", patterns}}).toJson();
}

class SharingSettingsUnreadable : public SharingSettingsTest, public ::testing::WithParamInterface<UnreadableCase> {
 protected:
  // What tells whether the file was touched: which file it is, its kind and
  // size, and the content of a small regular one.
  QByteArray snapshot() const {
    // lstat() describes a symbolic link itself and not its target, so a link replaced by a regular
    // file shows up as a change. The inode number shows a file replaced by another of the same
    // size and mode.
    struct stat status {};
    if (lstat(QFile::encodeName(file()).constData(), &status) != 0) return {};
    QByteArray seen = QByteArray::number(quint64(status.st_ino)) + ' ' + QByteArray::number(status.st_mode) + ' ' +
                      QByteArray::number(qint64(status.st_size));
    QFile in(file());
    // The order of the conditions matters: opening a FIFO for reading would block until a writer
    // came, so the kind is checked before open(). The size limit keeps the huge file from being
    // read into memory.
    if (S_ISREG(status.st_mode) && status.st_size < 4096 && in.open(QIODevice::ReadOnly)) seen += in.readAll();
    return seen;
  }
};

// Begins with a space because it is appended to the row's fault text.
constexpr auto kNothingShared =
    " No printer is shared, and no change of printers is saved, until the file is mended or moved away.";

// Whatever a sharing setting that cannot be read meant to hold back, nothing
// is shared; the notice names the file and the fault; and no change is
// written over the user's choices until the file is mended.
TEST_P(SharingSettingsUnreadable, SharesNothingSaysWhyAndRefusesEveryChange) {
  ASSERT_TRUE(QDir().mkpath(QFileInfo(file()).absolutePath()));
  GetParam().make(file());
  const QByteArray before = snapshot();
  const auto settings = read();
  const QString notice = GetParam().fault.arg(file()) + kNothingShared;
  EXPECT_EQ(settings->notice(), notice);
  EXPECT_EQ(settings->message(), notice);
  EXPECT_TRUE(settings->warnings().contains("sendora-agent: " + notice))
      << settings->warnings().join('\n').toStdString();
  // The names are chosen to match some rows' patterns and not others: "Office" is not covered by
  // "Lab-*", yet it must stay unshared as well, since the unreadable part could have named it.
  for (const char* queue : {"Office", "Lab-1", "Home"}) EXPECT_FALSE(settings->sharing().isShared(queue)) << queue;

  EXPECT_EQ(outcomeOf(settings->share({"Office"}, {})), UserDefaults::Outcome::refused);
  EXPECT_EQ(outcomeOf(settings->unshare({"Home"}, {})), UserDefaults::Outcome::refused);
  // The refused changes leave the notice standing as the message and do not replace it with one of
  // their own.
  EXPECT_EQ(settings->message(), notice);
  EXPECT_FALSE(settings->sharing().isShared("Office"));
  EXPECT_EQ(snapshot(), before);
}

// The byte in a JSON fault is an offset from 0. The "NotJson" content is 57 bytes long, so its
// fault at byte 57 lies at the very end, where the closing brace is absent. The list of 257 is one
// more than the 256 allowed.
INSTANTIATE_TEST_SUITE_P(
    Files, SharingSettingsUnreadable,
    ::testing::Values(
        UnreadableCase{"NotJson", content("{\"unsharedPrinters\":[\"Lab-*\"],\"displayNamePrefix\":\"Lab: \""),
                       "The settings file %1 cannot be read: it is not JSON (unterminated string at byte 57)."},
        UnreadableCase{"Empty", content(""),
                       "The settings file %1 cannot be read: it is not JSON (illegal value at byte 0)."},
        UnreadableCase{"NotAnObject", content(R"(["Lab-*"])"),
                       "The settings file %1 cannot be read: it is not a JSON object."},
        UnreadableCase{"UnsharedText", content(R"({"unsharedPrinters":"Office*","displayNamePrefix":"Lab: "})"),
                       "The setting \"unsharedPrinters\" in %1 is not a list of at most 256 printer patterns given "
                       "as texts."},
        UnreadableCase{"UnsharedNotAllTexts", content(R"({"unsharedPrinters":["Lab-*",{"name":"Office"}]})"),
                       "The setting \"unsharedPrinters\" in %1 is not a list of at most 256 printer patterns given "
                       "as texts."},
        UnreadableCase{"UnsharedTooLong", content(unsharedList(257)),
                       "The setting \"unsharedPrinters\" in %1 is not a list of at most 256 printer patterns given "
                       "as texts."},
        UnreadableCase{"SharedText", content(R"({"sharedPrinters":"Lab-*"})"),
                       "The setting \"sharedPrinters\" in %1 is not a list of at most 256 printer patterns."},
        UnreadableCase{"Fifo",
                       [](const QString& file) { ASSERT_EQ(mkfifo(QFile::encodeName(file).constData(), 0600), 0); },
                       "The settings file %1 cannot be read: not a regular file."},
        UnreadableCase{"SymbolicLink",
                       [](const QString& file) {
                         // The target is a valid settings file, so the link is the one thing
                         // wrong.
                         writeFile(file + ".real", "{}");
                         ASSERT_TRUE(QFile::link(file + ".real", file));
                       },
                       "The settings file %1 cannot be read: it is a symbolic link."},
        // Far more than memory holds: read whole, it would end the process.
        UnreadableCase{"Huge",
                       [](const QString& file) {
                         QFile out(file);
                         ASSERT_TRUE(out.open(QIODevice::WriteOnly));
                         // 1 << 40 bytes is 1 TiB, about a million times the 1 MiB limit; the cast
                         // is needed because the shift overflows an int. Resizing writes no data,
                         // so the file takes up hardly any disk space where the file system
                         // supports holes.
                         ASSERT_TRUE(out.resize(qint64(1) << 40));
                       },
                       "The settings file %1 cannot be read: it is larger than 1 MiB."}),
    [](const ::testing::TestParamInfo<UnreadableCase>& info) { return std::string(info.param.name); });

// The agent writes what another program wrote meanwhile back with its own
// change, and decides the change on it.
TEST_F(SharingSettingsTest, ChangesAreMadeToTheFileAsItIsNow) {
  write(R"({"unsharedPrinters":["Home"]})");
  const auto settings = read();
  write(R"({"unsharedPrinters":["Home","Lab-*"],"displayNamePrefix":"Berlin: ","window":"wide"})");
  // `settings` has seen just "Home" so far. Had the change been built on that older view, "Lab-*"
  // would be lost from the file and its printers shared again.
  ASSERT_EQ(outcomeOf(settings->unshare({"Office"}, {})), UserDefaults::Outcome::written);
  // After the change the object also holds what the other program wrote, the prefix included,
  // without being built anew.
  EXPECT_EQ(settings->sharing(), (PrinterSharing{{"*"}, {"Home", "Lab-*", "Office"}, "Berlin: "}));
  QFile in(file());
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  EXPECT_EQ(QJsonDocument::fromJson(in.readAll()).object(),
            (QJsonObject{{"sharedPrinters", QJsonArray{"*"}},
                         {"unsharedPrinters", QJsonArray{"Home", "Lab-*", "Office"}},
                         {"displayNamePrefix", "Berlin: "},
                         {"window", "wide"}}));
}

TEST_F(SharingSettingsTest, AListTakesAtMostItsLongestAndTheRestIsRefused) {
  write(unsharedList(255));
  const auto settings = read();
  // 255 and 2 make 257, one too many. The change is refused as a whole: the first name is not
  // added although it would have fitted.
  EXPECT_EQ(outcomeOf(settings->unshare({"Office", "Home"}, {})), UserDefaults::Outcome::refused);
  EXPECT_EQ(settings->message(),
            "A list of printers to share or not to share holds at most 256 patterns; nothing was "
            "changed.");
  EXPECT_EQ(settings->sharing().unsharedPrinters.size(), 255);
  EXPECT_EQ(read()->sharing().unsharedPrinters.size(), 255);
  // 255 and 1 make exactly 256, which is still allowed. The success also clears the message left
  // by the refusal.
  EXPECT_EQ(outcomeOf(settings->unshare({"Office"}, {})), UserDefaults::Outcome::written);
  EXPECT_FALSE(settings->message().has_value());
  EXPECT_EQ(read()->sharing().unsharedPrinters.size(), 256);
}

}  // namespace
}  // namespace sendora
