#include <gtest/gtest.h>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "app/commands/Commands.h"
#include "content/StatusReport.h"
#include "control/ControlClient.h"
#include "control/ControlServer.h"
#include "support/Cancelled.h"
#include "support/Completion.h"
#include "support/Text.h"

namespace sendora {
namespace {

constexpr uid_t kNobody = 65534;
constexpr int kDeadlineMilliseconds = 10000;

// Runs `work` on a thread of its own while this thread's event loop serves
// the agent's side, and returns its result.
template <typename Work>
auto offTheLoop(Work work) {
  std::packaged_task<decltype(work())()> task(std::move(work));
  auto result = task.get_future();
  std::thread thread(std::move(task));
  const QDeadlineTimer deadline(kDeadlineMilliseconds);
  while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  thread.join();
  return result.get();
}

QByteArray requestLine(const char* command) { return control::requestLine(QString(command)); }

// Sends raw bytes and reads answer lines until `count` came or the agent
// closed the connection.
QList<QJsonObject> exchange(const ControlEndpoint& endpoint, QByteArray bytes, int count) {
  return offTheLoop([&endpoint, bytes, count] {
    QList<QJsonObject> answers;
    QLocalSocket socket;
    socket.connectToServer(endpoint.socketPath);
    if (!socket.waitForConnected(kDeadlineMilliseconds)) return answers;
    socket.write(bytes);
    socket.waitForBytesWritten(kDeadlineMilliseconds);
    while (answers.size() < count) {
      if (!socket.canReadLine() && !socket.waitForReadyRead(kDeadlineMilliseconds)) break;
      while (socket.canReadLine()) answers << QJsonDocument::fromJson(socket.readLine()).object();
    }
    return answers;
  });
}

// Waits, serving the event loop, for a child process and returns its exit status.
int waitForChild(pid_t child) {
  int status = 0;
  const QDeadlineTimer deadline(kDeadlineMilliseconds);
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (deadline.hasExpired()) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return -1;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

sockaddr_un addressOf(const QByteArray& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
  return address;
}

void becomeNobody() {
  if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(90);
}

// A client on a plain blocking socket, driven from this thread while the
// event loop turns: it needs no descriptors beyond its own.
class RawClient {
 public:
  explicit RawClient(const ControlEndpoint& endpoint) : fd_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const sockaddr_un address = addressOf(QFile::encodeName(endpoint.socketPath));
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool isConnected() const { return connected_; }
  bool send(const QByteArray& bytes) { return write(fd_, bytes.constData(), bytes.size()) == bytes.size(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Whether the agent closed the connection within `milliseconds`, reading
  // and dropping whatever it sent.
  bool closedWithin(int milliseconds) {
    const QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      char bytes[256];
      const ssize_t count = recv(fd_, bytes, sizeof bytes, MSG_DONTWAIT);
      if (count == 0 || (count < 0 && errno != EAGAIN)) return true;
    }
    return false;
  }

  // The first answer line, or nothing when none came within the deadline.
  std::optional<QJsonObject> answer() {
    QByteArray received;
    const QDeadlineTimer deadline(kDeadlineMilliseconds);
    while (!received.contains('\n') && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      char bytes[256];
      const ssize_t count = recv(fd_, bytes, sizeof bytes, MSG_DONTWAIT);
      if (count == 0) break;
      if (count > 0) received.append(bytes, count);
    }
    if (!received.contains('\n')) return std::nullopt;
    return QJsonDocument::fromJson(received.left(received.indexOf('\n'))).object();
  }

 private:
  int fd_;
  bool connected_ = false;
};

// Lowers this process's descriptor limit to what is open now plus `spare`
// while it lives.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(int spare) {
    getrlimit(RLIMIT_NOFILE, &previous_);
    const auto open = static_cast<rlim_t>(QDir("/proc/self/fd").entryList(QDir::Files | QDir::System).size());
    const rlimit lowered{open + static_cast<rlim_t>(spare), previous_.rlim_max};
    setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &previous_); }
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;

 private:
  rlimit previous_{};
};

class ControlServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(directory.isValid());
    endpoint = ControlEndpoint::in(directory.path());
  }

  std::unique_ptr<ControlServer> listeningServer() {
    auto server = std::make_unique<ControlServer>(
        endpoint, commands::vocabulary(),
        [this](control::Request request, std::stop_token) { return answer(request.command); });
    EXPECT_EQ(server->claim(), ControlServer::Claim::listening);
    return server;
  }

  QCoro::Task<QJsonObject> answer(QString command) {
    heard << command;
    co_return QJsonObject{{"heard", command}};
  }

  QTemporaryDir directory;
  ControlEndpoint endpoint;
  QStringList heard;
};

TEST_F(ControlServerTest, AnswersEachLineInOrder) {
  const auto server = listeningServer();
  const QList<QJsonObject> answers = exchange(endpoint, requestLine("status") + requestLine("unlink"), 2);
  EXPECT_EQ(answers, (QList<QJsonObject>{{{"heard", "status"}}, {{"heard", "unlink"}}}));
  EXPECT_EQ(heard, (QStringList{"status", "unlink"}));
}

TEST_F(ControlServerTest, MalformedOrUnknownRequestsGetAnErrorAndChangeNothing) {
  const auto server = listeningServer();
  const QByteArray lines[] = {
      "not json\n", "[]\n", "{}\n", "{\"command\":1}\n", "{\"command\":\"explode\"}\n", "{\"command\":\"Status\"}\n",
      "{\"command\":\"quit\"\n", "\n",
      // Two things said at once: neither is heard.
      "{\"command\":\"status\",\"command\":\"quit\"}\n", "{\"comm\\u0061nd\":\"quit\", \"command\" : \"status\"}\n",
      "{\"command\":\"status\",\"with\":{\"a\":1,\"a\":2}}\n", "{\"command\":\"status\"}{\"command\":\"quit\"}\n",
      "{\"command\":\"status\"} {\"command\":\"quit\"}\n",
      // Patterns exactly with the commands that take them, as a list of texts.
      "{\"command\":\"share\"}\n", "{\"command\":\"share\",\"patterns\":[]}\n",
      "{\"command\":\"unshare\",\"patterns\":\"Office\"}\n", "{\"command\":\"share\",\"patterns\":[\"a\",1]}\n",
      "{\"command\":\"status\",\"patterns\":[\"a\"]}\n"};
  for (const QByteArray& line : lines) {
    EXPECT_EQ(exchange(endpoint, line, 1), QList<QJsonObject>{control::errorAnswer(ControlServer::kMalformed)})
        << line.toStdString();
  }
  EXPECT_TRUE(heard.isEmpty());
}

TEST_F(ControlServerTest, ShareAndUnshareCarryTheirPatterns) {
  QList<control::Request> received;
  ControlServer server(endpoint, commands::vocabulary(),
                       [&received](control::Request request, std::stop_token) -> QCoro::Task<QJsonObject> {
                         received << request;
                         co_return QJsonObject();
                       });
  ASSERT_EQ(server.claim(), ControlServer::Claim::listening);
  const control::Request share(QString("share"), {"Office-*", "Lab \"A\""});
  const control::Request unshare(QString("unshare"), {"Home"});
  EXPECT_EQ(exchange(endpoint, control::requestLine(share) + control::requestLine(unshare), 2).size(), 2);
  EXPECT_EQ(received, (QList<control::Request>{share, unshare}));
}

TEST_F(ControlServerTest, OverlongLineIsRefusedUnheard) {
  const auto server = listeningServer();
  const QByteArray line = requestLine("quit").chopped(1) + QByteArray(8192, ' ');
  EXPECT_EQ(exchange(endpoint, line, 2), QList<QJsonObject>{control::errorAnswer(ControlServer::kTooLong)});
  EXPECT_TRUE(heard.isEmpty());
}

TEST_F(ControlServerTest, RequestsPiledUpBehindASlowAnswerAreRefused) {
  ControlServer server(endpoint, commands::vocabulary(),
                       [](control::Request, std::stop_token token) -> QCoro::Task<QJsonObject> {
                         co_await Completion<>().wait(token);
                         co_return QJsonObject();
                       });
  ASSERT_EQ(server.claim(), ControlServer::Claim::listening);
  QByteArray lines;
  while (lines.size() <= control::kMaxLineLength + 64) lines += requestLine("status");
  EXPECT_EQ(exchange(endpoint, requestLine("link") + lines, 2),
            QList<QJsonObject>{control::errorAnswer(ControlServer::kTooLong)});
}

TEST_F(ControlServerTest, FailingHandlerGivesAnErrorAnswer) {
  ControlServer server(endpoint, commands::vocabulary(),
                       [](control::Request, std::stop_token) -> QCoro::Task<QJsonObject> {
                         throw std::runtime_error("broken");
                         co_return QJsonObject();
                       });
  ASSERT_EQ(server.claim(), ControlServer::Claim::listening);
  EXPECT_EQ(exchange(endpoint, requestLine("status"), 1),
            QList<QJsonObject>{control::errorAnswer(ControlServer::kFailed)});
}

TEST_F(ControlServerTest, AnswerInProgressIsCancelledWhenTheClientGoes) {
  Completion<> stopped;
  ControlServer server(endpoint, commands::vocabulary(),
                       [stopped](control::Request, std::stop_token token) -> QCoro::Task<QJsonObject> {
                         std::stop_callback onStop(token, [stopped] { stopped.succeed(); });
                         co_await Completion<>().wait(token);
                         co_return QJsonObject();
                       });
  ASSERT_EQ(server.claim(), ControlServer::Claim::listening);
  offTheLoop([this] {
    QLocalSocket socket;
    socket.connectToServer(endpoint.socketPath);
    socket.waitForConnected(kDeadlineMilliseconds);
    socket.write(requestLine("link"));
    return socket.waitForBytesWritten(kDeadlineMilliseconds);
  });
  const QDeadlineTimer deadline(kDeadlineMilliseconds);
  while (!stopped.isDone() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_TRUE(stopped.isDone());
}

// The agent may run out of descriptors; clients wait until there is room
// again, and the socket is still there for them then.
TEST_F(ControlServerTest, OutOfDescriptorsClientsAreAnsweredOnceOthersLeave) {
  QStringList told;
  ControlServer server(
      endpoint, commands::vocabulary(),
      [this](control::Request request, std::stop_token) { return answer(request.command); }, ControlServer::Limits{},
      [&told](const QString& message) { told << message; });
  ASSERT_EQ(server.claim(), ControlServer::Claim::listening);
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int index = 0; index < 20; ++index) idle.push_back(std::make_unique<RawClient>(endpoint));
  auto waiting = std::make_unique<RawClient>(endpoint);
  ASSERT_TRUE(waiting->isConnected());
  {
    const DescriptorLimit limit(2);
    ASSERT_FALSE(waiting->closedWithin(300));
    ASSERT_EQ(told.size(), 1) << "out of descriptors, said once";
    idle.clear();
    ASSERT_TRUE(waiting->send(requestLine("status")));
    EXPECT_EQ(waiting->answer(), (QJsonObject{{"heard", "status"}}));
    waiting.reset();
  }
  EXPECT_TRUE(QFile::exists(endpoint.socketPath));
  EXPECT_EQ(exchange(endpoint, requestLine("status"), 1).size(), 1);
  EXPECT_EQ(told.size(), 1);
}

TEST_F(ControlServerTest, ClientsPastTheCapAndIdleClientsAreClosed) {
  ControlServer server(
      endpoint, commands::vocabulary(),
      [this](control::Request request, std::stop_token) { return answer(request.command); },
      ControlServer::Limits{.connections = 2, .idle = std::chrono::milliseconds(300)}, [](const QString&) {});
  ASSERT_EQ(server.claim(), ControlServer::Claim::listening);
  RawClient first(endpoint);
  RawClient second(endpoint);
  ASSERT_TRUE(first.send("{\"comm"));
  RawClient third(endpoint);
  EXPECT_TRUE(third.closedWithin(200)) << "past the cap";
  // Bit by bit, the line still has to be whole within the limit.
  EXPECT_FALSE(first.closedWithin(150));
  ASSERT_TRUE(first.send("and\""));
  EXPECT_TRUE(first.closedWithin(kDeadlineMilliseconds)) << "idle";
  EXPECT_TRUE(second.closedWithin(kDeadlineMilliseconds)) << "idle";
  RawClient fourth(endpoint);
  ASSERT_TRUE(fourth.send(requestLine("status")));
  EXPECT_EQ(fourth.answer(), (QJsonObject{{"heard", "status"}}));
  // Answered, it is idle again: the limit starts anew.
  EXPECT_TRUE(fourth.closedWithin(kDeadlineMilliseconds));
  EXPECT_EQ(heard, QStringList{"status"});
}

// Makes the peak of this process's resident memory what it holds now.
void resetPeakMemory() {
  QFile marks("/proc/self/clear_refs");
  if (marks.open(QIODevice::WriteOnly)) marks.write("5");
}

// The most memory this process has held since the peak was reset, in bytes.
qint64 peakMemory() {
  QFile status("/proc/self/status");
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
  }
  return -1;
}

// A client process that sends status requests one at a time, each once the
// agent has read the one before (or after a while), and never reads an
// answer: it exits 0 once the agent has closed the connection, 1 when the
// agent took every request it sent.
pid_t startHoardingClient(const ControlEndpoint& endpoint, int requests) {
  const QByteArray path = QFile::encodeName(endpoint.socketPath);
  const QByteArray request = requestLine("status");
  const pid_t child = fork();
  if (child != 0) return child;
  signal(SIGPIPE, SIG_IGN);
  const int connection = socket(AF_UNIX, SOCK_STREAM, 0);
  const sockaddr_un address = addressOf(path);
  if (connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) _exit(2);
  constexpr timespec kPoll{0, 1'000'000};
  for (int sent = 0; sent < requests; ++sent) {
    if (write(connection, request.constData(), request.size()) != request.size()) _exit(0);
    int unread = 0;
    for (int polls = 0; polls < 50 && ioctl(connection, SIOCOUTQ, &unread) == 0 && unread > 0; ++polls) {
      nanosleep(&kPoll, nullptr);
    }
  }
  _exit(1);
}

TEST_F(ControlServerTest, ClientThatLeavesItsAnswersUnreadIsHeldBackThenClosed) {
  // About the size of a large print server's status answer.
  const QJsonObject large{{"printers", QString(64 * 1024, u'p')}};
  int answered = 0;
  ControlServer server(
      endpoint, commands::vocabulary(),
      [&](control::Request request, std::stop_token) -> QCoro::Task<QJsonObject> {
        ++answered;
        co_return request.command == "status" ? large : QJsonObject{{"heard", request.command}};
      },
      ControlServer::Limits{.connections = 4, .idle = std::chrono::milliseconds(500)}, [](const QString&) {});
  ASSERT_EQ(server.claim(), ControlServer::Claim::listening);
  resetPeakMemory();
  const qint64 before = peakMemory();
  // Every answer kept would be 128 MB.
  const pid_t hoarder = startHoardingClient(endpoint, 2'000);
  EXPECT_EQ(exchange(endpoint, requestLine("link"), 1), (QList<QJsonObject>{{{"heard", "link"}}}))
      << "others are served meanwhile";
  EXPECT_EQ(waitForChild(hoarder), 0) << "closed";
  EXPECT_LT(answered, 1'000);
  EXPECT_LT(peakMemory() - before, 16 * 1024 * 1024);
  EXPECT_EQ(exchange(endpoint, requestLine("link"), 1), (QList<QJsonObject>{{{"heard", "link"}}}));
}

TEST_F(ControlServerTest, OnlyOneServerPerUserUntilItGoes) {
  auto first = listeningServer();
  ControlServer second(endpoint, commands::vocabulary(),
                       [this](control::Request request, std::stop_token) { return answer(request.command); });
  EXPECT_EQ(second.claim(), ControlServer::Claim::taken);
  first.reset();
  EXPECT_EQ(second.claim(), ControlServer::Claim::listening);
  EXPECT_EQ(exchange(endpoint, requestLine("status"), 1).size(), 1);
}

TEST_F(ControlServerTest, SocketLeftByADeadAgentIsReplaced) {
  const QByteArray path = QFile::encodeName(endpoint.socketPath);
  const int leftover = socket(AF_UNIX, SOCK_STREAM, 0);
  const sockaddr_un address = addressOf(path);
  ASSERT_EQ(bind(leftover, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  close(leftover);
  const auto server = listeningServer();
  EXPECT_EQ(exchange(endpoint, requestLine("status"), 1).size(), 1);
}

TEST_F(ControlServerTest, ClientAsksAndReadsTheAnswer) {
  const auto server = listeningServer();
  const ControlClient::Reply reply = offTheLoop([this] { return ControlClient::ask(endpoint, QString("status")); });
  EXPECT_EQ(reply.outcome, ControlClient::Outcome::answered);
  EXPECT_EQ(reply.answer, (QJsonObject{{"heard", "status"}}));
}

// What `sendora-agent status` prints, with or without --json.
QString statusOutput(const ControlEndpoint& endpoint, bool json) {
  return offTheLoop([&endpoint, json] {
    QString output;
    QString errors;
    QTextStream outputStream(&output);
    QTextStream errorStream(&errors);
    EXPECT_EQ(commands::named(u"status")->run(endpoint, {}, json, outputStream, errorStream), 0);
    outputStream.flush();
    return output;
  });
}

// A title comes from the service: the text output shows none of its
// controls, and --json still holds it exactly.
TEST_F(ControlServerTest, StatusShowsNoControlsFromOutsideYetJsonKeepsThem) {
  const QString title = QString::fromUtf8("Report\x1b]0;owned\x07\r\nfake line\u202E");
  ContentState state;
  state.status = "Linked";
  state.printers = {LocalPrinter{"Office\x1b[2J", QString::fromUtf8("Office\xc2\x9b"), true, "idle", "", "", "usb"}};
  state.recentJobs = {RecentJob{1, title, "done", "Office", ""}};
  ControlServer server(endpoint, commands::vocabulary(),
                       [state](control::Request, std::stop_token) -> QCoro::Task<QJsonObject> {
                         co_return statusreport::toJson(state);
                       });
  ASSERT_EQ(server.claim(), ControlServer::Claim::listening);

  const QString text = statusOutput(endpoint, false);
  EXPECT_TRUE(std::none_of(text.begin(), text.end(), [](QChar c) { return c != u'\n' && text::isTerminalControl(c); }))
      << text.toStdString();
  EXPECT_FALSE(text.contains("\nfake line")) << text.toStdString();
  const QString json = statusOutput(endpoint, true);
  EXPECT_EQ(json.count(u'\n'), 1);
  const QJsonObject answer = QJsonDocument::fromJson(json.toUtf8()).object();
  EXPECT_EQ(statusreport::fromJson(answer).recentJobs.value(0).title, title);
  EXPECT_EQ(statusreport::fromJson(answer).printers, state.printers);
}

TEST_F(ControlServerTest, ClientWithoutAgentSaysSo) {
  EXPECT_EQ(ControlClient::ask(endpoint, QString("status")).outcome, ControlClient::Outcome::notRunning);
}

// Points the runtime root at a folder of the test's for as long as it lives.
class RuntimeRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = {{"XDG_RUNTIME_DIR", qgetenv("XDG_RUNTIME_DIR")}, {"TMPDIR", qgetenv("TMPDIR")}};
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", QFile::encodeName(directory.path()));
  }

  void TearDown() override {
    for (const auto& [name, value] : saved) {
      if (value.isEmpty()) {
        qunsetenv(name);
      } else {
        qputenv(name, value);
      }
    }
  }

  QString sharedRoot() const { return directory.filePath(QString("com.orvane.sendora.agent-%1").arg(geteuid())); }

  QTemporaryDir directory;
  QList<std::pair<const char*, QByteArray>> saved;
};

TEST_F(RuntimeRootTest, EndpointLivesInAPrivateFolderOfTheRuntimeDirectory) {
  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(directory.path()));
  const std::optional<ControlEndpoint> endpoint = ControlEndpoint::forCurrentUser();
  ASSERT_TRUE(endpoint.has_value());
  const QString root = directory.filePath("com.orvane.sendora.agent");
  EXPECT_EQ(endpoint->socketPath, root + QString("/control-%1.socket").arg(geteuid()));
  EXPECT_EQ(endpoint->lockPath, root + QString("/control-%1.lock").arg(geteuid()));
  EXPECT_EQ(QFile::permissions(root) & 0x0077, 0);
}

TEST_F(RuntimeRootTest, SharedTemporaryFolderMustBeTheUsersAlone) {
  EXPECT_TRUE(ControlEndpoint::forCurrentUser().has_value());
  // A folder anyone may enter is not taken.
  ASSERT_EQ(chmod(QFile::encodeName(sharedRoot()).constData(), 0755), 0);
  EXPECT_FALSE(ControlEndpoint::forCurrentUser().has_value());
  // Nor is a link to a private folder.
  ASSERT_TRUE(QDir(sharedRoot()).removeRecursively());
  ASSERT_TRUE(QFile::link(directory.path(), sharedRoot()));
  EXPECT_FALSE(ControlEndpoint::forCurrentUser().has_value());
}

TEST_F(RuntimeRootTest, FolderMadeFirstByAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_TRUE(QDir().mkpath(sharedRoot()));
  ASSERT_EQ(chmod(QFile::encodeName(sharedRoot()).constData(), 0700), 0);
  ASSERT_EQ(chown(QFile::encodeName(sharedRoot()).constData(), kNobody, kNobody), 0);
  EXPECT_FALSE(ControlEndpoint::forCurrentUser().has_value());
}

struct PeerCase {
  const char* who;
  SocketPeer peer;
  ControlEndpoint::Scope scope;
  bool heard;
};

class PeerCases : public ::testing::TestWithParam<PeerCase> {};

// The agent runs as user 500, group 600.
TEST_P(PeerCases, OnlyTheAgentsOwnPeopleAreHeard) {
  const SocketPeer agent{500, 600, {}};
  EXPECT_EQ(mayControl(GetParam().peer, agent, GetParam().scope), GetParam().heard) << GetParam().who;
}

using Scope = ControlEndpoint::Scope;
INSTANTIATE_TEST_SUITE_P(
    Peers, PeerCases,
    ::testing::Values(PeerCase{"the user", {500, 100, {}}, Scope::user, true},
                      PeerCase{"root, at a user's agent", {0, 0, {}}, Scope::user, false},
                      PeerCase{"a member of the agent's group, at a user's agent", {501, 600, {}}, Scope::user, false},
                      PeerCase{"the service account", {500, 600, {}}, Scope::system, true},
                      PeerCase{"root", {0, 0, {}}, Scope::system, true},
                      PeerCase{"a member by primary group", {501, 600, {}}, Scope::system, true},
                      PeerCase{"a member by supplementary group", {501, 100, {27, 600}}, Scope::system, true},
                      PeerCase{"another user", {501, 100, {27}}, Scope::system, false}));

class ForeignUserTest : public ControlServerTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    ControlServerTest::SetUp();
  }

  // Connects as another user, sends quit and returns the child's verdict:
  // 20 refused by the file system, 30 closed unheard, 31 answered.
  int quitAsNobody() {
    const QByteArray path = QFile::encodeName(endpoint.socketPath);
    const QByteArray request = requestLine("quit");
    const pid_t child = fork();
    if (child == 0) {
      becomeNobody();
      const int connection = socket(AF_UNIX, SOCK_STREAM, 0);
      const sockaddr_un address = addressOf(path);
      if (connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        _exit(errno == EACCES ? 20 : 21);
      }
      if (write(connection, request.constData(), request.size()) != request.size()) _exit(22);
      char answer[256];
      // Closed or reset, but never answered.
      _exit(read(connection, answer, sizeof answer) <= 0 ? 30 : 31);
    }
    return waitForChild(child);
  }
};

TEST_F(ForeignUserTest, AnotherUserCannotReachTheSocket) {
  const auto server = listeningServer();
  // Even with the folder open to everyone, the socket itself is the user's alone.
  ASSERT_EQ(chmod(QFile::encodeName(directory.path()).constData(), 0755), 0);
  EXPECT_EQ(quitAsNobody(), 20);
  EXPECT_TRUE(heard.isEmpty());
}

TEST_F(ForeignUserTest, AnotherUserWhoReachesTheSocketIsNotHeard) {
  const auto server = listeningServer();
  ASSERT_EQ(chmod(QFile::encodeName(directory.path()).constData(), 0755), 0);
  ASSERT_EQ(chmod(QFile::encodeName(endpoint.socketPath).constData(), 0777), 0);
  EXPECT_EQ(quitAsNobody(), 30);
  EXPECT_TRUE(heard.isEmpty());
}

TEST_F(ForeignUserTest, ClientRefusesAnotherUsersListener) {
  ASSERT_EQ(chmod(QFile::encodeName(directory.path()).constData(), 0777), 0);
  const QByteArray path = QFile::encodeName(endpoint.socketPath);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    becomeNobody();
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = addressOf(path);
    if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) _exit(1);
    chmod(path.constData(), 0777);
    if (listen(listener, 1) != 0) _exit(2);
    if (write(ready[1], "r", 1) != 1) _exit(4);
    const int connection = accept(listener, nullptr, nullptr);
    char bytes[256];
    // Whatever the agent's client sends is noted: it should send nothing.
    _exit(read(connection, bytes, sizeof bytes) == 0 ? 0 : 3);
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  EXPECT_EQ(ControlClient::ask(endpoint, QString("unlink")).outcome, ControlClient::Outcome::foreign);
  EXPECT_EQ(waitForChild(child), 0);
}

}  // namespace
}  // namespace sendora
