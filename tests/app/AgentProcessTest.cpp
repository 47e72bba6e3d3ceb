#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>

namespace sendora {
namespace {

constexpr int kWaitMs = 20000;

struct Result {
  int status = -1;
  QString output;
  QString errors;
};

// sendora-agent as a user starts it, with its own runtime folder so that it
// meets no other agent.
class AgentProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(runtime.isValid());
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    environment.insert("XDG_RUNTIME_DIR", runtime.path());
  }

  // The development service, for the agents that need one.
  void startService() {
    service.setProgram(SENDORA_DEVSERVER_EXECUTABLE);
    service.setArguments({"--port", "0", "--quiet"});
    service.start();
    ASSERT_TRUE(service.waitForReadyRead(kWaitMs));
    origin = QString::fromUtf8(service.readLine()).trimmed();
    environment.insert("SENDORA_BASE_URL", origin);
    environment.insert("XDG_CONFIG_HOME", runtime.filePath("config"));
    environment.insert("XDG_DATA_HOME", runtime.filePath("data"));
  }

  void approveLinks() {
    QProcess approve;
    approve.start(SENDORA_DEVSERVER_EXECUTABLE, {"approve", "--server", origin});
    ASSERT_TRUE(approve.waitForFinished(kWaitMs));
    ASSERT_EQ(approve.exitCode(), 0);
  }

  // Starts an agent and waits until it answers control commands.
  void startAgent(const QStringList& arguments) {
    agent.setProcessEnvironment(environment);
    agent.start(SENDORA_AGENT_EXECUTABLE, arguments);
    ASSERT_TRUE(agent.waitForStarted(kWaitMs));
    ASSERT_TRUE(waitUntil([this] { return run({"status"}).status == 0; }));
  }

  // The agent's next line of standard output.
  QString nextLine() {
    const QDeadlineTimer deadline(kWaitMs);
    while (!agent.canReadLine() && !deadline.hasExpired()) agent.waitForReadyRead(100);
    return QString::fromUtf8(agent.readLine()).chopped(1);
  }

  static bool waitUntil(const std::function<bool()>& done) {
    const QDeadlineTimer deadline(kWaitMs);
    while (!done()) {
      if (deadline.hasExpired()) return false;
      QThread::msleep(50);
    }
    return true;
  }

  // The agent's exit status once it has ended; -1 when it crashed or hung.
  int agentExit() {
    if (!agent.waitForFinished(kWaitMs)) return -1;
    return agent.exitStatus() == QProcess::NormalExit ? agent.exitCode() : -1;
  }

  QString socketFile() const { return runtime.filePath(QString("com.orvane.sendora.agent.%1.socket").arg(getuid())); }

  void TearDown() override {
    for (QProcess* process : {&agent, &service}) {
      if (process->state() == QProcess::NotRunning) continue;
      process->kill();
      process->waitForFinished(kWaitMs);
    }
  }

  Result run(const QStringList& arguments) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(SENDORA_AGENT_EXECUTABLE, arguments);
    process.waitForFinished(kWaitMs);
    return Result{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                  QString::fromUtf8(process.readAllStandardOutput()),
                  QString::fromUtf8(process.readAllStandardError())};
  }

  QTemporaryDir runtime;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  QProcess service;
  QString origin;
  QProcess agent;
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

TEST_F(AgentProcessTest, InvalidOriginStopsBeforeAnythingExists) {
  for (const char* origin : {"", "https://sendora.example/base", "http://sendora.example", "ftp://localhost"}) {
    environment.insert("SENDORA_BASE_URL", origin);
    for (const QStringList& mode : {QStringList{}, QStringList{"--headless"}}) {
      const Result result = run(mode);
      EXPECT_EQ(result.status, 2) << origin;
      EXPECT_EQ(result.errors, "Invalid SENDORA_BASE_URL: use an HTTPS origin or http://localhost:3873\n");
    }
  }
  EXPECT_TRUE(QDir(runtime.path()).isEmpty());
}

TEST_F(AgentProcessTest, InvalidNetworkLimitStopsBeforeAnythingExists) {
  environment.insert("SENDORA_IDLE_TIMEOUT_MS", "90000");
  const Result result = run({"--headless"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.errors, "Invalid SENDORA_IDLE_TIMEOUT_MS: use a whole number of milliseconds from 1 to 40000\n");
  EXPECT_TRUE(QDir(runtime.path()).isEmpty());
}

TEST_F(AgentProcessTest, WithoutADisplaySuggestsHeadless) {
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) environment.remove(variable);
  const Result result = run({});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.errors.contains("sendora-agent --headless")) << result.errors.toStdString();
  EXPECT_TRUE(QDir(runtime.path()).isEmpty());
}

TEST_F(AgentProcessTest, HelpAndVersion) {
  const Result help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.output.startsWith("Usage: sendora-agent")) << help.output.toStdString();
  const Result version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, QString("sendora-agent %1 (build %2)\n").arg(EXPECTED_VERSION_TEXT, EXPECTED_BUILD_TEXT));
  const Result wrong = run({"--bogus"});
  EXPECT_EQ(wrong.status, 2);
  EXPECT_TRUE(wrong.errors.startsWith("Usage: sendora-agent"));
}

TEST_F(AgentProcessTest, SecondStartShowsTheRunningAgentsWindowAndEnds) {
  startService();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  startAgent({});
  const Result second = run({});
  EXPECT_EQ(second.status, 0) << second.errors.toStdString();
  EXPECT_EQ(agent.state(), QProcess::Running);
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
  EXPECT_EQ(nextLine(), "Approve this Mac in your browser.");
  const QString approvalPage = nextLine();
  EXPECT_TRUE(approvalPage.startsWith(origin + "/link/")) << approvalPage.toStdString();
  approveLinks();
  const QString linked = nextLine();
  EXPECT_TRUE(linked.startsWith("Linked as ")) << linked.toStdString();
  EXPECT_EQ(nextLine(), "Linked ✓ — you can close this window. Sendora keeps running in the menu bar.");
  // A second agent of the same user does not start.
  const Result second = run({"--headless"});
  EXPECT_EQ(second.status, 1);
  EXPECT_TRUE(second.errors.contains("already running"));

  kill(static_cast<pid_t>(agent.processId()), SIGTERM);
  EXPECT_EQ(agentExit(), 0);
  EXPECT_FALSE(QFile::exists(socketFile()));
}

TEST_F(AgentProcessTest, AgentKilledOutrightCanBeStartedAgain) {
  startService();
  startAgent({"--headless"});
  agent.kill();
  agent.waitForFinished(kWaitMs);
  // Its lock and its socket are left behind; the next agent takes them over.
  startAgent({"--headless"});
  EXPECT_EQ(run({"quit"}).status, 0);
  EXPECT_EQ(agentExit(), 0);
}

TEST_F(AgentProcessTest, InterruptsRunTheTerminationFlowOnce) {
  startService();
  startAgent({"--headless"});
  const pid_t pid = static_cast<pid_t>(agent.processId());
  // The second interrupt arrives while the first is being handled: it must
  // not end the agent the default way.
  kill(pid, SIGINT);
  kill(pid, SIGINT);
  EXPECT_EQ(agentExit(), 0);
}

TEST_F(AgentProcessTest, ControlCommandsTalkToTheRunningAgent) {
  startService();
  startAgent({"--headless"});
  const Result link = run({"link"});
  EXPECT_EQ(link.status, 0) << link.errors.toStdString();
  EXPECT_TRUE(link.output.startsWith(origin + "/link/")) << link.output.toStdString();
  EXPECT_TRUE(run({"status"}).output.startsWith("Not linked\nApprove this Mac in your browser.\nPrinters\n"));

  approveLinks();
  ASSERT_TRUE(waitUntil([this] { return run({"status"}).output.startsWith("Linked as "); }));
  const Result json = run({"status", "--json"});
  EXPECT_EQ(json.status, 0);
  const QJsonObject status = QJsonDocument::fromJson(json.output.toUtf8()).object();
  EXPECT_TRUE(status.value("status").toString().startsWith("Linked as "));
  EXPECT_FALSE(status.value("deviceName").toString().isEmpty());
  EXPECT_FALSE(json.output.contains("token", Qt::CaseInsensitive));

  const Result again = run({"link"});
  EXPECT_EQ(again.status, 1);
  EXPECT_TRUE(again.errors.startsWith("This computer is already linked as ")) << again.errors.toStdString();

  const Result unlink = run({"unlink"});
  EXPECT_EQ(unlink.status, 0);
  EXPECT_EQ(unlink.output, "Unlinked locally. Remove this device in Sendora setup to revoke it on the server.\n");
  EXPECT_TRUE(run({"status"}).output.startsWith("Not linked\n"));

  EXPECT_EQ(run({"quit"}).status, 0);
  EXPECT_EQ(agentExit(), 0);
}

}  // namespace
}  // namespace sendora
