/*
 * Checks a small on-disk ledger of printed jobs, a JSON array that the store reads, prunes, sorts
 * and replaces. Most tests plant the file's bytes, make one or two store calls, then read the file
 * back, so they check the stored form as well as the returned answer. The clock is a plain member
 * that the store reads through a callback, which lets a test place entries at exact ages. Inode
 * comparisons tell a replaced file from an untouched one. The last tests also cover the default
 * path, the real clock, a killed writer process and entries without the newer members.
 */
#include "agent/PrintedJobStore.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "support/DecodingError.h"

namespace sendora {
namespace {

// The half second is exact in binary, so the timestamp can be compared as JSON text and with ==.
constexpr double kNow = 700000000.5;
constexpr double kWeek = 604800;
const QUrl kServer(QStringLiteral("https://a.example"));
// Differs from kServer by the trailing slash alone, so the two stand for the same site but are
// different texts.
const QUrl kOtherServer(QStringLiteral("https://a.example/"));

// GoogleTest builds a new fixture for each test, so each starts with its own empty temporary
// directory. The ledger subdirectory is not created here, which lets tests see whether the store
// makes it.
class PrintedJobStoreTest : public ::testing::Test {
 protected:
  QString directory() const { return temporary.filePath(QStringLiteral("ledger")); }
  QString file() const { return temporary.filePath(QStringLiteral("ledger/printed-jobs.json")); }

  // Writes in place and truncates what was there, so a second call normally keeps the inode; take
  // inode() after this call, not before. The content is flushed when the QFile goes out of scope.
  // A failed assertion leaves this helper but not the calling test.
  void writeFile(const QByteArray& content) const {
    QDir().mkpath(directory());
    QFile out(file());
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(content);
  }

  // A missing file and an empty one both give an empty array; use QFileInfo::exists where the
  // difference matters.
  QByteArray readFile() const {
    QFile in(file());
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
  }

  // Atomic replacement gives the ledger a new inode; an untouched file keeps its own.
  ino_t inode() const {
    // A failed stat gives 0, so two calls on a missing file compare equal.
    struct stat status {};
    return ::stat(QFile::encodeName(file()).constData(), &status) == 0 ? status.st_ino : 0;
  }

  // The job ids in the file, in file order.
  QList<qint64> idsInFile() const {
    // Content that is not a JSON array gives an empty list, since array() is then empty.
    QList<qint64> ids;
    for (const QJsonValue& value : QJsonDocument::fromJson(readFile()).array()) {
      ids.append(value.toObject().value(QStringLiteral("jobID")).toInteger());
    }
    return ids;
  }

  // Builds an entry without an ending or a CUPS id. QJsonObject orders its keys, so the text comes
  // out as jobID, server, submitted, timestamp whatever the order here.
  static QByteArray entry(qint64 jobId, double timestamp, const char* server = "https://a.example") {
    return QJsonDocument(
               QJsonObject{{"server", server}, {"jobID", jobId}, {"timestamp", timestamp}, {"submitted", true}})
        .toJson(QJsonDocument::Compact);
  }

  static QByteArray ledger(const QByteArrayList& entries) { return '[' + entries.join(',') + ']'; }

  QTemporaryDir temporary;
  double now = kNow;
  // Must stay below temporary, because members are initialised in declaration order and file()
  // needs the directory. The lambda captures the fixture and reads now when it is called, so
  // assigning now moves the store's clock.
  PrintedJobStore store{file(), [this] { return now; }};
};

TEST_F(PrintedJobStoreTest, MissingFileIsAnEmptyLedgerAndCreatesNothing) {
  EXPECT_FALSE(store.contains(7, kServer));
  EXPECT_FALSE(QFileInfo::exists(directory()));
}

TEST_F(PrintedJobStoreTest, FirstRecordCreatesTheDirectoryAndACompactFile) {
  store.record(7, kServer, false);
  // The comparison is byte for byte: compact form, sorted keys, and no member for an open ending
  // or an empty CUPS id.
  EXPECT_EQ(readFile(), R"([{"jobID":7,"server":"https://a.example","submitted":false,"timestamp":700000000.5}])");
  EXPECT_TRUE(store.contains(7, kServer));
  // Hidden names are listed too, so a temporary left over from the atomic write would show up
  // here.
  EXPECT_EQ(QDir(directory()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{"printed-jobs.json"});
}

TEST_F(PrintedJobStoreTest, KeepsJobIdsBeyondDoublePrecision) {
  // 2^53 + 1 is 9007199254740993, which a double rounds to 9007199254740992. An id passed through
  // a double would therefore match kLargeId - 1 and break the last check.
  constexpr qint64 kLargeId = (qint64{1} << 53) + 1;
  store.record(kLargeId, kServer, true);
  EXPECT_TRUE(store.contains(kLargeId, kServer));
  EXPECT_FALSE(store.contains(kLargeId - 1, kServer));
}

TEST_F(PrintedJobStoreTest, ReadingAnEmptyArrayDoesNotRewriteIt) {
  writeFile("[]");
  const ino_t before = inode();
  EXPECT_FALSE(store.contains(7, kServer));
  EXPECT_EQ(inode(), before);
  EXPECT_EQ(readFile(), "[]");
}

TEST_F(PrintedJobStoreTest, UndecodableFileFailsEveryCallAndStaysAsItWas) {
  // Each text breaks one rule: empty, not JSON, an object instead of an array, a non-object
  // element, a missing member, a fractional id, wrong types, a null server, and an id of 2^63, one
  // above the largest qint64.
  const QByteArrayList contents = {
      "",
      "not json",
      R"({"server":"https://a.example","jobID":7,"timestamp":1,"submitted":true})",
      "[1]",
      R"([{"server":"https://a.example","jobID":7,"timestamp":700000000}])",
      R"([{"server":"https://a.example","jobID":7.5,"timestamp":700000000,"submitted":true}])",
      R"([{"server":"https://a.example","jobID":"7","timestamp":700000000,"submitted":true}])",
      R"([{"server":"https://a.example","jobID":7,"timestamp":"now","submitted":true}])",
      R"([{"server":"https://a.example","jobID":7,"timestamp":700000000,"submitted":1}])",
      R"([{"server":null,"jobID":7,"timestamp":700000000,"submitted":true}])",
      R"([{"server":"https://a.example","jobID":9223372036854775808,"timestamp":700000000,"submitted":true}])",
  };
  for (const QByteArray& content : contents) {
    writeFile(content);
    const ino_t before = inode();
    EXPECT_THROW(store.contains(7, kServer), DecodingError) << content.constData();
    // A record that took undecodable content for an empty ledger would replace it and lose the
    // entries, so writing has to fail as reading does.
    EXPECT_THROW(store.record(8, kServer, true), DecodingError) << content.constData();
    EXPECT_EQ(readFile(), content);
    EXPECT_EQ(inode(), before);
  }
}

TEST_F(PrintedJobStoreTest, UnreadableFileFailsWithThePlatformError) {
  // Puts a directory at the ledger's own path. Reading it fails whatever the user's permissions,
  // so the test also holds when run as root.
  QDir().mkpath(file());
  try {
    store.contains(7, kServer);
    FAIL() << "reading a directory must fail";
  } catch (const std::filesystem::filesystem_error& error) {
    EXPECT_EQ(error.code(), std::errc::is_a_directory);
  }
  EXPECT_THROW(store.record(7, kServer, true), std::filesystem::filesystem_error);
  EXPECT_TRUE(QFileInfo(file()).isDir());
}

// A well-formed ledger just over the limit is refused as a file of any size
// would be, and left as it is.
TEST_F(PrintedJobStoreTest, FileLargerThanTheLimitFailsUnreadAndStaysAsItWas) {
  // Trailing spaces are valid JSON whitespace, so the size is the only reason left to refuse this
  // file.
  const QByteArray padded = ledger({entry(7, kNow)}) + QByteArray(PrintedJobStore::kLargestFile, ' ');
  writeFile(padded);
  try {
    store.contains(7, kServer);
    FAIL() << "an outsized ledger must not be read";
  } catch (const std::filesystem::filesystem_error& error) {
    EXPECT_EQ(error.code(), std::errc::file_too_large);
  }
  EXPECT_THROW(store.record(8, kServer, true), std::filesystem::filesystem_error);
  EXPECT_EQ(readFile(), padded);
}

// An origin of many thousand characters would make 500 entries outgrow the
// limit: the record that would is refused, and the ledger stays readable.
TEST_F(PrintedJobStoreTest, NeverWritesALedgerItWouldRefuseToRead) {
  // Each entry takes more than 20000 bytes, so 500 of them would need over 10 million.
  const QUrl longServer("https://a.example/" + QString(20000, u'p'));
  qint64 recorded = 0;
  try {
    // A throwing call skips the increment, so recorded counts the successes and recorded - 1 is
    // the last id accepted.
    for (; recorded < 500; ++recorded) store.record(recorded, longServer, true);
  } catch (const std::filesystem::filesystem_error& error) {
    EXPECT_EQ(error.code(), std::errc::file_too_large);
  }
  EXPECT_LT(recorded, 500);
  EXPECT_TRUE(store.contains(recorded - 1, longServer));
  EXPECT_LE(readFile().size(), PrintedJobStore::kLargestFile);
}

TEST_F(PrintedJobStoreTest, IgnoresUnknownMembers) {
  writeFile(R"([{"server":"https://a.example","jobID":7,"timestamp":700000000,"submitted":false,"note":"x"}])");
  EXPECT_TRUE(store.contains(7, kServer));
}

TEST_F(PrintedJobStoreTest, KeepsAnEntryExactlySevenDaysOldAndDropsAnOlderOne) {
  // Entry 1 is exactly 604800 seconds old and entry 2 a millisecond older, so the age limit itself
  // is still inside.
  writeFile(ledger({entry(1, kNow - kWeek), entry(2, kNow - kWeek - 0.001)}));
  EXPECT_TRUE(store.contains(1, kServer));
  // No record came before this, so it was the contains call that wrote the pruned ledger back.
  EXPECT_EQ(idsInFile(), QList<qint64>{1});
  EXPECT_FALSE(store.contains(2, kServer));
}

TEST_F(PrintedJobStoreTest, KeepsTheNewest500EntriesAndRewritesTheFile) {
  QByteArrayList entries;
  // Makes 501 entries, one too many. The id is also the age in seconds, so 500 is the oldest.
  for (qint64 jobId = 0; jobId <= 500; ++jobId) entries.append(entry(jobId, kNow - double(jobId)));
  // Shuffling makes sure the timestamp, not the place in the file, decides what is dropped. The
  // fixed seed repeats the same order on each run.
  std::shuffle(entries.begin(), entries.end(), std::mt19937(7));
  writeFile(ledger(entries));
  EXPECT_FALSE(store.contains(500, kServer));
  QList<qint64> expected;
  for (qint64 jobId = 0; jobId < 500; ++jobId) expected.append(jobId);
  EXPECT_EQ(idsInFile(), expected);
}

TEST_F(PrintedJobStoreTest, RecordOnAFullLedgerDropsTheOldest) {
  QByteArrayList entries;
  // Ages run from 1 to 500 seconds, so the new record at kNow is the newest. It makes 501 entries,
  // id 499 falls out and 498 becomes the last.
  for (qint64 jobId = 0; jobId < 500; ++jobId) entries.append(entry(jobId, kNow - 1 - double(jobId)));
  writeFile(ledger(entries));
  store.record(1000, kServer, false);
  const QList<qint64> ids = idsInFile();
  ASSERT_EQ(ids.size(), 500);
  EXPECT_EQ(ids.front(), 1000);
  EXPECT_EQ(ids.back(), 498);
}

TEST_F(PrintedJobStoreTest, SortsNewestFirstStablyWithoutRewritingForOrderAlone) {
  const QByteArray content =
      ledger({entry(1, kNow - 20), entry(2, kNow - 10), entry(3, kNow - 20), entry(4, kNow - 5)});
  writeFile(content);
  const ino_t before = inode();
  EXPECT_TRUE(store.contains(3, kServer));
  EXPECT_EQ(inode(), before);
  EXPECT_EQ(readFile(), content);
  store.record(5, kServer, true);
  // The ages are 0, 5, 10, 20 and 20 seconds; of the two equal ones, 1 stays ahead of 3 as in the
  // file.
  EXPECT_EQ(idsInFile(), (QList<qint64>{5, 4, 2, 1, 3}));
}

TEST_F(PrintedJobStoreTest, RecordingAJobAgainLeavesOneEntryAtTheFront) {
  store.record(7, kServer, false);
  now = kNow + 1;
  store.record(8, kServer, false);
  now = kNow + 2;
  store.record(7, kServer, true);
  const QJsonArray entries = QJsonDocument::fromJson(readFile()).array();
  ASSERT_EQ(entries.size(), 2);
  // The second record replaces the first as a whole: the timestamp is the later one and submitted
  // has gone from false to true.
  EXPECT_EQ(entries[0].toObject(),
            (QJsonObject{{"server", "https://a.example"}, {"jobID", 7}, {"timestamp", kNow + 2}, {"submitted", true}}));
  EXPECT_EQ(entries[1].toObject().value("jobID").toInteger(), 8);
}

TEST_F(PrintedJobStoreTest, TellsOriginTextsApart) {
  store.record(7, kServer, true);
  store.record(8, kOtherServer, false);
  store.record(7, kOtherServer, true);
  // The clock stands still, so the three timestamps are equal and the order comes from each new
  // record going in front. The first 7 belongs to kOtherServer, the last to kServer.
  EXPECT_EQ(idsInFile(), (QList<qint64>{7, 8, 7}));
  EXPECT_TRUE(store.contains(7, kServer));
  EXPECT_FALSE(store.contains(8, kServer));
  EXPECT_TRUE(store.contains(8, kOtherServer));
}

TEST_F(PrintedJobStoreTest, ForgettingDropsOnlyThatJobOfThatOrigin) {
  store.record(7, kServer, true);
  store.record(8, kServer, true);
  store.record(7, kOtherServer, true);
  store.forget(7, kServer);
  EXPECT_EQ(idsInFile(), (QList<qint64>{7, 8}));
  EXPECT_FALSE(store.contains(7, kServer));
  EXPECT_TRUE(store.contains(7, kOtherServer));
}

TEST_F(PrintedJobStoreTest, ForgettingAnUnknownJobWritesNothing) {
  store.forget(7, kServer);
  // Forgetting in a missing ledger must not even create the directory.
  EXPECT_FALSE(QFileInfo::exists(directory()));
  store.record(8, kServer, true);
  const ino_t before = inode();
  store.forget(7, kServer);
  EXPECT_EQ(inode(), before);
}

TEST_F(PrintedJobStoreTest, AnEntryInTheFutureStaysAndSortsFirst) {
  writeFile(ledger({entry(1, kNow - 10), entry(2, kNow + 3600)}));
  store.record(3, kServer, true);
  // The new entry goes in front although job 2 carries a later time: record sorts what it has
  // loaded, then puts its own entry first.
  EXPECT_EQ(idsInFile(), (QList<qint64>{3, 2, 1}));
  now = kNow + 1;
  EXPECT_TRUE(store.contains(2, kServer));
  store.record(4, kServer, true);
  // Loading sorts by offset from kNow, 2 at +3600, 3 at 0 and 1 at -10, and then 4 is put in
  // front.
  EXPECT_EQ(idsInFile(), (QList<qint64>{4, 2, 3, 1}));
}

TEST_F(PrintedJobStoreTest, FailedDirectoryCreationWritesNothing) {
  // A plain file takes the name of the directory, so the directory cannot be created.
  QFile blocker(temporary.filePath(QStringLiteral("ledger")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  EXPECT_THROW(store.record(7, kServer, true), std::filesystem::filesystem_error);
  EXPECT_EQ(blocker.size(), 0);
}

TEST_F(PrintedJobStoreTest, FailedWriteKeepsThePreviousFileAndRemovesTheTemporary) {
  QByteArrayList entries;
  for (qint64 jobId = 0; jobId < 20; ++jobId) entries.append(entry(jobId, kNow - 1 - double(jobId)));
  const QByteArray content = ledger(entries);
  writeFile(content);
  // A file-size limit below the new content makes the write fail half-way;
  // the signal it raises is ignored so that the write reports the error.
  const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
  // The limit holds for the whole process, so the old value is saved and put back before the
  // checks below. Only the soft limit is lowered, because an ordinary process could not raise the
  // hard one again.
  rlimit previousLimit{};
  ::getrlimit(RLIMIT_FSIZE, &previousLimit);
  // The old content just fits. With a 21st entry the new content is longer, so the write runs into
  // the limit.
  const rlimit smallLimit{rlim_t(content.size()), previousLimit.rlim_max};
  ::setrlimit(RLIMIT_FSIZE, &smallLimit);
  try {
    store.record(100, kServer, true);
    // Unlike FAIL, this does not return from the test, so the limit and the signal handler are
    // still restored.
    ADD_FAILURE() << "the write must fail";
  } catch (const std::filesystem::filesystem_error& error) {
    EXPECT_EQ(error.code(), std::errc::file_too_large);
  }
  ::setrlimit(RLIMIT_FSIZE, &previousLimit);
  ::signal(SIGXFSZ, previousHandler);
  EXPECT_EQ(readFile(), content);
  EXPECT_EQ(QDir(directory()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{"printed-jobs.json"});
}

// A writer killed half-way leaves its temporary file; the next write sweeps
// it once it is older than a minute, and touches nothing else.
TEST_F(PrintedJobStoreTest, WriteSweepsOnlyStaleTemporariesOfTheLedger) {
  writeFile("[]");
  // Creates an empty file and sets its modification time back, since the sweep judges age by that
  // time. The ledger must have been written first, because open does not create the directory.
  const auto plant = [&](const QString& name, qint64 secondsOld) {
    QFile planted(QDir(directory()).filePath(name));
    ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
    ASSERT_TRUE(
        planted.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-secondsOld), QFileDevice::FileModificationTime));
  };
  plant(".printed-jobs.json.Ab3dE9", 120);  // stale: swept
  plant(".printed-jobs.json.Zz0yX1", 5);    // a live writer's: kept
  plant(".printed-jobs.json.Ab3-E9", 120);  // not the pattern: kept
  plant(".printed-jobs.json.AB3DE", 120);   // five letters: kept
  plant(".other.json.Ab3dE9", 120);         // another file's: kept
  plant("printed-jobs.json.Ab3dE9", 120);   // no leading dot: kept
  store.record(1, kServer, true);
  QStringList left = QDir(directory()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  left.sort();
  // Sorting goes by character code: the dot comes before p, and a capital B before a small b.
  // Joining to one string makes a mismatch easy to read in the output.
  EXPECT_EQ(left.join(' ').toStdString(),
            ".other.json.Ab3dE9 .printed-jobs.json.AB3DE .printed-jobs.json.Ab3-E9 .printed-jobs.json.Zz0yX1 "
            "printed-jobs.json printed-jobs.json.Ab3dE9");
}

TEST(PrintedJobStore, DefaultLedgerLivesInTheUserDataDirectory) {
  EXPECT_EQ(PrintedJobStore::defaultFile(), QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                                                "/com.orvane.sendora.agent/printed-jobs.json");
}

TEST(PrintedJobStore, SystemClockCountsFrom2001) {
  // Milliseconds are divided down to seconds, and the tolerance of 5 covers the time between the
  // two clock readings.
  const double expected =
      QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).msecsTo(QDateTime::currentDateTimeUtc()) / 1000.0;
  EXPECT_NEAR(PrintedJobStore::systemNow(), expected, 5);
}

// A writer killed at any moment leaves either no ledger or a whole one.
TEST(PrintedJobStore, WriterKilledAtRandomMomentsLeavesAWholeLedger) {
  QTemporaryDir temporary;
  const QString file = temporary.filePath(QStringLiteral("ledger/printed-jobs.json"));
  // Seeded afresh on each run, so repeated runs try different moments. The file is shared by the
  // 20 rounds, so a later writer starts from whatever the last kill left.
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> microseconds(0, 5000);
  for (int round = 0; round < 20; ++round) {
    QProcess writer;
    writer.start(QStringLiteral(PRINTED_JOB_WRITER), {file});
    // Waiting for the writer's first output keeps its start-up time out of the random delay of 0
    // to 5 milliseconds.
    ASSERT_TRUE(writer.waitForReadyRead(30000)) << "round " << round;
    std::this_thread::sleep_for(std::chrono::microseconds(microseconds(random)));
    // A writer that had already exited would make the kill meaningless, so the round counts only
    // while it still runs.
    ASSERT_EQ(writer.state(), QProcess::Running) << "round " << round;
    writer.kill();
    ASSERT_TRUE(writer.waitForFinished(30000));
    PrintedJobStore reader(file);
    // The answer does not matter, only that reading does not throw; a missing ledger passes as
    // well as a whole one.
    EXPECT_NO_THROW(reader.contains(0, QUrl(QStringLiteral("https://print.example.com")))) << "round " << round;
  }
}

// A ledger as the previous version wrote it: its entries read as open and
// without a CUPS id, and a later write leaves them as that version reads them.
TEST_F(PrintedJobStoreTest, LedgerOfThePreviousVersionReadsAndStaysReadable) {
  QFile fixture(QStringLiteral(SENDORA_FIXTURES_DIR "/ledger/written-by-1.4.json"));
  ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
  // Works on a copy in the temporary directory, so the later write does not touch the fixture
  // file.
  writeFile(fixture.readAll());
  using Entry = PrintedJobStore::Entry;
  const Entry seven{kServer.toString(), 7, 699999900.25, true, PrintedJobStore::Ending::open, {}};
  const Entry eight{kServer.toString(), 8, 699999800.5, false, PrintedJobStore::Ending::open, {}};
  EXPECT_EQ(store.find(7, kServer), seven);
  EXPECT_EQ(store.find(8, kServer), eight);

  // Job 9 has no entry yet, so settle has to add one, stamped with the current clock and marked as
  // submitted.
  store.settle(9, kServer, PrintedJobStore::Ending::printed, "Office-12");
  const QJsonArray written = QJsonDocument::fromJson(readFile()).array();
  ASSERT_EQ(written.size(), 3);
  EXPECT_EQ(written.at(0).toObject(), (QJsonObject{{"server", "https://a.example"},
                                                   {"jobID", 9},
                                                   {"timestamp", kNow},
                                                   {"submitted", true},
                                                   {"ending", "printed"},
                                                   {"cupsJobID", "Office-12"}}));
  // entry() writes neither an ending nor a CUPS id, so equality shows that rewriting job 7 added
  // no members to it.
  EXPECT_EQ(written.at(1).toObject(), QJsonDocument::fromJson(entry(7, 699999900.25)).object());
}

TEST_F(PrintedJobStoreTest, EndingAndCupsIdAreKeptAndAWordOfALaterVersionBlocksTheJob) {
  using Ending = PrintedJobStore::Ending;
  store.record(7, kServer, true, "Office-3");
  EXPECT_EQ(store.find(7, kServer)->cupsJobID, "Office-3");
  EXPECT_EQ(store.find(7, kServer)->ending, Ending::open);
  store.settle(7, kServer, Ending::notKnown, "Office-3");
  EXPECT_EQ(store.find(7, kServer)->ending, Ending::notKnown);
  EXPECT_EQ(store.find(7, kServer)->cupsJobID, "Office-3");

  writeFile(
      R"([{"server":"https://a.example","jobID":7,"timestamp":700000000,"submitted":true,"ending":"reprinted"}])");
  // An ending word the store does not know is read as notKnown instead of failing, so the job
  // keeps its entry. The store also has to read the file afresh, as it was replaced behind its
  // back.
  EXPECT_EQ(store.find(7, kServer)->ending, Ending::notKnown);
  writeFile(R"([{"server":"https://a.example","jobID":7,"timestamp":700000000,"submitted":true,"ending":1}])");
  // The leniency covers unknown words only; an ending that is not a string makes the file
  // undecodable.
  EXPECT_THROW(store.find(7, kServer), DecodingError);
}

}  // namespace
}  // namespace sendora
