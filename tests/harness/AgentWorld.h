#pragma once

#include <sys/types.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "devserver/AdminClient.h"
#include "harness/HeadlessKeyring.h"
#include "harness/SystemUnit.h"
#include "harness/TestAuthority.h"

namespace sendora::harness {

// The agent's world on this computer: a temporary home with private XDG
// folders (runtime, config, data, cache, state), a stand-in `xdg-open` that
// records the pages it is asked to open, the development service and the
// built agent as processes with that environment. Whatever still runs when
// the world goes is stopped and waited for, and the home is removed.
class AgentWorld {
 public:
  using Clock = std::chrono::steady_clock;

  // Generous: the agent built with the sanitizers starts and runs slowly.
  static constexpr std::chrono::milliseconds kPatience{60'000};
  static constexpr auto kAgentService = "com.orvane.sendora.agent";

  struct CommandResult {
    // The exit status; -1 when the command crashed or did not end in time.
    int status = -1;
    QString output;
    QString errors;
  };

  AgentWorld();
  ~AgentWorld();
  AgentWorld(const AgentWorld&) = delete;
  AgentWorld& operator=(const AgentWorld&) = delete;

  // Whether the home and its folders exist.
  bool isReady() const { return ready_; }
  QString home() const { return home_.path(); }
  // A folder of the home: "runtime", "config", "data", "cache", "state" or "bin";
  // "other-runtime" is a second private runtime folder, as another login of
  // the same user (su, an ssh session) would have.
  QString folder(const char* name) const { return home_.filePath(name); }
  // The environment the service, the agent and its commands start with.
  const QProcessEnvironment& environment() const { return environment_; }
  void setVariable(const QString& name, const QString& value) { environment_.insert(name, value); }
  void removeVariable(const QString& name) { environment_.remove(name); }
  // Whether the processes started next reach this process's session bus
  // (and its Secret Service); without, they are as on a server without a
  // desktop session.
  void useSessionBus(bool use);
  // The processes started next run as on a computer without a display whose
  // session has a keyring that only a prompt would open (see
  // HeadlessKeyring); false when it could not be started.
  bool useHeadlessKeyring(HeadlessKeyring::Collection collection);
  // That keyring; none before useHeadlessKeyring().
  const HeadlessKeyring* headlessKeyring() const { return keyring_.get(); }

  enum class Transport { http, https };
  // Starts sendora-devserver on a free port, quiet, counting job ids from 1
  // in a file of the home, with `arguments` after that, and points the
  // agent's SENDORA_BASE_URL at it. Over HTTPS the service serves a
  // certificate of the world's throwaway authority, made on first use and
  // kept for the world's life, and SSL_CERT_FILE names that authority.
  bool startService(const QStringList& arguments = {}, Transport transport = Transport::http);
  // Ends the service with SIGTERM; its exit status, -1 when it crashed or
  // had to be killed.
  int stopService();
  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>"; empty before
  // the service started.
  const std::string& origin() const { return origin_; }
  int servicePort() const { return port_; }
  pid_t servicePid() const { return servicePid_; }
  // The authority of the service's certificate; none before the service
  // first served HTTPS.
  const TestAuthority* authority() const { return authority_.get(); }
  // The service's typed admin API, trusting the world's authority.
  devserver::AdminClient admin() const;
  // The service's state; empty when it does not answer.
  QJsonObject state() const;
  // Approves every link waiting; how many there were.
  int approvePendingLinks() const;

  // From now on the agent runs as the system service of `unit` would: as its
  // account, in its folders under this home, with its environment (and the
  // service's origin), and its commands see that environment too. Needs root.
  bool becomeSystemService(const SystemUnit& unit);

  // The agent started next is started through `launcher` (a command line
  // that ends with the agent's own).
  void setLauncher(const QStringList& launcher) { launcher_ = launcher; }
  // Connects the agent's standard output and error as systemd connects a
  // service's to the journal: one stream, which JOURNAL_STREAM names.
  static QStringList journalLauncher();

  // Starts sendora-agent (headless unless told otherwise).
  bool startAgent(const QStringList& arguments = {"--headless"});
  bool agentRunning() const { return agent_.state() != QProcess::NotRunning; }
  pid_t agentPid() const { return agentPid_; }
  void signalAgent(int signal) const;
  // Waits for the agent to end; false when it did not in time.
  bool waitForAgentEnd(std::chrono::milliseconds limit = kPatience);
  // The agent's exit status once it has ended; -1 when it crashed or hung.
  int agentExit(std::chrono::milliseconds limit = kPatience);
  // Everything the agent printed so far, standard output and error.
  QString agentOutput();
  // The agent's next line of standard output not taken yet, without its line
  // end; empty when none came in time.
  QString nextAgentLine(std::chrono::milliseconds limit = kPatience);
  // Runs sendora-agent with `arguments` (a control command) in this world,
  // started through `launcher` (as another user, say) when one is given.
  CommandResult runAgent(const QStringList& arguments, const QStringList& launcher = {}) const;
  // Runs sendora-agent once with each of `commands`, all at the same time.
  QList<CommandResult> runAgentsAtOnce(const QList<QStringList>& commands) const;
  // What `sendora-agent status --json` prints about the running agent.
  QJsonObject agentStatus() const;

  // Connections to the agent's control socket, each of which has sent one
  // request line, held open until the object goes.
  class HeldConnections {
   public:
    explicit HeldConnections(QList<int> descriptors) : descriptors_(std::move(descriptors)) {}
    ~HeldConnections();
    HeldConnections(const HeldConnections&) = delete;
    HeldConnections& operator=(const HeldConnections&) = delete;
    qsizetype size() const { return descriptors_.size(); }

   private:
    QList<int> descriptors_;
  };
  // `count` connections that each sent `request`; fewer when the socket
  // took no more.
  std::unique_ptr<HeldConnections> holdConnections(int count, const QByteArray& request) const;
  // How long the running agent took to answer a status request on its
  // control socket, as a client that only waits sees it; none when no answer
  // came within `limit`.
  std::optional<std::chrono::milliseconds> statusAnswerTime(std::chrono::milliseconds limit = kPatience) const;

  // Waits until `done` holds, reading the agent's output meanwhile.
  [[nodiscard]] bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kPatience);

  // The pages the agent asked the desktop to open.
  QStringList openedPages() const;
  // The PDF documents anywhere under the home.
  QStringList documentsLeft() const;
  // The entries of the agent's printed-job ledger, as it last wrote them.
  QJsonArray ledger() const;
  // Whether the Secret Service holds credentials for this world's service.
  bool storedCredentials() const;
  // The agent's credentials file, where no Secret Service answers.
  QString credentialsFile() const;
  // Whether that file holds credentials for this world's service.
  bool credentialsInFile() const;
  // The control socket the agent listens on.
  QString socketFile() const;
  // The user's settings file, the printed-job ledger and the autostart entry.
  QString settingsFile() const;
  QString ledgerFile() const;
  QString autostartEntry() const;
  // Puts a FIFO at `path`, making its folder, or a file of `size` bytes
  // that takes no room on the disk; false when it could not.
  static bool makeFifo(const QString& path);
  static bool makeSparseFile(const QString& path, qint64 size);

  // From now on the processes this process's children leave behind come
  // here when their parent ends, where a test can see them.
  static bool adoptOrphans();
  // Children of this process other than the service and the agent: with
  // adoptOrphans(), what the agent left running when it ended.
  QList<pid_t> orphansOfTheAgent() const;
  // The ids of the jobs CUPS still holds on `queue`.
  static QStringList cupsJobsOn(const QString& queue);

 private:
  bool makeHome();
  // A connection to the agent's control socket that has sent `request`; -1
  // when none could be made.
  int sendToAgent(const QByteArray& request) const;
  void readAgent();
  static void stop(QProcess& process);
  // What a command started in this world did, once it ended (or was ended).
  static CommandResult finished(QProcess& process);

  QTemporaryDir home_;
  bool ready_ = false;
  std::unique_ptr<HeadlessKeyring> keyring_;
  std::unique_ptr<TestAuthority> authority_;
  QProcessEnvironment environment_;
  QProcess service_;
  QProcess agent_;
  // What the agent is started through; nothing for this process's user.
  QStringList launcher_;
  QString executable_;
  std::string origin_;
  int port_ = 0;
  pid_t servicePid_ = 0;
  pid_t agentPid_ = 0;
  QString output_;
  // Standard output not yet taken by nextAgentLine().
  QByteArray unreadLines_;
};

}  // namespace sendora::harness
