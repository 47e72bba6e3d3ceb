// The credentials file in a home of the test's own.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <functional>

#include "credentials/CredentialFileError.h"
#include "credentials/DeviceCredentials.h"
#include "credentials/FileStore.h"
#include "support/DecodingError.h"

namespace sendora {
namespace {

// Entries in the file are keyed by origin, so two origins are enough to show that one does not
// disturb the other.
const QUrl kRemote("https://sendora.example");
const QUrl kLocal("http://127.0.0.1:3873");
const DeviceCredentials kCredentials{"device-1", "token-1", "Office"};
// A user id nobody has, so that the notice names it by number.
constexpr uid_t kStranger = 3999999;
// Well above what the tests write as credentials and far below the huge file of the refusal table,
// which must not be read into memory.
constexpr qint64 kSmallFile = 4096;

// Uses lstat, so a symbolic link would report its own mode and not its target's. The mask drops
// the file type bits: 0100600 becomes 0600.
mode_t modeOf(const QString& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
  return status.st_mode & 07777;
}

// The mode is set after writing, because the umask could narrow one given at creation. A failed
// assertion leaves just this function, so callers that must stop wrap the call in
// ASSERT_NO_FATAL_FAILURE.
void writeAt(const QString& path, const QByteArray& content, mode_t mode) {
  QFile raw(path);
  ASSERT_TRUE(raw.open(QIODevice::WriteOnly));
  raw.write(content);
  raw.close();
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// Gives each test a temporary home. The store's folder lies two levels down, below "state", and
// "elsewhere" is the target or second name for the link cases.
class FileStoreTest : public ::testing::Test {
 protected:
  // Empties the home for the next case of a table.
  void startOver() const {
    for (const char* name : {"state", "elsewhere"}) {
      // A name may be a folder in one case and a file in the next, so both removals are tried and
      // the one that does not fit does nothing. A link inside "state" is removed without following
      // it, which is why "elsewhere" gets its own turn.
      QDir(home(name)).removeRecursively();
      QFile::remove(home(name));
    }
  }
  QString home(const char* name) const { return home_.filePath(name); }
  QString folder() const { return home("state/com.orvane.sendora.agent"); }
  QString file() const { return folder() + "/credentials.json"; }
  // Makes a new store at each call, so a load after a save has to come from the disk and not from
  // the object that saved.
  FileStore store(const QUrl& origin = kRemote, uid_t owner = ::geteuid()) const {
    return FileStore(origin, file(), owner);
  }

  // mkpath also succeeds when the folder exists, so a second call changes just the mode.
  void makeFolder(mode_t mode) const {
    ASSERT_TRUE(QDir().mkpath(folder()));
    ASSERT_EQ(::chmod(QFile::encodeName(folder()).constData(), mode), 0);
  }
  // Writes the file as another program could, bypassing the store.
  void writeFile(const QByteArray& content, mode_t mode = 0600) const {
    ASSERT_NO_FATAL_FAILURE(makeFolder(0700));
    writeAt(file(), content, mode);
  }
  // Only a small regular file is read: a FIFO would block the test.
  QByteArray fileContent() const {
    const QFileInfo info(file());
    // A missing file, a FIFO and a huge file all give empty content. A symbolic link to a small
    // file is followed and read.
    if (!info.isFile() || info.size() > kSmallFile) return {};
    QFile raw(file());
    return raw.open(QIODevice::ReadOnly) ? raw.readAll() : QByteArray();
  }

  QTemporaryDir home_;
};

// The system service's state folder exists before the agent runs, 0700 and its own.
TEST_F(FileStoreTest, KeepsTheCredentialsForTheOwnerAloneInAPrivateFolder) {
  // The first round has the store make the folder, the second gives it one that is already there.
  // Both must end with the same modes.
  for (const bool folderMadeBefore : {false, true}) {
    SCOPED_TRACE(folderMadeBefore);
    if (folderMadeBefore) makeFolder(0700);
    FileStore saving = store();

    saving.save(kCredentials);

    EXPECT_TRUE(store().load() == kCredentials);
    EXPECT_EQ(modeOf(file()), 0600u);
    EXPECT_EQ(modeOf(folder()), 0700u);
    EXPECT_EQ(saving.description().toStdString(), ("file " + file()).toStdString());
    const QJsonObject entries = QJsonDocument::fromJson(fileContent()).object();
    EXPECT_EQ(entries.keys(), QStringList{"https://sendora.example"});
    // An entry has the same shape as the stored form of the credentials, so it is serialized again
    // and decoded without the store.
    EXPECT_TRUE(DeviceCredentials::fromStoredForm(
                    QJsonDocument(entries.value("https://sendora.example").toObject()).toJson()) == kCredentials);
    startOver();
  }
}

TEST_F(FileStoreTest, NothingStoredLoadsAbsentAndMakesNothing) {
  EXPECT_FALSE(store().load().has_value());
  EXPECT_NO_THROW(store().clear());
  // Reading and clearing must not leave an empty folder behind when there was nothing to find.
  EXPECT_FALSE(QFile::exists(folder()));
}

TEST_F(FileStoreTest, CheckingMakesThePrivateFolderAndNoFile) {
  store().checkWritable();
  EXPECT_EQ(modeOf(folder()), 0700u);
  EXPECT_FALSE(QFile::exists(file()));
}

TEST_F(FileStoreTest, TwoOriginsKeepIndependentEntriesAndTheLastClearRemovesTheFile) {
  const DeviceCredentials local{"local-device", "local-token", "Office"};
  // The second save for the same origin differs in its token, so the load below shows that it
  // replaced the first entry.
  store(kRemote).save({"device-1", "first-token", "Office"});
  store(kRemote).save(kCredentials);
  store(kLocal).save(local);
  EXPECT_TRUE(store(kRemote).load() == kCredentials);
  EXPECT_TRUE(store(kLocal).load() == local);

  // The file must outlast this clear, because it still holds the other origin's entry. It goes
  // with the last entry, while the folder stays.
  store(kLocal).clear();
  EXPECT_FALSE(store(kLocal).load().has_value());
  EXPECT_TRUE(store(kRemote).load() == kCredentials);

  store(kRemote).clear();
  EXPECT_FALSE(QFile::exists(file()));
  EXPECT_EQ(modeOf(folder()), 0700u);
}

// Another user could have read the token or planted their own: the file is
// left as it is, and the notice says how to make it the user's alone.
TEST_F(FileStoreTest, RefusesWhatOtherUsersCouldReachAndLeavesItAsItIs) {
  const auto elsewhere = [this] { return home("elsewhere"); };
  const struct {
    const char* fault;
    std::function<void()> arrange;
    // The user id the store is told to expect. Giving a file away takes root, so the foreign
    // folder case keeps the real owner and makes the store expect kStranger.
    uid_t owner;
    QString notice;
  } refused[] = {
      {"group-readable file", [&] { writeFile(kCredentials.toStoredForm(), 0640); }, ::geteuid(),
       "Sendora does not use " + file() + ": other users can reach it. Make it yours alone with: chmod 600 '" + file() +
           "'"},
      {"file others can change", [&] { writeFile(kCredentials.toStoredForm(), 0602); }, ::geteuid(),
       "Sendora does not use " + file() + ": other users can reach it. Make it yours alone with: chmod 600 '" + file() +
           "'"},
      {"folder the group can enter",
       [&] {
         // The order matters: writeFile sets the folder to 0700, so the wider mode must come after
         // it. The file itself stays 0600, which leaves the folder as the single fault.
         writeFile(kCredentials.toStoredForm());
         makeFolder(0750);
       },
       ::geteuid(),
       "Sendora does not use " + folder() + ": other users can reach it. Make it yours alone with: chmod 700 '" +
           folder() + "'"},
      {"folder of another user", [&] { writeFile(kCredentials.toStoredForm()); }, kStranger,
       "Sendora does not use " + folder() + ": it belongs to another user. Make it yours with: sudo chown " +
           QString::number(kStranger) + " '" + folder() + "'"},
      {"file that is a symbolic link",
       [&] {
         ASSERT_NO_FATAL_FAILURE(makeFolder(0700));
         // The target is private and so is the folder, so the link alone can be the reason for the
         // refusal.
         ASSERT_NO_FATAL_FAILURE(writeAt(elsewhere(), kCredentials.toStoredForm(), 0600));
         ASSERT_TRUE(QFile::link(elsewhere(), file()));
       },
       ::geteuid(),
       "Sendora does not use " + file() + ": it is a symbolic link or not a file. Move it away, then link again."},
      {"folder that is a symbolic link",
       [&] {
         ASSERT_TRUE(QDir().mkpath(elsewhere()));
         ASSERT_EQ(::chmod(QFile::encodeName(elsewhere()).constData(), 0700), 0);
         // The parent has to exist before the link can take the place of the store's own folder.
         ASSERT_TRUE(QDir().mkpath(home("state")));
         ASSERT_TRUE(QFile::link(elsewhere(), folder()));
       },
       ::geteuid(),
       "Sendora does not use " + folder() + ": it is a symbolic link or not a folder. Move it away, then link again."},
      // Opened as a file, it would block until a writer came.
      {"FIFO",
       [&] {
         ASSERT_NO_FATAL_FAILURE(makeFolder(0700));
         ASSERT_EQ(::mkfifo(QFile::encodeName(file()).constData(), 0600), 0);
       },
       ::geteuid(),
       "Sendora does not use " + file() + ": it is a symbolic link or not a file. Move it away, then link again."},
      // Unlinking would leave the token under the other name.
      {"file with a second name",
       [&] {
         writeFile(kCredentials.toStoredForm());
         // Both names now lead to one file with a link count of two. Its mode and owner are still
         // right.
         ASSERT_EQ(::link(QFile::encodeName(file()).constData(), QFile::encodeName(elsewhere()).constData()), 0);
       },
       ::geteuid(),
       "Sendora does not use " + file() +
           ": other names (hard links) lead to it, which would keep its credentials after an unlink. Remove them "
           "(find / -xdev -samefile '" +
           file() + "'), then link again."},
      // Far more than memory holds: read whole, it would end the process.
      {"huge file",
       [&] {
         writeFile("{}");
         QFile huge(file());
         ASSERT_TRUE(huge.open(QIODevice::ReadWrite));
         // Extends the file to 1 TiB, about a million times the limit in the notice. On a file
         // system with sparse files this takes almost no space. The cast keeps the shift from
         // overflowing an int.
         ASSERT_TRUE(huge.resize(qint64(1) << 40));
       },
       ::geteuid(),
       "Sendora does not use " + file() +
           ": it is larger than 1 MiB, far more than credentials take. Move it away, then link again."},
  };
  for (const auto& row : refused) {
    SCOPED_TRACE(row.fault);
    // An assertion that fails inside the lambda returns from the lambda alone. This macro carries
    // the failure on and stops the test before it checks a half-made case.
    ASSERT_NO_FATAL_FAILURE(row.arrange());
    const QByteArray before = fileContent();
    FileStore refusing = store(kRemote, row.owner);
    // Clearing is refused like the rest, so the store does not delete a file it would not read.
    // The four operations must give the same notice.
    const std::function<void()> operations[] = {[&] { refusing.load(); }, [&] { refusing.save(kCredentials); },
                                                [&] { refusing.clear(); }, [&] { refusing.checkWritable(); }};
    for (const auto& operation : operations) {
      try {
        operation();
        ADD_FAILURE() << "used what it should refuse";
      } catch (const CredentialFileError& error) {
        EXPECT_EQ(error.what(), row.notice.toStdString());
      }
    }
    EXPECT_EQ(fileContent(), before);
    // Unchanged content could also mean empty before and after, so the entry itself must still be
    // there. Links are asked for separately because exists follows them to the target.
    EXPECT_TRUE(QFileInfo(file()).isSymLink() || QFileInfo(folder()).isSymLink() || QFileInfo::exists(file()));
    startOver();
  }
}

TEST_F(FileStoreTest, UndecodableDataFailsToLoadUntilOverwritten) {
  const QByteArray otherOrigin = R"("http://127.0.0.1:3873":{"deviceId":"l","deviceToken":"t","deviceName":"n"})";
  const struct {
    const char* fault;
    QByteArray content;
    // Tells whether the rest of the file can still be used. One bad entry leaves its neighbour
    // readable, but a document that is not an object has no entries at all.
    bool otherOriginReadable;
  } undecodable[] = {
      {"not JSON", "not json", false},
      {"an array", "[]", false},
      {"entry without device name",
       R"({"https://sendora.example":{"deviceId":"d","deviceToken":"t"},)" + otherOrigin + "}", true},
      {"entry that is a string", R"({"https://sendora.example":"stored",)" + otherOrigin + "}", true},
  };
  for (const auto& row : undecodable) {
    SCOPED_TRACE(row.fault);
    writeFile(row.content);
    EXPECT_THROW(store().load(), DecodingError);
    if (row.otherOriginReadable) {
      EXPECT_TRUE(store(kLocal).load().has_value());
    }

    store().save(kCredentials);
    EXPECT_TRUE(store().load() == kCredentials);
    // Saving repairs the file. It must keep the other origin's entry where that was readable, and
    // has none to keep where the whole document was bad.
    EXPECT_EQ(store(kLocal).load().has_value(), row.otherOriginReadable);
    startOver();
  }
}

TEST_F(FileStoreTest, AFolderThatCannotBeMadeSaysWhy) {
  // Leaves a plain file where the path needs a folder, so making anything below it fails with "Not
  // a directory".
  ASSERT_TRUE(QFile(home("state")).open(QIODevice::WriteOnly));
  try {
    store().checkWritable();
    ADD_FAILURE() << "made a folder below a file";
  } catch (const CredentialFileError& error) {
    EXPECT_EQ(error.what(), ("Sendora cannot keep credentials in " + folder() + ": Not a directory.").toStdString());
  }
}

TEST_F(FileStoreTest, DefaultFileIsBelowTheStateHome) {
  // The environment belongs to the whole process, so both values are kept here and put back at the
  // end for the tests that follow.
  const QByteArray stateHome = qgetenv("XDG_STATE_HOME");
  const QByteArray home = qgetenv("HOME");
  qputenv("HOME", "/home/someone");
  const struct {
    // Null stands for an unset variable. An absolute path is used as given, while an unset or
    // relative one falls back to .local/state below HOME.
    const char* stateHome;
    const char* file;
  } cases[] = {
      {"/var/lib", "/var/lib/com.orvane.sendora.agent/credentials.json"},
      {nullptr, "/home/someone/.local/state/com.orvane.sendora.agent/credentials.json"},
      {"relative/state", "/home/someone/.local/state/com.orvane.sendora.agent/credentials.json"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.file);
    if (row.stateHome) {
      qputenv("XDG_STATE_HOME", row.stateHome);
    } else {
      qunsetenv("XDG_STATE_HOME");
    }
    EXPECT_EQ(FileStore::defaultFile().toStdString(), row.file);
  }
  qputenv("HOME", home);
  // A null byte array means the variable was not set, which differs from set but empty, so it is
  // removed again and not set to nothing.
  stateHome.isNull() ? qunsetenv("XDG_STATE_HOME") : qputenv("XDG_STATE_HOME", stateHome);
}

}  // namespace
}  // namespace sendora
