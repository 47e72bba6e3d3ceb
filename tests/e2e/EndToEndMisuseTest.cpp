// Settings, files and the control socket under misuse: what cannot be read
// shares nothing and is left as it is, nothing is lost to a concurrent edit,
// and nothing hangs the agent.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <functional>

#include "EndToEndFixture.h"
#include "harness/HeldLock.h"
#include "harness/ProcessProbe.h"

namespace sendora::e2e {
namespace {

using harness::AgentWorld;

constexpr auto kStoreVariable = "SENDORA_CREDENTIAL_STORE";
// Begins with a space because it is appended to a notice that already ends in a full stop.
constexpr auto kNothingShared =
    " No printer is shared, and no change of printers is saved, until the file is mended or moved away.";
// 2^40 bytes, or 1 TiB, against the 1 MiB the agent accepts. The file is sparse, so it has this
// length without taking the disk space.
constexpr qint64 kHuge = qint64(1) << 40;
// The squatted folder test expects this uid to be reported by the name "nobody".
constexpr uid_t kNobody = 65534;

// Starts neither service nor agent by itself: some tests need a file in place before the agent's
// first start, others need no agent at all.
class EndToEndMisuse : public EndToEndTest {
 public:
  // For the rows of tables, which arrange the world and name its files.
  using EndToEndTest::autostartEntry;
  using EndToEndTest::credentialsFile;
  using EndToEndTest::home;
  using EndToEndTest::settingsFile;

  // Replaces the whole file, creating its folder first since the agent may not have run yet. The
  // file is closed on return, so a command started next reads the full content. A failed assertion
  // only leaves this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
  void writeSettings(const QByteArray& content) const {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(settingsFile()).path()));
    QFile file(settingsFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
  }

 protected:
  // A missing file and one that is not a JSON object both give an empty object; use
  // settingsBytes() where that difference matters.
  QJsonObject settings() const {
    QFile file(settingsFile());
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
  }

  // The raw content, so that even a rewrite with the same meaning but other spacing is noticed.
  QByteArray settingsBytes() const {
    QFile file(settingsFile());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  // Removes what a row of a table put in the agent's way.
  static void remove(const QString& path) { ::unlink(QFile::encodeName(path).constData()); }
};

struct InTheWay {
  const char* name;
  // Functions and not plain values, because the paths belong to the running test's own home and
  // are unknown when the table is written.
  std::function<void(EndToEndMisuse&)> arrange;
  // The path that is checked after the run and then cleared for the next row.
  std::function<QString(const EndToEndMisuse&)> file;
  // What the agent says about it; empty where it only has to carry on.
  std::function<QString(const EndToEndMisuse&)> notice;
  // Has the row run with the credential store set to "file", so that the agent looks at the
  // credentials file.
  bool credentialsInFile = false;
};

QString settingsNotice(const EndToEndMisuse& test, const char* fault) {
  return "The settings file " + test.settingsFile() + " cannot be read: " + fault + "." + kNothingShared;
}

QString notPlain(const EndToEndMisuse& test) {
  return "Sendora does not use " + test.credentialsFile() + ": it is a symbolic link or not a file.";
}

// Each would have blocked the agent before it printed anything, kept it
// from answering and from ending, or had it read a file of any size whole.
TEST_F(EndToEndMisuse, FilesInTheAgentsWayAreRefusedWithTheirNoticeAndTheAgentStaysResponsive) {
  const InTheWay rows[] = {
      {"settings FIFO", [](EndToEndMisuse& t) { ASSERT_TRUE(AgentWorld::makeFifo(t.settingsFile())); },
       [](const EndToEndMisuse& t) { return t.settingsFile(); },
       [](const EndToEndMisuse& t) { return settingsNotice(t, "not a regular file"); }},
      {"huge settings file",
       [](EndToEndMisuse& t) { ASSERT_TRUE(AgentWorld::makeSparseFile(t.settingsFile(), kHuge)); },
       [](const EndToEndMisuse& t) { return t.settingsFile(); },
       [](const EndToEndMisuse& t) { return settingsNotice(t, "it is larger than 1 MiB"); }},
      {"credentials FIFO", [](EndToEndMisuse& t) { ASSERT_TRUE(AgentWorld::makeFifo(t.credentialsFile())); },
       [](const EndToEndMisuse& t) { return t.credentialsFile(); }, notPlain, true},
      {"huge credentials file",
       [](EndToEndMisuse& t) { ASSERT_TRUE(AgentWorld::makeSparseFile(t.credentialsFile(), kHuge)); },
       [](const EndToEndMisuse& t) { return t.credentialsFile(); },
       [](const EndToEndMisuse& t) {
         return "Sendora does not use " + t.credentialsFile() +
                ": it is larger than 1 MiB, far more than credentials "
                "take. Move it away, then link again.";
       },
       true},
      // Unlinking would leave the token under the other name.
      {"credentials file with a second name",
       [](EndToEndMisuse& t) {
         // Two bytes keep the file far below the size limit, so the second name is the one thing
         // left to refuse it for.
         ASSERT_TRUE(AgentWorld::makeSparseFile(t.credentialsFile(), 2));
         ASSERT_EQ(::link(QFile::encodeName(t.credentialsFile()).constData(),
                          QFile::encodeName(t.home() + "/kept.json").constData()),
                   0);
       },
       [](const EndToEndMisuse& t) { return t.credentialsFile(); },
       [](const EndToEndMisuse& t) {
         return "Sendora does not use " + t.credentialsFile() +
                ": other names (hard links) lead to it, which would keep its credentials after an unlink.";
       },
       true},
      // Looked at at every start once the user has switched open at login.
      {"autostart entry FIFO",
       [](EndToEndMisuse& t) {
         // Without this setting the agent would have no reason to look at the entry. The settings
         // file it creates is removed at the end of the row.
         t.writeSettings(R"({"loginItemRegistrationAttempted":true})");
         ASSERT_TRUE(AgentWorld::makeFifo(t.autostartEntry()));
       },
       [](const EndToEndMisuse& t) { return t.autostartEntry(); }, [](const EndToEndMisuse&) { return QString(); }},
  };
  // Applies to the agents of all rows, as nothing in the loop turns the bus on again.
  useSessionBus(false);
  for (const InTheWay& row : rows) {
    SCOPED_TRACE(row.name);
    // An assertion that fails inside a row's function only leaves that function; the wrapper
    // carries the failure on to the test.
    ASSERT_NO_FATAL_FAILURE(row.arrange(*this));
    if (row.credentialsInFile) {
      setAgentVariable(kStoreVariable, "file");
    } else {
      // Needed by the autostart row, which follows three rows that set the variable.
      removeAgentVariable(kStoreVariable);
    }
    ASSERT_NO_FATAL_FAILURE(startAgent());
    const QString notice = row.notice(*this);
    // The notice shows that the file was refused, the status that the agent still answers. The
    // autostart row has an empty notice, which any output contains, so there the status alone
    // decides.
    ASSERT_TRUE(waitUntil([&] { return agentOutput().contains(notice) && !agentStatus().isEmpty(); }))
        << agentOutput().toStdString();
    ASSERT_NO_FATAL_FAILURE(stopAgent(SIGTERM));
    // Fails if an empty regular file now stands at the path. A FIFO is not a regular file, and the
    // other rows made files of 2^40 or 2 bytes, so what a row arranged cannot trip it.
    EXPECT_FALSE(QFileInfo(row.file(*this)).isFile() && QFileInfo(row.file(*this)).size() == 0)
        << "the refused file was replaced";
    remove(row.file(*this));
    // Clears what the autostart row wrote. For the settings rows the file is already gone and the
    // second unlink changes nothing.
    remove(settingsFile());
  }
}

struct LedgerInTheWay {
  const char* name;
  std::function<bool(const QString& ledger)> arrange;
  const char* fault;
};

// Nothing of the ledger is read whole that its 500 entries could not fill:
// a file of hundreds of megabytes (a disk fault, a copy gone wrong) is
// refused unread, every time a job is offered.
TEST_F(EndToEndMisuse, LedgerInTheAgentsWayHoldsTheJobWithItsNoticeAndTheAgentStaysResponsive) {
  const LedgerInTheWay rows[] = {
      {"FIFO", AgentWorld::makeFifo, "not a regular file"},
      {"300 MB file", [](const QString& ledger) { return AgentWorld::makeSparseFile(ledger, 300'000'000); },
       "File too large"},
  };
  // Far above what the agent holds, far below the file.
  constexpr qint64 kMostKib = 200 * 1024;
  ASSERT_NO_FATAL_FAILURE(startService());
  ASSERT_NO_FATAL_FAILURE(startLinkedAgent());
  for (const LedgerInTheWay& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(row.arrange(ledgerFile()));
    submit(kOffice);
    const QString notice =
        "Jobs are waiting: the list of printed jobs " + ledgerFile() + " cannot be read (" + row.fault + ").";
    ASSERT_TRUE(waitUntil([&] { return agentOutput().contains(notice); })) << agentOutput().toStdString();
    EXPECT_FALSE(agentStatus().isEmpty());
    EXPECT_LT(harness::ProcessProbe::peakResidentKib(agentPid()), kMostKib);
    remove(ledgerFile());
  }
  ASSERT_NO_FATAL_FAILURE(stopAgent(SIGTERM));
}

// Another program of the user keeps the settings' lock (an editor's helper,
// a sync tool, a hung command): the change waits for it, and the agent
// answers, follows its jobs and draws meanwhile. Once the lock is free the
// change is written.
TEST_F(EndToEndMisuse, SettingsLockHeldByAnotherProgramHoldsOnlyTheChange) {
  constexpr std::chrono::seconds kAtOnce{1};
  constexpr int kProbes = 10;
  ASSERT_NO_FATAL_FAILURE(startService());
  ASSERT_NO_FATAL_FAILURE(startLinkedAgent());
  harness::HeldLock held(settingsFile() + ".lock");
  ASSERT_TRUE(held.isHeld());
  const auto unshare = holdConnections(1, R"({"command":"unshare","patterns":["SendoraOffice"]})"
                                          "\n");
  ASSERT_EQ(unshare->size(), 1);
  // A second and more of the agent's time, probed as a client would.
  int probes = 0;
  std::chrono::milliseconds slowest{0};
  ASSERT_TRUE(waitUntil([&] {
    slowest = std::max(slowest, statusAnswerTime().value_or(std::chrono::milliseconds::max()));
    return ++probes == kProbes;
  }));
  EXPECT_LT(slowest, kAtOnce);
  EXPECT_FALSE(QFile::exists(settingsFile()));
  held.release();
  ASSERT_TRUE(waitUntil([this] { return settings().value("unsharedPrinters") == QJsonArray{kOffice}; }))
      << settingsBytes().toStdString();
}

// What blocks a change may be the lock file beside the settings, which the
// user never sees: the command names it, and the settings file stays as it was.
TEST_F(EndToEndMisuse, UnusableSettingsLockIsNamedAndNothingChanges) {
  const QString lock = settingsFile() + ".lock";
  ASSERT_NO_FATAL_FAILURE(writeSettings(R"({"displayNamePrefix":"Lab: "})"));
  ASSERT_TRUE(QFile::link(home() + "/gone", lock));
  const auto refused = command({"unshare", kOffice});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.errors,
            "The settings lock file " + lock + " cannot be used (it is a symbolic link); nothing was changed.\n");
  EXPECT_EQ(settingsBytes(), R"({"displayNamePrefix":"Lab: "})");
  remove(lock);
}

struct UnreadableSettings {
  const char* name;
  QByteArray content;
  // %1 stands for the settings file's path; the test fills it in and appends kNothingShared.
  const char* notice;
};

class EndToEndUnreadableSettings : public EndToEndMisuse, public ::testing::WithParamInterface<UnreadableSettings> {};

// A slip in the file shares no queue it might have held back, and no
// command or agent writes over what the user wrote there.
TEST_P(EndToEndUnreadableSettings, ShareNoQueueSayWhyAndAreNeverWrittenOver) {
  ASSERT_NO_FATAL_FAILURE(writeSettings(GetParam().content));
  const QString notice = QString(GetParam().notice).arg(settingsFile()) + kNothingShared;

  // No agent runs yet, so the commands up to the start of the service read the settings file
  // themselves. Listing still succeeds, with the notice among the errors.
  const auto printers = command({"printers"});
  EXPECT_EQ(printers.status, 0) << printers.errors.toStdString();
  EXPECT_TRUE(printers.errors.contains(notice)) << printers.errors.toStdString();
  const QStringList lines = printers.output.split('\n', Qt::SkipEmptyParts);
  // Without a line to look at, the loop below would pass without having checked anything.
  ASSERT_FALSE(lines.isEmpty());
  for (const QString& line : lines) EXPECT_TRUE(line.endsWith("\"shared\":false}")) << line.toStdString();

  for (const char* change : {"share", "unshare"}) {
    const auto refused = command({change, kOffice});
    EXPECT_EQ(refused.status, 1) << change;
    EXPECT_TRUE(refused.errors.contains(notice)) << refused.errors.toStdString();
  }
  // From here the same file is met by a running agent, which must give the same notice and refuse
  // the same change.
  ASSERT_NO_FATAL_FAILURE(startService());
  ASSERT_NO_FATAL_FAILURE(startAgent());
  ASSERT_TRUE(waitUntil([&] { return agentOutput().contains(notice) && !agentStatus().isEmpty(); }))
      << agentOutput().toStdString();
  EXPECT_TRUE(command({"status"}).output.contains("\n  " + notice + "\n"));
  EXPECT_EQ(command({"unshare", kOffice}).status, 1);
  // Compared byte by byte after three refused changes and one agent start, so that even a
  // reformatted file would fail.
  EXPECT_EQ(settingsBytes(), GetParam().content);
}

// The first file is valid JSON, but its pattern is a text and not a list; ignoring it would share
// SendoraOffice, which the user meant to hold back. The second stops after its comma: the content
// is 38 bytes long, so byte 38 is the position just past its end.
INSTANTIATE_TEST_SUITE_P(
    Files, EndToEndUnreadableSettings,
    ::testing::Values(
        UnreadableSettings{"UnsharedText", R"({"unsharedPrinters":"SendoraOffice","displayNamePrefix":"Lab: "})",
                           "The setting \"unsharedPrinters\" in %1 is not a list of at most 256 printer "
                           "patterns given as texts."},
        UnreadableSettings{"NotJson", R"({"unsharedPrinters":["SendoraOffice"],)",
                           "The settings file %1 cannot be read: it is not JSON (unterminated object at byte 38)."}),
    [](const ::testing::TestParamInfo<UnreadableSettings>& info) { return std::string(info.param.name); });

struct Concurrent {
  const char* name;
  QList<QStringList> commands;
  // The two pattern lists expected once all commands have ended, in whatever order they ran.
  QJsonObject settings;
};

class EndToEndConcurrentChanges : public EndToEndMisuse, public ::testing::WithParamInterface<Concurrent> {};

Concurrent twelveUnshares() {
  Concurrent row{"TwelveUnshares", {}, {}};
  QJsonArray unshared;
  for (int index = 0; index < 12; ++index) {
    row.commands << QStringList{"unshare", QString("Lab-%1").arg(index)};
    unshared << QString("Lab-%1").arg(index);
  }
  // No command shares anything, yet "*" is expected: the first change writes the default of
  // sharing every printer out into the file.
  row.settings = QJsonObject{{"sharedPrinters", QJsonArray{"*"}}, {"unsharedPrinters", unshared}};
  return row;
}

// Mixes changes to both lists: 12 commands must leave 7 shared patterns, "*" and Desk-0 to Desk-5,
// and 6 unshared ones, Lab-0 to Lab-5. A stale copy written back by one kind of command would lose
// entries of the other.
Concurrent sharesAndUnshares() {
  Concurrent row{"SharesAndUnshares", {}, {}};
  QJsonArray shared{"*"};
  QJsonArray unshared;
  for (int index = 0; index < 6; ++index) {
    row.commands << QStringList{"unshare", QString("Lab-%1").arg(index)}
                 << QStringList{"share", QString("Desk-%1").arg(index)};
    unshared << QString("Lab-%1").arg(index);
    shared << QString("Desk-%1").arg(index);
  }
  row.settings = QJsonObject{{"sharedPrinters", shared}, {"unsharedPrinters", unshared}};
  return row;
}

// With no agent running, each command edits the file itself: none may
// write back a copy older than another's change.
TEST_P(EndToEndConcurrentChanges, KeepEveryChange) {
  for (const auto& result : commandsAtOnce(GetParam().commands))
    EXPECT_EQ(result.status, 0) << result.errors.toStdString();
  QJsonObject written = settings();
  for (const char* key : {"sharedPrinters", "unsharedPrinters"}) {
    QStringList patterns;
    for (const QJsonValue& pattern : written.value(key).toArray()) patterns << pattern.toString();
    QStringList expected;
    for (const QJsonValue& pattern : GetParam().settings.value(key).toArray()) expected << pattern.toString();
    // The order in the file depends on which command came first, so both sides are sorted. A lost
    // or doubled pattern still makes the lists differ.
    patterns.sort();
    expected.sort();
    EXPECT_EQ(patterns, expected) << key;
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, EndToEndConcurrentChanges, ::testing::Values(twelveUnshares(), sharesAndUnshares()),
                         [](const ::testing::TestParamInfo<Concurrent>& info) { return std::string(info.param.name); });

// All its connections taken, the agent is still running: a command must
// not edit the file behind its back, which its next write would undo.
TEST_F(EndToEndMisuse, BusyAgentIsToldApartFromNoneAndMergesWhatOthersWrote) {
  ASSERT_NO_FATAL_FAILURE(startService());
  // Linking hangs, and so does every link command waiting for its page.
  addFault(QJsonObject{{"kind", "delay"}, {"prefix", "/agent/link/start"}, {"seconds", 30}, {"count", 10}});
  // Not startLinkedAgent, which would wait for a link that the delay holds up.
  ASSERT_NO_FATAL_FAILURE(startAgent());
  // The control socket has to answer before its connections can be taken.
  ASSERT_TRUE(waitUntil([this] { return !agentStatus().isEmpty(); })) << agentOutput().toStdString();
  {
    // Each connection sends a link request that stays unanswered while the service delays, and so
    // remains occupied. They are released when `held` goes out of scope at the end of this block.
    const auto held = holdConnections(32, "{\"command\":\"link\"}\n");
    ASSERT_EQ(held->size(), 32);
    for (const QStringList& asked : {QStringList{"unshare", kOffice}, QStringList{"status"}}) {
      const auto busy = command(asked);
      EXPECT_EQ(busy.status, 1);
      EXPECT_EQ(busy.errors, "The agent is busy; try again.\n") << busy.errors.toStdString();
    }
    // Had the refused unshare taken the agent for absent, it would have edited the settings itself
    // and created this file.
    EXPECT_FALSE(QFile::exists(settingsFile()));
  }
  // The connections let go, the agent answers again.
  ASSERT_TRUE(waitUntil([this] { return !agentStatus().isEmpty(); })) << agentOutput().toStdString();
  // Written while the agent runs, so the agent's next change has to start from the file and not
  // from what it held in memory.
  ASSERT_NO_FATAL_FAILURE(writeSettings(R"({"unsharedPrinters":["Lab-*"],"displayNamePrefix":"Berlin: "})"));
  const auto unshare = command({"unshare", kOffice});
  EXPECT_EQ(unshare.status, 0) << unshare.errors.toStdString();
  // That opening would mean the command had changed the file by itself, and the merge by the agent
  // would go untested.
  EXPECT_FALSE(unshare.output.startsWith("No Sendora agent is running")) << unshare.output.toStdString();
  // "Lab-*" and the prefix come from the edit above, SendoraOffice is appended by the command, and
  // "*" is the default written out because the edit named no shared printers.
  EXPECT_EQ(settings(), (QJsonObject{{"sharedPrinters", QJsonArray{"*"}},
                                     {"unsharedPrinters", QJsonArray{"Lab-*", kOffice}},
                                     {"displayNamePrefix", "Berlin: "}}));
}

// Without XDG_RUNTIME_DIR the agent falls back to a folder in the shared
// temporary directory, which another user may have made first.
TEST_F(EndToEndMisuse, SquattedTemporaryFolderNamesItsOwnerAndTheWayOut) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const QString temporary = home() + "/tmp";
  // The folder's name ends in the user's id; the test goes on only as root, so it is
  // com.orvane.sendora.agent-0.
  const QString squatted = temporary + QString("/com.orvane.sendora.agent-%1").arg(geteuid());
  ASSERT_TRUE(QDir().mkpath(squatted));
  ASSERT_EQ(::chown(QFile::encodeName(squatted).constData(), kNobody, kNobody), 0);
  // Both variables matter: without XDG_RUNTIME_DIR the command falls back to the temporary
  // directory, and TMPDIR turns that to the test's own home and away from the machine's shared
  // one.
  removeAgentVariable("XDG_RUNTIME_DIR");
  setAgentVariable("TMPDIR", temporary);
  const auto status = command({"status"});
  EXPECT_EQ(status.status, 1);
  EXPECT_EQ(status.errors, "sendora-agent: the folder for the control socket (" + squatted +
                               ") belongs to another user, nobody. Set XDG_RUNTIME_DIR to a folder of your own, or log "
                               "in through a session that sets it.\n");
}

}  // namespace
}  // namespace sendora::e2e
