#include "EndToEndFixture.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QThread>

namespace sendora::e2e {
namespace {

// Generous: the agent built with the sanitizers starts and runs slowly.
constexpr int kStartSeconds = 60;
constexpr auto kPdf =
    "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
    "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
    "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]>>endobj\n"
    "trailer<</Root 1 0 R>>\n%%EOF\n";
constexpr auto kAgentService = "com.orvane.sendora.agent";
constexpr auto kOpener = "xdg-open";
// Writes each page it is asked to open as one line next to itself.
constexpr auto kStandInOpener = "#!/bin/sh\nprintf '%s\\n' \"$1\" >>\"$(dirname \"$0\")/opened\"\n";
constexpr auto kEstablished = "01";

struct ProcessEntry {
  QByteArray command;
  pid_t parent = 0;
};

// Process `pid` as /proc shows it; no parent once it has gone.
ProcessEntry processEntry(const QString& pid) {
  QFile stat("/proc/" + pid + "/stat");
  if (!stat.open(QIODevice::ReadOnly)) return {};
  const QByteArray line = stat.readAll();
  // The command name in parentheses may hold spaces; the fields after it do not.
  const qsizetype open = line.indexOf('(');
  const qsizetype close = line.lastIndexOf(')');
  const QList<QByteArray> fields = line.mid(close + 2).split(' ');
  return {line.mid(open + 1, close - open - 1), fields.size() > 1 ? fields[1].toInt() : 0};
}

// Established TCP connections to `port` on this machine, from /proc.
int connectionsTo(int port) {
  int found = 0;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    QFile file(table);
    if (!file.open(QIODevice::ReadOnly)) continue;
    file.readLine();
    while (!file.atEnd()) {
      const QStringList fields = QString::fromLatin1(file.readLine()).simplified().split(' ');
      if (fields.size() < 4 || fields[3] != kEstablished) continue;
      if (fields[2].section(':', 1).toInt(nullptr, 16) == port) ++found;
    }
  }
  return found;
}

}  // namespace

void EndToEndTest::SetUpTestSuite() {
  // Whatever the agent leaves running when it ends comes to this process,
  // where the test can see it.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
}

void EndToEndTest::SetUp() {
  ASSERT_TRUE(home_.isValid());
  environment_ = QProcessEnvironment::systemEnvironment();
  for (const char* folder : {"runtime", "config", "data", "cache", "state", "bin"}) {
    ASSERT_TRUE(QDir(home_.path()).mkdir(folder));
  }
  QFile opener(home_.filePath("bin/") + kOpener);
  ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
  opener.write(kStandInOpener);
  opener.close();
  opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  environment_.insert("PATH", home_.filePath("bin") + ":" + environment_.value("PATH"));
  QFile::setPermissions(home_.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  environment_.insert("XDG_RUNTIME_DIR", home_.filePath("runtime"));
  environment_.insert("XDG_CONFIG_HOME", home_.filePath("config"));
  environment_.insert("XDG_DATA_HOME", home_.filePath("data"));
  environment_.insert("XDG_CACHE_HOME", home_.filePath("cache"));
  environment_.insert("XDG_STATE_HOME", home_.filePath("state"));
}

void EndToEndTest::TearDown() {
  if (agent_.state() != QProcess::NotRunning) stopAgent(SIGTERM);
  expectNothingLeftBehind();
  if (service_.state() != QProcess::NotRunning) {
    service_.terminate();
    service_.waitForFinished(kStartSeconds * 1000);
  }
}

void EndToEndTest::startService(const QStringList& arguments) {
  service_.setProgram(SENDORA_DEVSERVER_EXECUTABLE);
  service_.setArguments(QStringList{"--port", "0", "--quiet", "--max-hold", "0.5"} + arguments);
  service_.start();
  ASSERT_TRUE(service_.waitForReadyRead(kStartSeconds * 1000));
  origin_ = QString::fromUtf8(service_.readLine()).trimmed().toStdString();
  port_ = QString::fromStdString(origin_).section(':', -1).toInt();
  environment_.insert("SENDORA_BASE_URL", QString::fromStdString(origin_));
}

void EndToEndTest::startAgent() {
  agent_.setProcessEnvironment(environment_);
  agent_.start(SENDORA_AGENT_EXECUTABLE, {"--headless"});
  ASSERT_TRUE(agent_.waitForStarted(kStartSeconds * 1000));
  agentPid_ = static_cast<pid_t>(agent_.processId());
}

void EndToEndTest::startLinkedAgent() {
  startAgent();
  const auto pendingLink = [this] {
    for (const QJsonValue& link : state().value("links").toArray()) {
      if (link.toObject().value("state") == "pending") return true;
    }
    return false;
  };
  ASSERT_TRUE(waitUntil(pendingLink)) << agentOutput().toStdString();
  for (const QJsonValue& link : state().value("links").toArray()) {
    ASSERT_EQ(admin("/admin/links/" + link.toObject().value("linkId").toString().toStdString() + "/approve")->status,
              200);
  }
  ASSERT_TRUE(waitUntil([this] {
    const QJsonArray devices = state().value("devices").toArray();
    return !devices.isEmpty() && !devices[0].toObject().value("printers").toArray().isEmpty();
  })) << agentOutput().toStdString();
}

void EndToEndTest::stopAgent(int signal) {
  ::kill(agentPid_, signal);
  ASSERT_TRUE(agent_.waitForFinished(kStartSeconds * 1000));
  readAgent();
  if (signal == SIGKILL) {
    collectOrphansOfTheAgent();
  } else {
    EXPECT_EQ(agent_.exitCode(), 0) << agentOutput().toStdString();
    expectNoOrphanOfTheAgent();
  }
}

httplib::Result EndToEndTest::admin(const std::string& path, const std::string& body, const std::string& type) const {
  httplib::Client client(origin_);
  return client.Post(path, body, type);
}

void EndToEndTest::addFault(const QJsonObject& fault) const {
  const httplib::Result added = admin("/admin/faults", QJsonDocument(fault).toJson().toStdString());
  ASSERT_TRUE(added && added->status == 200);
}

qint64 EndToEndTest::submit(const char* printer) {
  const httplib::Result queued =
      admin(std::string("/admin/jobs?title=Report&printer=") + printer, kPdf, "application/pdf");
  EXPECT_TRUE(queued && queued->status == 200);
  return queued ? QJsonDocument::fromJson(QByteArray::fromStdString(queued->body))["jobId"].toInteger() : 0;
}

void EndToEndTest::redeliver(qint64 jobId) const {
  const httplib::Result answer = admin("/admin/jobs/" + std::to_string(jobId) + "/redeliver");
  ASSERT_TRUE(answer && answer->status == 200);
}

QJsonObject EndToEndTest::state() const {
  httplib::Client client(origin_);
  const httplib::Result result = client.Get("/admin/state");
  return result ? QJsonDocument::fromJson(QByteArray::fromStdString(result->body)).object() : QJsonObject();
}

QJsonObject EndToEndTest::job(qint64 jobId) const {
  for (const QJsonValue& job : state().value("jobs").toArray()) {
    if (job.toObject().value("jobId").toInteger() == jobId) return job.toObject();
  }
  return {};
}

QStringList EndToEndTest::reports(qint64 jobId) const {
  QStringList reports;
  for (const QJsonValue& value : job(jobId).value("statuses").toArray()) {
    const QJsonObject report = value.toObject();
    const QString message = report.value("message").toString();
    reports.append(report.value("state").toString() + (message.isEmpty() ? "" : ": " + message));
  }
  return reports;
}

bool EndToEndTest::waitUntil(const std::function<bool()>& done, int seconds) {
  const QDeadlineTimer deadline(seconds * 1000);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    if (agent_.state() == QProcess::NotRunning) {
      QThread::msleep(100);
    } else {
      agent_.waitForReadyRead(100);
    }
    readAgent();
  }
  return true;
}

bool EndToEndTest::waitForEnd(qint64 jobId) {
  return waitUntil([this, jobId] {
    const QStringList all = reports(jobId);
    return !all.isEmpty() && (all.last().startsWith("done") || all.last().startsWith("failed"));
  });
}

QStringList EndToEndTest::documentsLeft() const {
  QStringList documents;
  QDirIterator files(home_.path(), {"*.pdf"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (files.hasNext()) documents.append(files.next());
  return documents;
}

QStringList EndToEndTest::openedPages() const {
  QFile opened(home_.filePath("bin/opened"));
  if (!opened.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(opened.readAll()).split('\n', Qt::SkipEmptyParts);
}

bool EndToEndTest::storedCredentials() const {
  QProcess lookup;
  // The secret itself goes to the process's pipe and no further.
  lookup.start("secret-tool", {"lookup", "service", kAgentService, "account", QString::fromStdString(origin_)});
  lookup.waitForFinished();
  return lookup.exitCode() == 0 && !lookup.readAllStandardOutput().isEmpty();
}

QJsonArray EndToEndTest::ledger() const {
  QFile file(home_.filePath("data/") + kAgentService + "/printed-jobs.json");
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(file.readAll()).array();
}

QJsonObject EndToEndTest::agentStatus() const {
  QProcess status;
  status.setProcessEnvironment(environment_);
  status.start(SENDORA_AGENT_EXECUTABLE, {"status", "--json"});
  status.waitForFinished(kStartSeconds * 1000);
  return QJsonDocument::fromJson(status.readAllStandardOutput()).object();
}

QStringList EndToEndTest::heldCupsJobs(const char* queue) {
  QProcess lpstat;
  lpstat.start("lpstat", {"-o", queue});
  lpstat.waitForFinished();
  QStringList ids;
  for (const QString& line : QString::fromUtf8(lpstat.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
    ids.append(line.section(' ', 0, 0));
  }
  return ids;
}

void EndToEndTest::readAgent() {
  output_ += QString::fromUtf8(agent_.readAllStandardOutput());
  output_ += QString::fromUtf8(agent_.readAllStandardError());
}

QStringList EndToEndTest::orphansOfTheAgent() const {
  QStringList orphans;
  const auto service = static_cast<pid_t>(service_.processId());
  for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
    // The agent itself may linger as a zombie until QProcess collects it.
    const pid_t id = pid.toInt();
    if (id > 0 && id != service && id != agentPid_ && processEntry(pid).parent == ::getpid()) orphans.append(pid);
  }
  return orphans;
}

void EndToEndTest::collectOrphansOfTheAgent() {
  // What a killed agent was running finishes on its own; it is collected here.
  EXPECT_TRUE(waitUntil([this] {
    for (const QString& pid : orphansOfTheAgent()) {
      if (::waitpid(pid.toInt(), nullptr, WNOHANG) == 0) return false;
    }
    return true;
  }));
}

void EndToEndTest::expectNoOrphanOfTheAgent() const {
  for (const QString& pid : orphansOfTheAgent()) {
    const pid_t id = pid.toInt();
    const ProcessEntry entry = processEntry(pid);
    // The opener is started detached on purpose: it may outlive the agent.
    if (entry.command != kOpener) {
      ADD_FAILURE() << "a child of the agent outlived it: " << entry.command.toStdString();
      ::kill(id, SIGKILL);
    }
    ::waitpid(id, nullptr, 0);
  }
}

void EndToEndTest::expectNothingLeftBehind() {
  readAgent();
  // Tokens are 64 hexadecimal digits; nothing the agent prints may hold one.
  static const QRegularExpression token("[0-9a-fA-F]{64}");
  EXPECT_FALSE(token.match(output_).hasMatch()) << "the agent printed a token";
  EXPECT_EQ(documentsLeft(), QStringList()) << "a temporary document is left";
  if (port_ != 0) {
    EXPECT_EQ(connectionsTo(port_), 0) << "a connection to the service is left open";
  }
}

}  // namespace sendora::e2e
