/*
 * Builds a throwaway home, then runs the development service and the agent as child processes and
 * watches them from outside. Most of what a test sets up ends in one shared environment, which is
 * read when an agent or command starts, so changes reach only the processes started afterwards.
 * Starting the service records its origin, which the agent, the admin client and the credential
 * checks then use. Agent output moves from the process's pipes into two buffers whenever a method
 * reads it, and the waiting methods keep doing so. Short commands run as separate processes, while
 * the socket methods speak to the agent directly.
 */
#include "harness/AgentWorld.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QThread>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "harness/ProcessProbe.h"
#include "support/PosixFile.h"

namespace sendora::harness {
namespace {

constexpr auto kFolders = {"runtime", "other-runtime", "config", "data", "cache", "state", "bin"};
constexpr auto kOpener = "xdg-open";
// Writes each page it is asked to open as one line next to itself.
constexpr auto kStandInOpener = "#!/bin/sh\nprintf '%s\\n' \"$1\" >>\"$(dirname \"$0\")/opened\"\n";
constexpr auto kOpenedPages = "bin/opened";
constexpr auto kLedger = "/printed-jobs.json";
constexpr auto kCredentialsFile = "/credentials.json";
constexpr auto kSettingsFile = "/defaults.json";
constexpr auto kAutostartEntry = "/autostart/com.orvane.sendora.agent.desktop";
constexpr auto kSessionBusVariable = "DBUS_SESSION_BUS_ADDRESS";
// The longest single wait before a condition is looked at again, not a limit on the whole wait.
constexpr int kPollMs = 100;
constexpr auto kStatusRequest = "{\"command\":\"status\"}\n";
constexpr auto kLeakOptions = "LSAN_OPTIONS";
// Applies to each step of ending a process. stop() may take two such waits, 20 s, and
// stopService() one more before it, 30 s in all.
constexpr int kStopMs = 10'000;
constexpr auto kProxyVariables = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                  "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
constexpr auto kAuthorityVariables = {"SSL_CERT_FILE", "SSL_CERT_DIR"};
constexpr auto kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

int milliseconds(std::chrono::milliseconds limit) { return static_cast<int>(limit.count()); }

// The agent with `arguments`, started through `launcher` when one is given.
std::pair<QString, QStringList> launched(const QString& executable, const QStringList& launcher,
                                         const QStringList& arguments) {
  if (launcher.isEmpty()) return {executable, arguments};
  // With launcher {"sh", "-c", script} and arguments {"--headless"} this gives the program sh with
  // -c, script, the executable and --headless.
  return {launcher.first(), launcher.mid(1) + QStringList{executable} + arguments};
}

// `file` copied into `folder`, where other accounts can read it whatever the
// folders above the build tree let them; empty when it could not be.
QString copiedForOthers(const QString& file, const QString& folder) {
  const QString copy = QDir(folder).filePath(QFileInfo(file).fileName());
  // QFile::copy() does not overwrite, so a file of the same name already in the folder also gives
  // an empty result.
  return QFile::copy(file, copy) ? copy : QString();
}

// The sanitizers' suppressions, when named, as a copy in `folder`.
QString withSuppressionsIn(QString options, const QString& folder) {
  // The path runs up to the next colon, which separates options:
  // "suppressions=/src/leaks.supp:max_leaks=5" captures "/src/leaks.supp", and only that part is
  // exchanged for the copy's path.
  static const QRegularExpression kSuppressions("suppressions=([^:]+)");
  const QRegularExpressionMatch named = kSuppressions.match(options);
  if (named.hasMatch()) options.replace(named.captured(1), copiedForOthers(named.captured(1), folder));
  return options;
}

// The agent's files are its user's alone, in folders of the user's alone:
// what is in its way looks just as the agent's own would.
bool makePrivateFolderFor(const QString& path) {
  const QString folder = QFileInfo(path).absolutePath();
  // Only the last folder is narrowed to its owner; folders that mkpath() makes above it keep their
  // default permissions.
  return QDir().mkpath(folder) && QFile::setPermissions(folder, kOwnerOnly);
}

}  // namespace

AgentWorld::AgentWorld()
    : environment_(QProcessEnvironment::systemEnvironment()), executable_(SENDORA_AGENT_EXECUTABLE) {
  // A constructor has no result to return, so a failure shows only in isReady(), which a test must
  // check first.
  ready_ = makeHome();
}

// The agent goes first, so that its service is still there while it ends. Both are finished before
// the members go, and home_, declared first, is removed last, when neither process can write to it
// any more.
AgentWorld::~AgentWorld() {
  stop(agent_);
  stop(service_);
}

bool AgentWorld::makeHome() {
  if (!home_.isValid()) return false;
  for (const char* name : kFolders) {
    if (!QDir(home_.path()).mkdir(name)) return false;
  }
  // The runtime folder must be the user's alone, or the agent refuses it.
  QFile::setPermissions(folder("runtime"), kOwnerOnly);
  QFile::setPermissions(folder("other-runtime"), kOwnerOnly);
  QFile opener(folder("bin") + "/" + kOpener);
  if (!opener.open(QIODevice::WriteOnly) || opener.write(kStandInOpener) < 0) return false;
  // Closing flushes the buffered script, so the whole of it is on disk before anything runs it.
  opener.close();
  opener.setPermissions(kOwnerOnly);
  // The agent goes through a proxy only where a test sets one, and trusts
  // other authorities than the system's only where a test names them.
  for (const char* variable : kProxyVariables) environment_.remove(variable);
  for (const char* variable : kAuthorityVariables) environment_.remove(variable);
  environment_.insert("HOME", home_.path());
  environment_.insert("PATH", folder("bin") + ":" + environment_.value("PATH"));
  environment_.insert("XDG_RUNTIME_DIR", folder("runtime"));
  environment_.insert("XDG_CONFIG_HOME", folder("config"));
  environment_.insert("XDG_DATA_HOME", folder("data"));
  environment_.insert("XDG_CACHE_HOME", folder("cache"));
  environment_.insert("XDG_STATE_HOME", folder("state"));
  return true;
}

void AgentWorld::useSessionBus(bool use) {
  // Read afresh from this process and not from environment_, so that a call with true can bring
  // back what a call with false removed. Without a bus here, true removes the variable as well.
  const QProcessEnvironment own = QProcessEnvironment::systemEnvironment();
  if (use && own.contains(kSessionBusVariable)) {
    environment_.insert(kSessionBusVariable, own.value(kSessionBusVariable));
  } else {
    environment_.remove(kSessionBusVariable);
  }
}

bool AgentWorld::useHeadlessKeyring(HeadlessKeyring::Collection collection) {
  keyring_ = std::make_unique<HeadlessKeyring>(collection);
  // On failure environment_ stays as it was, but keyring_ is already set, so headlessKeyring() is
  // then not null.
  if (!keyring_->isReady()) return false;
  environment_ = keyring_->environmentFor(environment_);
  return true;
}

bool AgentWorld::startService(const QStringList& arguments, Transport transport) {
  service_.setProgram(SENDORA_DEVSERVER_EXECUTABLE);
  // Job ids counted in the home: a fresh world's first job is job 1.
  QStringList options{"--port", "0", "--quiet", "--job-ids", home_.filePath("job-ids")};
  if (transport == Transport::https) {
    // Made once and reused, so a service restarted over HTTPS keeps the authority that a running
    // agent was told to trust.
    if (!authority_) authority_ = std::make_unique<TestAuthority>();
    if (!authority_->isReady()) return false;
    options << "--tls-cert" << authority_->certificateFile() << "--tls-key" << authority_->keyFile();
    environment_.insert("SSL_CERT_FILE", authority_->authorityFile());
  }
  service_.setArguments(options + arguments);
  service_.start();
  const QDeadlineTimer deadline(milliseconds(kPatience));
  // A part of a line is not enough, so the wait goes on until a whole one is there.
  // waitForReadyRead() returns false when the time is up or the service has ended, which leaves
  // the loop.
  while (!service_.canReadLine() && service_.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
  }
  if (!service_.canReadLine()) return false;
  servicePid_ = static_cast<pid_t>(service_.processId());
  origin_ = QString::fromUtf8(service_.readLine()).trimmed().toStdString();
  port_ = QString::fromStdString(origin_).section(':', -1).toInt();
  environment_.insert("SENDORA_BASE_URL", QString::fromStdString(origin_));
  return true;
}

int AgentWorld::stopService() {
  if (service_.state() == QProcess::NotRunning) return -1;
  service_.terminate();
  if (!service_.waitForFinished(kStopMs)) {
    stop(service_);
    return -1;
  }
  return service_.exitStatus() == QProcess::NormalExit ? service_.exitCode() : -1;
}

devserver::AdminClient AgentWorld::admin() const {
  return devserver::AdminClient(origin_, authority_ ? authority_->authorityFile().toStdString() : std::string());
}

QJsonObject AgentWorld::state() const {
  try {
    return admin().state();
  } catch (const std::runtime_error&) {
    // A service that does not answer counts as one with nothing in it, so a polling condition can
    // simply ask again.
    return {};
  }
}

int AgentWorld::approvePendingLinks() const {
  int approved = 0;
  for (const QJsonValue& link : state().value("links").toArray()) {
    if (link.toObject().value("state") != QStringLiteral("pending")) continue;
    admin().decideLink(link.toObject().value("linkId").toString().toStdString());
    ++approved;
  }
  return approved;
}

bool AgentWorld::becomeSystemService(const SystemUnit& unit) {
  // The account must pass through the home to its folders, and see nothing else.
  const QString root = home_.filePath("system");
  // The owner's 0700 with execute for group and others makes 0711: others can pass through the
  // home but not list it. The mkdir() fails when "system" exists, so this works once for each
  // world.
  if (!QFile::setPermissions(home_.path(), kOwnerOnly | QFile::ExeOther | QFile::ExeGroup) || !QDir().mkdir(root) ||
      !unit.makeFolders(root)) {
    return false;
  }
  // The account runs its own copy of the agent, as it would the installed one.
  const QString shared = QDir(root).filePath("bin");
  // executable_ itself now names the copy, so later commands run it as well as the agent.
  if (!QDir().mkdir(shared) || (executable_ = copiedForOthers(executable_, shared)).isEmpty()) return false;
  QProcessEnvironment passed;
  if (!origin_.empty()) passed.insert("SENDORA_BASE_URL", QString::fromStdString(origin_));
  // The environment is replaced, not extended: apart from the origin, nothing set in environment_
  // before this call is handed on.
  environment_ = unit.environment(root, passed);
  if (environment_.contains(kLeakOptions)) {
    environment_.insert(kLeakOptions, withSuppressionsIn(environment_.value(kLeakOptions), shared));
  }
  // Only startAgent() uses launcher_. runAgent() takes its own launcher, so a command without one
  // runs as this process's user.
  launcher_ = unit.asAccount();
  return true;
}

QStringList AgentWorld::journalLauncher() {
  // launched() puts the agent after the script, so it becomes $0 and its arguments "$@". Inside
  // $(...) the standard output is a pipe, so the script looks up descriptor 1 of the shell itself
  // through $$. exec keeps process id and descriptor, so the device and inode stay true for the
  // agent.
  return {"sh", "-c", "JOURNAL_STREAM=$(stat -L -c %d:%i /proc/$$/fd/1) exec \"$0\" \"$@\" 2>&1"};
}

bool AgentWorld::startAgent(const QStringList& arguments) {
  output_.clear();
  unreadLines_.clear();
  agent_.setProcessEnvironment(environment_);
  const auto [program, programArguments] = launched(executable_, launcher_, arguments);
  agent_.start(program, programArguments);
  // This tells only that the process runs, not that its control socket listens yet; a caller that
  // needs the socket must wait for that.
  if (!agent_.waitForStarted(milliseconds(kPatience))) return false;
  agentPid_ = static_cast<pid_t>(agent_.processId());
  return true;
}

void AgentWorld::signalAgent(int signal) const {
  // Once the agent has been collected, its number may belong to another process, so the state is
  // checked before the signal is sent.
  if (agentPid_ > 0 && agent_.state() != QProcess::NotRunning) ::kill(agentPid_, signal);
}

bool AgentWorld::waitForAgentEnd(std::chrono::milliseconds limit) {
  // waitForFinished() returns false for a process that has already ended, so the state is asked
  // first.
  const bool ended = agent_.state() == QProcess::NotRunning || agent_.waitForFinished(milliseconds(limit));
  readAgent();
  return ended;
}

int AgentWorld::agentExit(std::chrono::milliseconds limit) {
  if (!waitForAgentEnd(limit)) return -1;
  return agent_.exitStatus() == QProcess::NormalExit ? agent_.exitCode() : -1;
}

QString AgentWorld::agentOutput() {
  readAgent();
  return output_;
}

QString AgentWorld::nextAgentLine(std::chrono::milliseconds limit) {
  const QDeadlineTimer deadline(milliseconds(limit));
  readAgent();
  while (!unreadLines_.contains('\n') && !deadline.hasExpired() && agent_.state() != QProcess::NotRunning) {
    agent_.waitForReadyRead(kPollMs);
    readAgent();
  }
  const qsizetype end = unreadLines_.indexOf('\n');
  // Without a line end the unfinished rest is handed out and the buffer emptied. With "a\nb"
  // unread, the first call gives "a" and the next, if nothing follows in time, "b".
  const QByteArray line = end < 0 ? std::exchange(unreadLines_, {}) : unreadLines_.left(end);
  unreadLines_.remove(0, end < 0 ? 0 : end + 1);
  return QString::fromUtf8(line);
}

AgentWorld::CommandResult AgentWorld::runAgent(const QStringList& arguments, const QStringList& launcher) const {
  QProcess process;
  process.setProcessEnvironment(environment_);
  const auto [program, programArguments] = launched(executable_, launcher, arguments);
  process.start(program, programArguments);
  return finished(process);
}

QList<AgentWorld::CommandResult> AgentWorld::runAgentsAtOnce(const QList<QStringList>& commands) const {
  std::vector<std::unique_ptr<QProcess>> processes;
  for (const QStringList& arguments : commands) {
    // A QProcess can be neither copied nor moved, so the vector holds pointers.
    processes.push_back(std::make_unique<QProcess>());
    processes.back()->setProcessEnvironment(environment_);
    processes.back()->start(executable_, arguments);
  }
  QList<CommandResult> results;
  // Results follow the order of the commands, not the order in which they ended.
  for (const std::unique_ptr<QProcess>& process : processes) results.append(finished(*process));
  return results;
}

AgentWorld::CommandResult AgentWorld::finished(QProcess& process) {
  if (!process.waitForFinished(milliseconds(kPatience))) stop(process);
  return CommandResult{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                       QString::fromUtf8(process.readAllStandardOutput()),
                       QString::fromUtf8(process.readAllStandardError())};
}

AgentWorld::HeldConnections::~HeldConnections() {
  for (const int descriptor : descriptors_) ::close(descriptor);
}

int AgentWorld::sendToAgent(const QByteArray& request) const {
  const QByteArray path = QFile::encodeName(socketFile());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
  // Close-on-exec keeps processes started later from inheriting the connection, which would hold
  // it open after it is closed here.
  const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) return -1;
  if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::write(descriptor, request.constData(), request.size()) != request.size()) {
    ::close(descriptor);
    return -1;
  }
  return descriptor;
}

std::unique_ptr<AgentWorld::HeldConnections> AgentWorld::holdConnections(int count, const QByteArray& request) const {
  QList<int> descriptors;
  for (int made = 0; made < count; ++made) {
    const int descriptor = sendToAgent(request);
    if (descriptor < 0) break;
    descriptors.append(descriptor);
  }
  return std::make_unique<HeldConnections>(descriptors);
}

std::optional<std::chrono::milliseconds> AgentWorld::statusAnswerTime(std::chrono::milliseconds limit) const {
  // Taken before connecting, so time spent waiting for the agent to accept counts too.
  const Clock::time_point asked = Clock::now();
  const posixfile::Descriptor connection(sendToAgent(kStatusRequest));
  if (connection.get() < 0) return std::nullopt;
  const QDeadlineTimer deadline(milliseconds(limit));
  QByteArray answer;
  while (!answer.contains('\n') && !deadline.hasExpired()) {
    pollfd readable{connection.get(), POLLIN, 0};
    // A timeout or an interrupted poll goes back to the loop's condition, where the deadline
    // decides.
    if (::poll(&readable, 1, static_cast<int>(deadline.remainingTime())) <= 0) continue;
    char chunk[4096];
    const ssize_t count = ::read(connection.get(), chunk, sizeof chunk);
    if (count <= 0) return std::nullopt;
    answer.append(chunk, count);
  }
  if (!answer.contains('\n')) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
}

QJsonObject AgentWorld::agentStatus() const {
  return QJsonDocument::fromJson(runAgent({"status", "--json"}).output.toUtf8()).object();
}

bool AgentWorld::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const QDeadlineTimer deadline(milliseconds(limit));
  // The condition is checked before the deadline, so it gets one last look after the final wait.
  while (!done()) {
    if (deadline.hasExpired()) return false;
    if (agent_.state() == QProcess::NotRunning) {
      // With no agent running, waitForReadyRead() would return at once and the loop would spin.
      QThread::msleep(kPollMs);
    } else {
      agent_.waitForReadyRead(kPollMs);
    }
    readAgent();
  }
  return true;
}

QStringList AgentWorld::openedPages() const {
  QFile opened(home_.filePath(kOpenedPages));
  if (!opened.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(opened.readAll()).split('\n', Qt::SkipEmptyParts);
}

QStringList AgentWorld::documentsLeft() const {
  QStringList documents;
  QDirIterator files(home_.path(), {"*.pdf"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (files.hasNext()) documents.append(files.next());
  return documents;
}

QJsonArray AgentWorld::ledger() const {
  QFile file(ledgerFile());
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(file.readAll()).array();
}

bool AgentWorld::storedCredentials() const {
  QProcess lookup;
  // The secret itself goes to the process's pipe and no further.
  lookup.start("secret-tool", {"lookup", "service", kAgentService, "account", QString::fromStdString(origin_)});
  if (!lookup.waitForFinished(milliseconds(kPatience))) stop(lookup);
  return lookup.exitStatus() == QProcess::NormalExit && lookup.exitCode() == 0 &&
         !lookup.readAllStandardOutput().isEmpty();
}

// This and the paths below lie in the user's folders of the home, also after
// becomeSystemService(), whose folders are under "system".
QString AgentWorld::credentialsFile() const { return folder("state") + "/" + kAgentService + kCredentialsFile; }

bool AgentWorld::credentialsInFile() const {
  QFile file(credentialsFile());
  // Only looked at, never printed: the entry holds the token.
  return file.open(QIODevice::ReadOnly) &&
         QJsonDocument::fromJson(file.readAll()).object().contains(QString::fromStdString(origin_));
}

QString AgentWorld::socketFile() const {
  // For user id 1000 the name is control-1000.socket.
  return folder("runtime") + QStringLiteral("/%1/control-%2.socket").arg(kAgentService).arg(::geteuid());
}

QString AgentWorld::settingsFile() const { return folder("config") + "/" + kAgentService + kSettingsFile; }

QString AgentWorld::ledgerFile() const { return folder("data") + "/" + kAgentService + kLedger; }

QString AgentWorld::autostartEntry() const { return folder("config") + kAutostartEntry; }

bool AgentWorld::makeFifo(const QString& path) {
  return makePrivateFolderFor(path) && ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

bool AgentWorld::makeSparseFile(const QString& path, qint64 size) {
  QFile file(path);
  // resize() extends the empty file without writing data, which is why it takes no room.
  return makePrivateFolderFor(path) && file.open(QIODevice::WriteOnly) && file.resize(size) &&
         file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

// Linux hands orphans to the nearest such ancestor instead of init, so this must be set before the
// agent ends.
bool AgentWorld::adoptOrphans() { return ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }

QList<pid_t> AgentWorld::orphansOfTheAgent() const {
  QList<pid_t> orphans;
  const QList<pid_t> keyring = keyring_ ? keyring_->processes() : QList<pid_t>();
  for (const pid_t child : ProcessProbe::children(::getpid())) {
    // The agent itself may linger as a zombie until QProcess collects it.
    if (child != servicePid_ && child != agentPid_ && !keyring.contains(child)) orphans.append(child);
  }
  return orphans;
}

QStringList AgentWorld::cupsJobsOn(const QString& queue) {
  QProcess lpstat;
  lpstat.start("lpstat", {"-o", queue});
  if (!lpstat.waitForFinished(milliseconds(kPatience))) stop(lpstat);
  QStringList ids;
  for (const QString& line : QString::fromUtf8(lpstat.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
    // The id is the first word of a line, such as "SendoraOffice-12".
    ids.append(line.section(' ', 0, 0));
  }
  return ids;
}

void AgentWorld::readAgent() {
  const QByteArray standardOutput = agent_.readAllStandardOutput();
  // Only standard output is kept for nextAgentLine(); standard error reaches output_ alone.
  unreadLines_ += standardOutput;
  output_ += QString::fromUtf8(standardOutput);
  output_ += QString::fromUtf8(agent_.readAllStandardError());
}

void AgentWorld::stop(QProcess& process) {
  if (process.state() == QProcess::NotRunning) return;
  process.terminate();
  if (process.waitForFinished(kStopMs)) return;
  process.kill();
  // Waiting after the kill collects the process, so no zombie is left among this process's
  // children.
  process.waitForFinished(kStopMs);
}

}  // namespace sendora::harness
