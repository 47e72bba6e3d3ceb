#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <csignal>

#include "harness/AgentWorld.h"
#include "harness/HeldLock.h"

namespace sendora {
namespace {

using Result = harness::AgentWorld::CommandResult;

constexpr std::chrono::milliseconds kWait{20000};

// sendora-agent as a user starts it, in a world of its own (its own runtime
// folder among them) so that it meets no other agent.
class AgentProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(world.isReady());
    runtime = world.folder("runtime");
  }

  // The development service, for the agents that need one.
  void startService() {
    ASSERT_TRUE(world.startService());
    origin = QString::fromStdString(world.origin());
  }

  void approveLinks() { ASSERT_GT(world.approvePendingLinks(), 0); }

  // Starts an agent and waits until it answers control commands.
  void startAgent(const QStringList& arguments) {
    ASSERT_TRUE(world.startAgent(arguments));
    ASSERT_TRUE(world.waitUntil([this] { return run({"status"}).status == 0; }, kWait));
  }

  // The agent's next line of standard output.
  QString nextLine() { return world.nextAgentLine(kWait); }

  bool waitUntil(const std::function<bool()>& done) { return world.waitUntil(done, kWait); }

  // The agent's exit status once it has ended; -1 when it crashed or hung.
  int agentExit() { return world.agentExit(kWait); }

  QString socketFile() const { return world.socketFile(); }

  Result run(const QStringList& arguments) const { return world.runAgent(arguments); }

  harness::AgentWorld world;
  QString runtime;
  QString origin;
};

TEST_F(AgentProcessTest, ControlCommandsWithoutAnAgentSaySoAndFail) {
  for (const QStringList& command : {QStringList{"status"}, QStringList{"status", "--json"}, QStringList{"link"},
                                     QStringList{"unlink"}, QStringList{"quit"}}) {
    const Result result = run(command);
    EXPECT_EQ(result.status, 1) << command.join(' ').toStdString();
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, "No Sendora agent is running.\n");
  }
}

TEST_F(AgentProcessTest, BadPrinterPatternsAreRefusedAndChangeNothing) {
  const struct {
    QString pattern;
    QString message;
  } cases[] = {
      {"Office/2", "A printer pattern cannot contain \"/\": Office/2\n"},
      {"Office\x1b[2J", "A printer pattern cannot contain control characters.\n"},
      {QString(201, u'a'), "A printer pattern can have at most 200 characters.\n"},
  };
  for (const auto& [pattern, message] : cases) {
    for (const char* command : {"share", "unshare"}) {
      const Result result = run({command, "Home", pattern});
      EXPECT_EQ(result.status, 1) << command;
      EXPECT_EQ(result.output, "");
      EXPECT_EQ(result.errors, message);
    }
  }
  // An empty pattern is a slip of the command line, not a pattern.
  for (const char* command : {"share", "unshare"}) {
    const Result result = run({command, "Home", ""});
    EXPECT_EQ(result.status, 2) << command;
    EXPECT_TRUE(result.errors.startsWith("An empty pattern matches no printer.\nUsage: ")) << command;
  }
  EXPECT_FALSE(QFile::exists(world.folder("config") + "/com.orvane.sendora.agent/defaults.json"));
}

// Every printer is shared at first: sharing one again, or a pattern, changes
// nothing, and the command says so, with or without the agent; once a
// printer is unshared, sharing it does change something.
TEST_F(AgentProcessTest, SharingWhatIsSharedAlreadySaysItChangesNothing) {
  const QString unchanged =
      "'Office' is shared already; this changes nothing.\n'Lab-*' is shared already; this changes nothing.\n";
  for (const bool withAgent : {false, true}) {
    if (withAgent) {
      startService();
      startAgent({"--headless"});
    }
    const Result again = run({"share", "Office", "Lab-*"});
    EXPECT_EQ(again.status, 0) << again.errors.toStdString();
    EXPECT_TRUE(again.output.contains(unchanged)) << again.output.toStdString();
    EXPECT_EQ(run({"unshare", "Office"}).status, 0);
    const Result changed = run({"share", "Office"});
    EXPECT_EQ(changed.status, 0) << changed.errors.toStdString();
    EXPECT_FALSE(changed.output.contains("this changes nothing")) << changed.output.toStdString();
  }
}

// A command without its pattern says what is missing.
TEST_F(AgentProcessTest, SharingWithoutAPatternSaysWhatIsMissing) {
  for (const char* command : {"share", "unshare"}) {
    const Result result = run({command});
    EXPECT_EQ(result.status, 2) << command;
    EXPECT_TRUE(result.errors.startsWith(
        QString("%1 needs one pattern or more, such as: sendora-agent %1 'Office-*'\nUsage: ").arg(command)))
        << result.errors.toStdString();
  }
}

TEST_F(AgentProcessTest, InvalidOriginStopsBeforeAnythingExists) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "'': it is empty"},
      {"https://sendora.example/base", "'https://sendora.example/base': it has a path, a query or a fragment"},
      {"http://sendora.example", "'http://sendora.example': plain HTTP is only for a service on this computer"},
      {"ftp://localhost", "'ftp://localhost': its scheme is not https"},
      {"sendora.example", "'sendora.example': it is not an origin such as https://print.example.com"},
      // The password is not repeated.
      {"https://ana:secret@sendora.example", "'https://ana@sendora.example': it holds a user name or password"},
  };
  for (const auto& [origin, refusal] : cases) {
    world.setVariable("SENDORA_BASE_URL", origin);
    for (const QStringList& mode : {QStringList{}, QStringList{"--headless"}}) {
      const Result result = run(mode);
      EXPECT_EQ(result.status, 2) << origin;
      EXPECT_EQ(result.errors,
                QString("Invalid SENDORA_BASE_URL %1; use an HTTPS origin or http://localhost:3873\n").arg(refusal));
    }
  }
  EXPECT_TRUE(QDir(runtime).isEmpty());
}

TEST_F(AgentProcessTest, InvalidNetworkLimitStopsBeforeAnythingExists) {
  world.setVariable("SENDORA_IDLE_TIMEOUT_MS", "90000");
  const Result result = run({"--headless"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.errors, "Invalid SENDORA_IDLE_TIMEOUT_MS: use a whole number of milliseconds from 1 to 40000\n");
  EXPECT_TRUE(QDir(runtime).isEmpty());
}

TEST_F(AgentProcessTest, InvalidCredentialStoreStopsBeforeAnythingExists) {
  for (const char* store : {"", "keychain", "File"}) {
    world.setVariable("SENDORA_CREDENTIAL_STORE", store);
    const Result result = run({"--headless"});
    EXPECT_EQ(result.status, 2) << store;
    EXPECT_EQ(result.errors, "Invalid SENDORA_CREDENTIAL_STORE: use secret-service or file\n");
  }
  EXPECT_TRUE(QDir(runtime).isEmpty());
}

TEST_F(AgentProcessTest, WithoutADisplaySuggestsHeadless) {
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) world.removeVariable(variable);
  const Result result = run({});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.errors.contains("sendora-agent --headless")) << result.errors.toStdString();
  EXPECT_TRUE(QDir(runtime).isEmpty());
}

TEST_F(AgentProcessTest, HelpAndVersion) {
  const Result help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.output.startsWith("Usage: sendora-agent")) << help.output.toStdString();
  const Result version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, QString("sendora-agent %1 (build %2)\n").arg(EXPECTED_VERSION_TEXT, EXPECTED_BUILD_TEXT));
  EXPECT_EQ(run({"-h"}).output, help.output);
  const Result wrong = run({"--headless", "--bogus"});
  EXPECT_EQ(wrong.status, 2);
  EXPECT_TRUE(wrong.errors.startsWith("Usage: sendora-agent"));
  // An unknown command is named first; then the forms, short, and where to read more.
  const Result unknown = run({"frobnicate"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.errors,
            "Unknown command 'frobnicate'.\n"
            "Usage: sendora-agent [--headless | --help | --version | COMMAND]\n"
            "       sendora-agent --system [--headless | COMMAND]\n"
            "Run 'sendora-agent --help' for every mode and command.\n");
}

TEST_F(AgentProcessTest, SecondStartShowsTheRunningAgentsWindowAndEnds) {
  startService();
  world.setVariable("QT_QPA_PLATFORM", "offscreen");
  startAgent({});
  const Result second = run({});
  EXPECT_EQ(second.status, 0) << second.errors.toStdString();
  EXPECT_TRUE(world.agentRunning());
  const Result quit = run({"quit"});
  EXPECT_EQ(quit.status, 0) << quit.errors.toStdString();
  // quit returns once the agent has ended, which takes its socket with it.
  EXPECT_FALSE(QFile::exists(socketFile()));
  EXPECT_EQ(agentExit(), 0);
  EXPECT_EQ(run({"status"}).status, 1);
}

TEST_F(AgentProcessTest, HeadlessLinksAfterApprovalPrintsItsNoticesAndEndsOnSigterm) {
  startService();
  startAgent({"--headless"});
  EXPECT_EQ(nextLine(), "Not linked");
  EXPECT_EQ(nextLine(), "Approve this computer in your browser.");
  const QString approvalPage = nextLine();
  EXPECT_TRUE(approvalPage.startsWith(origin + "/link/")) << approvalPage.toStdString();
  approveLinks();
  const QString linked = nextLine();
  EXPECT_TRUE(linked.startsWith("Linked as ")) << linked.toStdString();
  EXPECT_EQ(nextLine(), "Linked ✓ — Sendora keeps running.");
  // A second agent of the same user does not start.
  const Result second = run({"--headless"});
  EXPECT_EQ(second.status, 1);
  EXPECT_TRUE(second.errors.contains("already running"));

  world.signalAgent(SIGTERM);
  EXPECT_EQ(agentExit(), 0);
  EXPECT_FALSE(QFile::exists(socketFile()));
}

// The units do not restart after a refused setting (exit status 2); the journal says so, as an error.
TEST_F(AgentProcessTest, RefusedSettingUnderSystemdSaysItIsNotRestarted) {
  world.setLauncher(harness::AgentWorld::journalLauncher());
  world.setVariable("SENDORA_BASE_URL", "ftp://localhost");
  ASSERT_TRUE(world.startAgent({"--headless"}));
  EXPECT_EQ(nextLine(),
            "<3>Invalid SENDORA_BASE_URL 'ftp://localhost': its scheme is not https; use an HTTPS origin or "
            "http://localhost:3873");
  EXPECT_EQ(nextLine(), "<3>sendora-agent: not restarted until this is corrected; then start the service again.");
  EXPECT_EQ(agentExit(), 2);
}

// Under systemd the journal reads each line's priority from its start.
TEST_F(AgentProcessTest, HeadlessLinesToTheJournalCarryTheirPriority) {
  world.setLauncher(harness::AgentWorld::journalLauncher());
  world.setVariable("SENDORA_BASE_URL", "http://127.0.0.1:9");
  // Standard error's lines are warnings.
  world.setVariable("SENDORA_IDLE_TIMEOUT_MS", "20000");
  ASSERT_TRUE(world.startAgent({"--headless"}));
  EXPECT_TRUE(nextLine().startsWith("<4>sendora-agent: "));
  // The first line says which agent runs, for which service, keeping its credentials where.
  const QString started = nextLine();
  EXPECT_TRUE(started.startsWith("<6>sendora-agent ")) << started.toStdString();
  EXPECT_TRUE(started.endsWith(" for http://127.0.0.1:9; credentials: Secret Service")) << started.toStdString();
  EXPECT_TRUE(started.contains(" (build ")) << started.toStdString();
  EXPECT_EQ(nextLine(), "<6>Not linked");
  EXPECT_EQ(nextLine(), "<6>Approve this computer in your browser.");
  // Nothing listens there: linking is retried, and that is trouble.
  EXPECT_EQ(nextLine(), "<4>Offline — retrying link request");
  world.signalAgent(SIGTERM);
  EXPECT_EQ(agentExit(), 0);
}

// A second agent of the same user, started with another runtime folder
// (su, sudo -u, an ssh session), cannot see the first one's socket: the lock
// beside the ledger keeps it from printing the same jobs.
TEST_F(AgentProcessTest, SecondAgentOfTheSameLedgerEndsNamingTheRunningOne) {
  startService();
  startAgent({"--headless"});
  world.setVariable("XDG_RUNTIME_DIR", world.folder("other-runtime"));
  for (const QStringList& start : {QStringList{"--headless"}, QStringList{}}) {
    world.setVariable("QT_QPA_PLATFORM", "offscreen");
    const Result second = run(start);
    EXPECT_EQ(second.status, 1) << start.join(' ').toStdString();
    EXPECT_TRUE(second.errors.contains(QString("already running (process %1)").arg(world.agentPid())))
        << second.errors.toStdString();
  }
  // Control commands still find the running agent through its own runtime folder.
  world.setVariable("XDG_RUNTIME_DIR", runtime);
  EXPECT_EQ(run({"status"}).status, 0);
  EXPECT_EQ(run({"quit"}).status, 0);
  EXPECT_EQ(agentExit(), 0);
}

// The lock beside the ledger held by another program of the user (a sync
// tool, a hung command) is no second agent: the refusal names that program,
// not the agent whose process id its last run left in the file.
TEST_F(AgentProcessTest, LedgerLockHeldByAnotherProgramNamesThatProgram) {
  startService();
  startAgent({"--headless"});
  const pid_t ended = world.agentPid();
  EXPECT_EQ(run({"quit"}).status, 0);
  EXPECT_EQ(agentExit(), 0);
  const QString lock = QFileInfo(world.ledgerFile()).dir().filePath("agent.lock");
  const harness::HeldLock held(lock);
  ASSERT_TRUE(held.isHeld());
  const Result second = run({"--headless"});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.errors, QString("sendora-agent: %1 is held by another program, lock-holder (process %2); end it, "
                                   "then start the agent again.\n")
                               .arg(lock)
                               .arg(held.pid()));
  EXPECT_FALSE(second.errors.contains(QString::number(ended)));
}

// The kernel names the process that took a lock, which may have handed it
// over (to a child) and let go of it since: only a process that is alive and
// still has the lock file open is named. And an agent is said to run with
// another runtime folder only when it does.
TEST_F(AgentProcessTest, LedgerLockRefusalNamesOnlyTheRealHolderAndItsRealFolder) {
  const QString lock = QFileInfo(world.ledgerFile()).dir().filePath("agent.lock");
  {
    const harness::HeldLock handed(lock, {.name = "sendora-agent", .handsOver = true, .environment = {}});
    ASSERT_TRUE(handed.isHeld());
    const Result second = run({"--headless"});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.errors,
              QString("sendora-agent: %1 is held by another process; end it, then start the agent again.\n").arg(lock));
  }
  const harness::HeldLock sameFolder(lock,
                                     {.name = "sendora-agent", .handsOver = false, .environment = world.environment()});
  ASSERT_TRUE(sameFolder.isHeld());
  const Result second = run({"--headless"});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.errors,
            QString("sendora-agent: another Sendora agent of this user is already running (process %1).\n")
                .arg(sameFolder.pid()));
}

TEST_F(AgentProcessTest, AgentKilledOutrightCanBeStartedAgain) {
  startService();
  startAgent({"--headless"});
  world.signalAgent(SIGKILL);
  ASSERT_TRUE(world.waitForAgentEnd(kWait));
  // Its lock and its socket are left behind; the next agent takes them over.
  startAgent({"--headless"});
  EXPECT_EQ(run({"quit"}).status, 0);
  EXPECT_EQ(agentExit(), 0);
}

TEST_F(AgentProcessTest, InterruptsEndTheAgentThroughItsOwnFlow) {
  startService();
  startAgent({"--headless"});
  // The second interrupt arrives while the first is being handled, or with
  // it: a second request ends the agent at once with status 1, one that came
  // with the first changes nothing. Either way the agent's own flow ends it,
  // never the default way.
  world.signalAgent(SIGINT);
  world.signalAgent(SIGINT);
  const int status = agentExit();
  EXPECT_TRUE(status == 0 || status == 1) << status;
}

TEST_F(AgentProcessTest, ControlCommandsTalkToTheRunningAgent) {
  startService();
  startAgent({"--headless"});
  const Result link = run({"link"});
  EXPECT_EQ(link.status, 0) << link.errors.toStdString();
  EXPECT_TRUE(link.output.startsWith(origin + "/link/")) << link.output.toStdString();
  // While linking, status shows where to approve.
  const QString linkingStatus = run({"status"}).output;
  EXPECT_TRUE(linkingStatus.startsWith("Not linked\nApprove this computer in your browser.\nApproval page: " +
                                       link.output + "Service: " + origin + "\n"))
      << linkingStatus.toStdString();

  approveLinks();
  ASSERT_TRUE(waitUntil([this] { return run({"status"}).output.startsWith("Linked as "); }));
  const Result json = run({"status", "--json"});
  EXPECT_EQ(json.status, 0);
  const QJsonObject status = QJsonDocument::fromJson(json.output.toUtf8()).object();
  EXPECT_TRUE(status.value("status").toString().startsWith("Linked as "));
  EXPECT_FALSE(status.value("deviceName").toString().isEmpty());
  EXPECT_EQ(status.value("origin").toString(), origin);
  EXPECT_EQ(status.value("loops").toArray().size(), 3);
  EXPECT_FALSE(json.output.contains("token", Qt::CaseInsensitive));

  const Result again = run({"link"});
  EXPECT_EQ(again.status, 1);
  EXPECT_TRUE(again.errors.startsWith("This computer is already linked as ")) << again.errors.toStdString();

  const Result unlink = run({"unlink"});
  EXPECT_EQ(unlink.status, 0);
  EXPECT_EQ(unlink.output, "Unlinked locally. Remove this device in Sendora setup to revoke it on the server.\n");
  EXPECT_TRUE(run({"status"}).output.startsWith("Not linked\n"));

  const Result quit = run({"quit"});
  EXPECT_EQ(quit.status, 0);
  EXPECT_EQ(quit.output, "The Sendora agent has ended.\n");
  EXPECT_EQ(agentExit(), 0);
}

}  // namespace
}  // namespace sendora
