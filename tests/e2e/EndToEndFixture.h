#pragma once

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <functional>
#include <memory>
#include <string>

#include "harness/AgentWorld.h"

namespace sendora::e2e {

// One test's world: the development service and the agent binary running
// headless in folders of the test's own, printing on the test cupsd. After
// the test it checks what the agent must never leave behind.
class EndToEndTest : public ::testing::Test {
 protected:
  static constexpr auto kOffice = "SendoraOffice";
  static constexpr auto kPaused = "SendoraPaused";

  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  using Transport = harness::AgentWorld::Transport;
  // Starts the service; `arguments` come after the port and --quiet. Over
  // HTTPS the agent started next trusts the service's authority.
  void startService(const QStringList& arguments = {}, Transport transport = Transport::http);
  // Set in the environment of the agent started next.
  void setAgentVariable(const QString& name, const QString& value) { world_.setVariable(name, value); }
  void removeAgentVariable(const QString& name) { world_.removeVariable(name); }
  void startAgent(const QStringList& arguments = {"--headless"});
  // Starts the agent, approves its link and waits for its printers; a
  // desktop start is asked to link first.
  void startLinkedAgent(const QStringList& arguments = {"--headless"});
  // From now on the agent runs as the system service of `unit` (needs root).
  bool becomeSystemService(const harness::SystemUnit& unit) { return world_.becomeSystemService(unit); }
  // Runs sendora-agent with `arguments`, through `launcher` when one is given.
  harness::AgentWorld::CommandResult command(const QStringList& arguments, const QStringList& launcher = {}) const {
    return world_.runAgent(arguments, launcher);
  }
  // Ends the agent with `signal` and waits for it.
  void stopAgent(int signal);

  devserver::AdminClient admin() const { return world_.admin(); }
  void addFault(const QJsonObject& fault) const { admin().addFault(fault); }
  // A job of the test document, titled "Report" unless told otherwise.
  qint64 submit(const char* printer, const QString& title = {});
  void redeliver(qint64 jobId) const { admin().redeliver(jobId); }
  QJsonObject state() const { return world_.state(); }
  QJsonObject job(qint64 jobId) const;
  // The job's reports as "state" or "state: message".
  QStringList reports(qint64 jobId) const;
  // Waits until `done` holds, reading the agent's output meanwhile.
  [[nodiscard]] bool waitUntil(const std::function<bool()>& done, int seconds = 60) {
    return world_.waitUntil(done, std::chrono::seconds(seconds));
  }
  // Waits until the job's last report is done or failed.
  [[nodiscard]] bool waitForEnd(qint64 jobId);
  QStringList documentsLeft() const { return world_.documentsLeft(); }
  QStringList openedPages() const { return world_.openedPages(); }
  bool storedCredentials() const { return world_.storedCredentials(); }
  bool credentialsInFile() const { return world_.credentialsInFile(); }
  QString credentialsFile() const { return world_.credentialsFile(); }
  QString settingsFile() const { return world_.settingsFile(); }
  QString ledgerFile() const { return world_.ledgerFile(); }
  QString autostartEntry() const { return world_.autostartEntry(); }
  QList<harness::AgentWorld::CommandResult> commandsAtOnce(const QList<QStringList>& commands) const {
    return world_.runAgentsAtOnce(commands);
  }
  std::unique_ptr<harness::AgentWorld::HeldConnections> holdConnections(int count, const QByteArray& request) const {
    return world_.holdConnections(count, request);
  }
  // For the agent started next.
  void useSessionBus(bool use) { world_.useSessionBus(use); }
  // For the agent started next: no display, and a keyring only a prompt would open.
  bool useHeadlessKeyring(harness::HeadlessKeyring::Collection collection) {
    return world_.useHeadlessKeyring(collection);
  }
  const harness::HeadlessKeyring* headlessKeyring() const { return world_.headlessKeyring(); }
  QJsonArray ledger() const { return world_.ledger(); }
  QJsonObject agentStatus() const { return world_.agentStatus(); }
  std::optional<std::chrono::milliseconds> statusAnswerTime() const { return world_.statusAnswerTime(); }
  static QStringList heldCupsJobs(const char* queue) { return harness::AgentWorld::cupsJobsOn(queue); }

  // The names of the printers the service holds for the device.
  QStringList servicePrinters() const;
  QString agentOutput() { return world_.agentOutput(); }
  // The agent's exit status once it has ended by itself; -1 when it crashed or hung.
  int agentExit() { return world_.agentExit(); }
  QString home() const { return world_.home(); }
  std::string origin() const { return world_.origin(); }
  int servicePort() const { return world_.servicePort(); }
  pid_t agentPid() const { return world_.agentPid(); }

 private:
  void expectNothingLeftBehind();
  void collectOrphansOfTheAgent();
  void expectNoOrphanOfTheAgent() const;

  harness::AgentWorld world_;
};

}  // namespace sendora::e2e
