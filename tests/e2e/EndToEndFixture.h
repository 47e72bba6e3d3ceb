#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <functional>
#include <optional>
#include <string>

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

  // Starts the service; `arguments` come after the port and --quiet.
  void startService(const QStringList& arguments = {});
  // Set in the environment of the agent started next.
  void setAgentVariable(const QString& name, const QString& value) { environment_.insert(name, value); }
  void startAgent();
  // Starts the agent, approves its link and waits for its printers.
  void startLinkedAgent();
  // Ends the agent with `signal` and waits for it.
  void stopAgent(int signal);

  httplib::Result admin(const std::string& path, const std::string& body = {},
                        const std::string& type = "application/json") const;
  void addFault(const QJsonObject& fault) const;
  qint64 submit(const char* printer);
  void redeliver(qint64 jobId) const;
  QJsonObject state() const;
  QJsonObject job(qint64 jobId) const;
  // The job's reports as "state" or "state: message".
  QStringList reports(qint64 jobId) const;
  // Waits until `done` holds, reading the agent's output meanwhile.
  [[nodiscard]] bool waitUntil(const std::function<bool()>& done, int seconds = 60);
  // Waits until the job's last report is done or failed.
  [[nodiscard]] bool waitForEnd(qint64 jobId);
  // The documents under the test's folders.
  QStringList documentsLeft() const;
  // The pages the agent asked the desktop to open.
  QStringList openedPages() const;
  // Whether the Secret Service holds credentials for this test's service.
  bool storedCredentials() const;
  // The entries of the agent's printed-job ledger, as it last wrote them.
  QJsonArray ledger() const;
  // What `sendora-agent status --json` prints about the running agent.
  QJsonObject agentStatus() const;
  // The ids of the jobs CUPS still holds on `queue`.
  static QStringList heldCupsJobs(const char* queue);

  QString agentOutput() const { return output_; }
  std::string origin() const { return origin_; }
  pid_t agentPid() const { return agentPid_; }

 private:
  void readAgent();
  void expectNothingLeftBehind();
  // The agent's former children, handed to this process when it ended.
  QStringList orphansOfTheAgent() const;
  void collectOrphansOfTheAgent();
  void expectNoOrphanOfTheAgent() const;

  QTemporaryDir home_;
  QProcessEnvironment environment_;
  QProcess service_;
  QProcess agent_;
  std::string origin_;
  int port_ = 0;
  pid_t agentPid_ = 0;
  QString output_;
};

}  // namespace sendora::e2e
