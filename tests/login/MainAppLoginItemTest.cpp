/*
 * Checks how a login item is kept as a desktop entry in the autostart folder: what registering
 * writes, how the status is read back from the entry's text, and which file system failures come
 * out as exceptions. The fixture's temporary configuration home is set up before the test body
 * runs, so an item made without arguments lands in the same folder as the paths the helpers build.
 * Some tests let the item write and then inspect the file; others plant an entry or an obstacle by
 * hand and then ask the item.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <filesystem>

#include "harness/TemporaryConfigHome.h"
#include "login/MainAppLoginItem.h"

namespace sendora {
namespace {

using harness::TemporaryConfigHome;

class MainAppLoginItemTest : public ::testing::Test {
 protected:
  QString autostart() const { return home.filePath("autostart"); }
  QString entry() const { return home.filePath("autostart/com.orvane.sendora.agent.desktop"); }

  // An executable file named `name` in the configuration folder.
  QString executableNamed(const QString& name) const {
    const QString path = home.filePath(name);
    QFile file(path);
    // EXPECT and not ASSERT, because a fatal assertion can only stand in a function that returns
    // void.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n");
    file.close();
    // A newly created file is not executable; the tests that use this one expect its entry to read
    // as enabled.
    EXPECT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    return path;
  }

  // Plants an entry as if another program had written it. A failed ASSERT leaves only this helper,
  // not the test that called it. The file is flushed and closed on return, before an item reads
  // it.
  void writeEntry(const QString& text) const {
    ASSERT_TRUE(QDir().mkpath(autostart()));
    QFile file(entry());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
  }

  // A missing entry gives the same empty bytes as an empty one, so a comparison with expected text
  // fails for both.
  QByteArray entryText() const {
    QFile file(entry());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  // desktop-file-validate's complaints; empty for a valid entry.
  QString validation() const {
    QProcess validator;
    // Complaints on standard error must land in the same text, or readAll() would miss them.
    validator.setProcessChannelMode(QProcess::MergedChannels);
    validator.start("desktop-file-validate", QStringList(entry()));
    // Also fails when the program cannot be started, so desktop-file-validate has to be installed.
    EXPECT_TRUE(validator.waitForFinished());
    // Remarks printed along with exit code 0 are returned too, so an empty result means both
    // success and silence.
    return validator.exitCode() == 0 ? QString::fromUtf8(validator.readAll()).trimmed() : "exit code non-zero";
  }

  TemporaryConfigHome home;
};

TEST_F(MainAppLoginItemTest, EntryLivesInTheAutostartFolderOfTheConfigHome) {
  // Without arguments the item takes the folder from the configuration home; other tests pass a
  // folder and an executable instead.
  const MainAppLoginItem item;
  EXPECT_EQ(item.entryFile(), entry());
  EXPECT_EQ(item.settingsPage(), QUrl::fromLocalFile(autostart()));
  EXPECT_EQ(MainAppLoginItem::runningExecutable(), QCoreApplication::applicationFilePath());
}

TEST_F(MainAppLoginItemTest, RegisterWritesAValidEntryForThisExecutable) {
  MainAppLoginItem item;
  EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
  item.registerItem();
  EXPECT_EQ(item.status(), LoginItemStatus::enabled);
  EXPECT_EQ(validation(), "");
  const QByteArray executable = QFile::encodeName(QCoreApplication::applicationFilePath());
  // The whole text is compared, so a new key or another order of keys fails here. The path is
  // expected unescaped, which holds as long as the test program's own path has no character that
  // needs escaping.
  EXPECT_EQ(entryText(), "[Desktop Entry]\nType=Application\nName=Sendora\nExec=\"" + executable + "\"\nTryExec=" +
                             executable + "\nIcon=com.orvane.sendora.agent\nX-GNOME-Autostart-enabled=true\n");
  // Hidden files are listed as well, so a temporary file left beside the entry would show up.
  EXPECT_EQ(QDir(autostart()).entryList(QDir::Files | QDir::Hidden), QStringList(entry().section('/', -1)));
}

// Quoted and escaped by the desktop-entry rules, the path stays one program
// with no arguments, variables or field codes.
TEST_F(MainAppLoginItemTest, ExecQuotesEveryCharacterThatMeansSomething) {
  const QString executable = executableNamed(R"(my agent $HOME "q" `id` 100%u \x)");
  MainAppLoginItem item(autostart(), executable);
  item.registerItem();
  EXPECT_EQ(item.status(), LoginItemStatus::enabled);
  EXPECT_EQ(validation(), "");
  // Two layers of escaping add up. Inside the quotes $ becomes \$, and the string rule then
  // doubles that backslash, giving \\$. A single backslash becomes two and then four, and % is
  // doubled to %% so that %u is no field code.
  const QString exec = "Exec=\"" + home.filePath("my agent ") + R"(\\$HOME \\"q\\" \\`id\\` 100%%u \\\\x")";
  // Whole lines are compared, because "Exec=" also occurs inside "TryExec=".
  EXPECT_TRUE(QString::fromUtf8(entryText()).split('\n').contains(exec)) << entryText().toStdString();
  // TryExec is a plain string: only its backslash is escaped.
  const QString tryExec = "TryExec=" + home.filePath("my agent ") + R"($HOME "q" `id` 100%u \\x)";
  EXPECT_TRUE(QString::fromUtf8(entryText()).split('\n').contains(tryExec)) << entryText().toStdString();
}

struct StatusCase {
  // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
  // and underscores.
  const char* name;
  const char* lines;  // {exec} stands for an Exec line that starts an existing executable
  LoginItemStatus status;
};

class MainAppLoginItemStatus : public MainAppLoginItemTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(MainAppLoginItemStatus, ReadsTheEntry) {
  // The argument after the quoted path shows that only the program itself is looked up, not the
  // rest of the line.
  const QString exec = "Exec=\"" + executableNamed("agent") + "\" --background";
  writeEntry(QString("[Desktop Entry]\nType=Application\nName=Sendora\n") +
             QString(GetParam().lines).replace("{exec}", exec));
  // The item is given another executable than the entry names, so an enabled result has to come
  // from the entry's own Exec line.
  EXPECT_EQ(MainAppLoginItem(autostart(), "/unused").status(), GetParam().status);
}

// Being switched off outranks a missing program: with Hidden=true and /nonexistent/agent the
// status is requiresApproval, not notFound. Switches count only in the main group, so Hidden=true
// below [Desktop Action Quit] changes nothing, and spaces around the equals sign are allowed. A
// program without a slash, such as sh, is searched for on the PATH.
INSTANTIATE_TEST_SUITE_P(
    Entries, MainAppLoginItemStatus,
    ::testing::Values(StatusCase{"Enabled", "{exec}\nX-GNOME-Autostart-enabled=true\n", LoginItemStatus::enabled},
                      StatusCase{"HiddenByTheDesktop", "{exec}\nHidden=true\n", LoginItemStatus::requiresApproval},
                      StatusCase{"SwitchedOffInGnome", "{exec}\nX-GNOME-Autostart-enabled = false\n",
                                 LoginItemStatus::requiresApproval},
                      StatusCase{"SwitchedOffWithAMissingExecutable", "Exec=/nonexistent/agent\nHidden=true\n",
                                 LoginItemStatus::requiresApproval},
                      StatusCase{"ExplicitlyShown", "{exec}\nHidden=false\nX-GNOME-Autostart-enabled=true\n",
                                 LoginItemStatus::enabled},
                      StatusCase{"ExecutableGone", "Exec=\"/nonexistent/sendora agent\"\n", LoginItemStatus::notFound},
                      StatusCase{"ExecutableIsAFolder", "Exec=/usr\n", LoginItemStatus::notFound},
                      StatusCase{"NoExec", "Icon=com.orvane.sendora.agent\n", LoginItemStatus::notFound},
                      StatusCase{"ProgramFoundOnThePath", "Exec=sh -c true\n", LoginItemStatus::enabled},
                      StatusCase{"SwitchInAnotherGroupIgnored", "{exec}\n[Desktop Action Quit]\nHidden=true\n",
                                 LoginItemStatus::enabled},
                      StatusCase{"CommentIgnored", "{exec}\n# Hidden=true\n", LoginItemStatus::enabled}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return info.param.name; });

TEST_F(MainAppLoginItemTest, UnregisterRemovesTheEntry) {
  MainAppLoginItem item;
  item.registerItem();
  item.unregisterItem();
  EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
  // The entry is already gone here; removing an absent one counts as done, not as a failure.
  EXPECT_NO_THROW(item.unregisterItem());
}

TEST_F(MainAppLoginItemTest, RegisterFailsWhenTheAutostartFolderCannotBeWritten) {
  QFile blocker(autostart());  // a file where the folder belongs: refused even to root
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  MainAppLoginItem item;
  EXPECT_THROW(item.registerItem(), std::filesystem::filesystem_error);
  // Looking for an entry below a plain file finds none, which reads as not registered and raises
  // no error.
  EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
}

TEST_F(MainAppLoginItemTest, RegisterFailsInAReadOnlyFolder) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  ASSERT_TRUE(QDir().mkpath(autostart()));
  // The folder can still be entered and listed, which the check below needs, but no file can be
  // created in it.
  ASSERT_TRUE(QFile::setPermissions(autostart(), QFile::ReadOwner | QFile::ExeOwner));
  MainAppLoginItem item;
  EXPECT_THROW(item.registerItem(), std::filesystem::filesystem_error);
  EXPECT_EQ(QDir(autostart()).entryList(QDir::Files | QDir::Hidden), QStringList());
  // Reached even when a check above fails, as those are EXPECTs, so the folder is writable again
  // before the fixture is torn down.
  QFile::setPermissions(autostart(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Holds for root too, which the folder permissions above do not bind.
TEST_F(MainAppLoginItemTest, RegisterFailsWhenTheFolderCannotBeMade) {
  // Makes the parent folder only, which leaves the autostart name itself free for the blocking
  // file.
  ASSERT_TRUE(QDir().mkpath(QFileInfo(autostart()).path()));
  QFile blocker(autostart());  // a file where the autostart folder belongs
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  MainAppLoginItem item;
  EXPECT_THROW(item.registerItem(), std::filesystem::filesystem_error);
  EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
}

TEST_F(MainAppLoginItemTest, UnregisterFailsWhenTheEntryCannotBeRemoved) {
  ASSERT_TRUE(QDir().mkpath(entry() + "/inside"));  // a folder with content where the entry belongs
  MainAppLoginItem item;
  // Removing a folder that has content is refused, and the caller must hear of it rather than take
  // the entry for gone.
  EXPECT_THROW(item.unregisterItem(), std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace sendora
