#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "ClientTestSupport.h"
#include "harness/HostileServer.h"
#include "harness/ProcessProbe.h"
#include "harness/StallingProxy.h"
#include "harness/TinyProxy.h"
#include "support/Cancelled.h"

namespace sendora {
namespace {

using namespace std::chrono_literals;
using testing::agentErrorOf;
using testing::await;
using testing::clientFor;
using testing::HostileServer;
using testing::kTestToken;
using testing::proxiesOf;
using testing::TestServer;
using testing::transportErrorOf;

// Sends a little of the answer, then holds the rest back until the test ends.
TestServer::Handler stallingAfterAFewBytes(TestServer& server) {
  return [&server](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("application/json", [&server](std::size_t offset, httplib::DataSink& sink) {
      if (offset == 0) return sink.write("{\"jobId\":", 9);
      server.waitUntilReleased();
      return false;
    });
  };
}

// The server's handler refers to the server, which exists only once built.
struct StallingServer {
  TestServer* self = nullptr;
  TestServer server{[this](const httplib::Request& request, httplib::Response& response) {
    stallingAfterAFewBytes (*self)(request, response);
  }};
  StallingServer() : self(&server) {}
};

TEST(ClientTransport, StopInTheMiddleOfAResponseCancels) {
  StallingServer stalling;
  const AgentClient client = clientFor(stalling.server);
  std::stop_source stop;
  QTimer::singleShot(100ms, [&] { stop.request_stop(); });
  EXPECT_THROW(await(client.forDevice(kTestToken).nextJob(stop.get_token())), Cancelled);
}

TEST(ClientTransport, AServerThatStopsSendingTripsTheIdleTimeout) {
  StallingServer stalling;
  const AgentClient client = clientFor(stalling.server, NetworkSessionSettings{200ms, 10s, {}, {}});
  EXPECT_EQ(transportErrorOf([&] { await(client.forDevice(kTestToken).nextJob({})); }), QNetworkReply::TimeoutError);
}

TEST(ClientTransport, ATrickleThatOutlastsTheTransferLimitFails) {
  TestServer server([](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("application/json", [](std::size_t, httplib::DataSink& sink) {
      std::this_thread::sleep_for(20ms);
      return sink.write(" ", 1);
    });
  });
  const AgentClient client = clientFor(server, NetworkSessionSettings{10s, 300ms, {}, {}});
  EXPECT_EQ(transportErrorOf([&] { await(client.forDevice(kTestToken).nextJob({})); }), QNetworkReply::TimeoutError);
}

TEST(ClientTransport, ARefusedConnectionIsATransportError) {
  int port = 0;
  {
    port = TestServer([](const httplib::Request&, httplib::Response&) {}).port();
  }
  const AgentClient client(AgentClient::serverURL("http://127.0.0.1:" + QString::number(port)), nullptr, "1.0.0");
  EXPECT_EQ(transportErrorOf([&] { await(client.appVersionInfo({})); }), QNetworkReply::ConnectionRefusedError);
}

// Passes every transfer to the real session and then stops the caller, as
// if the stop had come in just after the answer.
class StoppingAfterTheAnswer : public HttpSession {
 public:
  StoppingAfterTheAnswer(std::shared_ptr<HttpSession> session, std::stop_source stop)
      : session_(std::move(session)), stop_(std::move(stop)) {}

  QCoro::Task<HttpResponse> perform(HttpRequest request, std::stop_token token) override {
    HttpResponse response = co_await session_->perform(std::move(request), token);
    stop_.request_stop();
    co_return response;
  }

 private:
  std::shared_ptr<HttpSession> session_;
  std::stop_source stop_;
};

TEST(ClientTransport, StopAfterTheAnswerStillCancels) {
  TestServer server([](const httplib::Request&, httplib::Response& response) { response.status = 204; });
  std::stop_source stop;
  const auto session = std::make_shared<StoppingAfterTheAnswer>(std::make_shared<NetworkSession>(), stop);
  const AgentClient client(AgentClient::serverURL(server.origin()), session, "1.0.0");
  EXPECT_THROW(await(client.forDevice(kTestToken).nextJob(stop.get_token())), Cancelled);
  EXPECT_EQ(server.requests().size(), 1u);
}

// This process's resident memory in KiB.
qint64 residentKiB() {
  QFile status("/proc/self/status");
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toLongLong();
  }
  return 0;
}

// How far resident memory rose above its level at the start while `work`
// ran, in KiB, looked at every few milliseconds.
qint64 memoryRiseDuring(const std::function<void()>& work) {
  const qint64 start = residentKiB();
  qint64 peak = start;
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, [&peak] { peak = std::max(peak, residentKiB()); });
  sampler.start(10);
  work();
  return std::max(peak, residentKiB()) - start;
}

// How a request to a hostile service ends.
enum class Ending {
  // At the transfer limit, as a transport error.
  timedOut,
  // At once, as an answer the client refuses.
  refused,
  // At once, with the status alone: nobody reads the body.
  statusTaken,
};

struct HostileCase {
  const char* name;
  HostileServer::Answer answer;
  std::function<void(const AgentClient&)> ask;
  Ending ending;
};

void askForAJob(const AgentClient& client) { await(client.forDevice(kTestToken).nextJob({})); }
void reportAStatus(const AgentClient& client) {
  await(client.forDevice(kTestToken).status(7, JobState::done, std::nullopt, {}));
}
void sendAHeartbeat(const AgentClient& client) { await(client.forDevice(kTestToken).heartbeat({})); }

// Services that never stop answering: each request ends within its limit
// (the transfer limit in the head, the size limit in a body) with memory
// that stays flat, and the next request fares the same, so a loop goes on.
TEST(ClientTransport, AnswersThatNeverEndAreBoundedInTimeAndMemory) {
  constexpr auto kTransferLimit = 600ms;
#ifdef __SANITIZE_ADDRESS__
  // AddressSanitizer holds freed memory in quarantine before it reuses it.
  constexpr qint64 kMemoryAllowanceKiB = 24 * 1024;
#else
  constexpr qint64 kMemoryAllowanceKiB = 8 * 1024;
#endif
  const std::vector<HostileCase> cases{
      {"endless headers", HostileServer::Answer::endlessHeaders, askForAJob, Ending::timedOut},
      {"an endless header line", HostileServer::Answer::endlessHeaderLine, askForAJob, Ending::timedOut},
      {"an endless status line", HostileServer::Answer::endlessStatusLine, askForAJob, Ending::timedOut},
      {"an endless JSON body", HostileServer::Answer::endlessBody, askForAJob, Ending::refused},
      {"an endless body nobody reads", HostileServer::Answer::endlessBody, reportAStatus, Ending::statusTaken},
      {"an endless heartbeat answer", HostileServer::Answer::endlessBody, sendAHeartbeat, Ending::statusTaken},
      {"a head past 64 KiB", HostileServer::Answer::largeHeadThenEndlessBody, reportAStatus, Ending::refused},
  };
  for (const HostileCase& row : cases) {
    HostileServer server(row.answer);
    const AgentClient client =
        AgentClient(AgentClient::serverURL(server.origin()),
                    std::make_shared<NetworkSession>(NetworkSessionSettings{10s, kTransferLimit, {}, {}}),
                    testing::kTestAppVersion);
    for (int attempt = 0; attempt < 2; ++attempt) {
      QElapsedTimer elapsed;
      elapsed.start();
      std::optional<QNetworkReply::NetworkError> transport;
      std::optional<AgentError> refused;
      const qint64 rise = memoryRiseDuring(
          [&] { transport = transportErrorOf([&] { refused = agentErrorOf([&] { row.ask(client); }); }); });
      EXPECT_EQ(transport, row.ending == Ending::timedOut ? std::optional(QNetworkReply::TimeoutError) : std::nullopt)
          << row.name;
      EXPECT_EQ(refused, row.ending == Ending::refused ? std::optional(AgentError::invalidResponse()) : std::nullopt)
          << row.name;
      // At once means well before the transfer limit.
      EXPECT_LT(elapsed.elapsed(), row.ending == Ending::timedOut ? 3000 : 400) << row.name;
      EXPECT_LT(rise, kMemoryAllowanceKiB) << row.name;
    }
    // Each answer's connection was dropped, not left to the server (Qt may
    // try a request again once on a fresh connection when one dropped early).
    const QDeadlineTimer deadline(5000);
    while (server.droppedConnections() < 2 && !deadline.hasExpired()) QThread::msleep(10);
    EXPECT_GE(server.droppedConnections(), 2) << row.name;
  }
}

// A certificate authority and a server certificate for 127.0.0.1, made for
// this run in a directory that goes away with the suite.
class ClientTls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    directory_ = new QTemporaryDir();
    ASSERT_TRUE(directory_->isValid());
    const QString dir = directory_->path();
    QFile extensions(dir + "/server.ext");
    ASSERT_TRUE(extensions.open(QIODevice::WriteOnly));
    extensions.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
    extensions.close();
    const QStringList ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    runOpenssl(QStringList{"req", "-x509"} + ec +
               QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Agent Test CA", "-addext",
                           "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=keyCertSign"});
    runOpenssl(QStringList{"req"} + ec +
               QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"});
    runOpenssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
                "server.pem", "-days", "2", "-extfile", "server.ext"});
  }

  static void TearDownTestSuite() {
    delete directory_;
    directory_ = nullptr;
  }

  static void runOpenssl(const QStringList& arguments) {
    QProcess process;
    process.setWorkingDirectory(directory_->path());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start("openssl", arguments);
    ASSERT_TRUE(process.waitForFinished(30'000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAll().toStdString();
  }

  static QString file(const char* name) { return directory_->filePath(name); }

  static std::unique_ptr<httplib::Server> tlsServer() {
    return std::make_unique<httplib::SSLServer>(file("server.pem").toStdString().c_str(),
                                                file("server.key").toStdString().c_str());
  }

  static void answerVersion(const httplib::Request&, httplib::Response& response) {
    response.set_content(R"({"latestVersion":"1.0.0","minimumVersion":"1.0.0","downloadUrl":"https://h/"})",
                         "application/json");
  }

  // A session that trusts this run's authority and goes through the proxies of `proxies`.
  static NetworkSessionSettings settingsWith(ProxyRules proxies, std::chrono::milliseconds transferLimit = 60s) {
    NetworkSessionSettings settings;
    settings.transferLimit = transferLimit;
    settings.extraCertificateAuthorities = QSslCertificate::fromPath(file("ca.pem"));
    settings.proxies = std::move(proxies);
    return settings;
  }

  static inline QTemporaryDir* directory_ = nullptr;
};

// Waits a little, the event loop running, for a proxy of the test's own to
// see what it should.
bool soon(const std::function<bool()>& condition) {
  const QDeadlineTimer deadline(5000);
  while (!condition() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return condition();
}

TEST_F(ClientTls, HttpsWithATrustedAuthoritySucceeds) {
  TestServer server(answerVersion, tlsServer());
  const QList<QSslCertificate> authority = QSslCertificate::fromPath(file("ca.pem"));
  ASSERT_EQ(authority.size(), 1);
  const AgentClient client = clientFor(server, NetworkSessionSettings{40s, 60s, authority, {}});
  EXPECT_TRUE(await(client.appVersionInfo({})).has_value());
}

TEST_F(ClientTls, HttpsThroughAProxyShowsItNothingButTheTunnel) {
  TestServer server(answerVersion, tlsServer());
  const harness::TinyProxy proxy;
  ASSERT_TRUE(proxy.isReady());
  const QList<QSslCertificate> authority = QSslCertificate::fromPath(file("ca.pem"));
  const AgentClient client = clientFor(
      server, NetworkSessionSettings{40s, 60s, authority, testing::proxiesOf({{"https_proxy", proxy.url().toUtf8()}})});
  await(client.forDevice(kTestToken).heartbeat({}));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].headers.find("Authorization")->second, std::string("Bearer ") + kTestToken);
  EXPECT_EQ(proxy.requests().join('\n').toStdString(),
            "CONNECT 127.0.0.1:" + std::to_string(server.port()) + " HTTP/1.1");
}

TEST_F(ClientTls, HttpsWithAnUntrustedCertificateIsATransportError) {
  TestServer server(answerVersion, tlsServer());
  const AgentClient client = clientFor(server);
  EXPECT_EQ(transportErrorOf([&] { await(client.appVersionInfo({})); }), QNetworkReply::SslHandshakeFailedError);
  EXPECT_TRUE(server.requests().empty());
}

// Proxies that answer a CONNECT with a head that never ends: the connection
// is ended once the answer passes the largest head the agent takes, long
// before the transfer limit, and the request fails as a tunnel the proxy did
// not open. What the proxy managed to send is what the agent could have kept.
TEST_F(ClientTls, AProxysEndlessAnswerToATunnelIsCutShort) {
  constexpr qint64 kMostSent = 8 * 1024 * 1024;
  const struct {
    const char* name;
    HostileServer::Answer answer;
  } cases[] = {{"endless headers", HostileServer::Answer::endlessHeaders},
               {"an endless header line", HostileServer::Answer::endlessHeaderLine},
               {"an endless status line", HostileServer::Answer::endlessStatusLine}};
  for (const auto& [name, answer] : cases) {
    const HostileServer proxy(answer);
    const AgentClient client(
        AgentClient::serverURL("https://127.0.0.1:9"),
        std::make_shared<NetworkSession>(settingsWith(proxiesOf({{"https_proxy", proxy.origin().toUtf8()}}), 3s)),
        testing::kTestAppVersion);
    EXPECT_EQ(transportErrorOf([&] { await(client.appVersionInfo({})); }), QNetworkReply::UnknownProxyError) << name;
    EXPECT_LT(proxy.bytesSent(), kMostSent) << name;
    EXPECT_TRUE(soon([&] { return proxy.droppedConnections() >= 1; })) << name;
  }
}

// A proxy that takes the first connection and never answers it: the request
// on it ends at its limit (the transfer limit or the idle timeout), that
// connection is dropped, and the next request goes through on a new one.
TEST_F(ClientTls, AProxyThatNeverAnswersAConnectionHoldsUpOnlyTheRequestOnIt) {
  const struct {
    const char* name;
    std::chrono::milliseconds idleTimeout;
    std::chrono::milliseconds transferLimit;
  } cases[] = {{"transfer limit", 10s, 500ms}, {"idle timeout", 500ms, 10s}};
  for (const auto& [name, idleTimeout, transferLimit] : cases) {
    TestServer server(answerVersion, tlsServer());
    const testing::StallingProxy proxy;
    NetworkSessionSettings settings = settingsWith(proxiesOf({{"https_proxy", proxy.url().toUtf8()}}), transferLimit);
    settings.idleTimeout = idleTimeout;
    const AgentClient client = clientFor(server, settings);
    EXPECT_EQ(transportErrorOf([&] { await(client.appVersionInfo({})); }), QNetworkReply::TimeoutError) << name;
    EXPECT_EQ(transportErrorOf([&] { EXPECT_TRUE(await(client.appVersionInfo({})).has_value()) << name; }),
              std::nullopt)
        << name;
    EXPECT_GE(proxy.connections(), 2) << name;
    EXPECT_TRUE(soon([&] { return proxy.stalledConnectionDropped(); })) << name;
  }
}

HttpRequest getOf(const TestServer& server) {
  HttpRequest request;
  request.method = kGetMethod;
  request.url = QUrl(server.origin() + "/");
  return request;
}

// A plain request that a proxy forwards takes its answer on a connection
// that has written no more than a CONNECT: while a tunnel is set up through
// the same proxy, a large answer there is never taken for the proxy's
// endless answer to a CONNECT.
TEST_F(ClientTls, AForwardedAnswerIsNeverTakenForATunnelSetUp) {
  constexpr std::size_t kChunk = 64 * 1024;
  constexpr std::size_t kChunks = 32;
  TestServer plain([](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
      if (offset == kChunk * kChunks) {
        sink.done();
        return true;
      }
      // Slow enough for the watch of the tunnel to look at it many times.
      std::this_thread::sleep_for(10ms);
      return sink.write(std::string(kChunk, 'x').data(), kChunk);
    });
  });
  TestServer tls(answerVersion, tlsServer());
  const testing::StallingProxy proxy;
  const QByteArray url = proxy.url().toUtf8();
  const auto session =
      std::make_shared<NetworkSession>(settingsWith(proxiesOf({{"https_proxy", url}, {"http_proxy", url}}), 3s));
  // Takes the connection the proxy never answers, and waits there for its tunnel.
  QCoro::Task<HttpResponse> tunnelled = session->perform(getOf(tls), {});
  ASSERT_TRUE(soon([&] { return proxy.connections() == 1; }));
  HttpResponse forwarded;
  EXPECT_EQ(transportErrorOf([&] { forwarded = await(session->perform(getOf(plain), {})); }), std::nullopt);
  EXPECT_EQ(forwarded.status, 200);
  EXPECT_EQ(forwarded.body.size(), static_cast<qsizetype>(kChunk * kChunks));
  EXPECT_EQ(transportErrorOf([&] { await(std::move(tunnelled)); }), QNetworkReply::TimeoutError);
}

// The connections a session keeps between requests notice within minutes a
// peer that has gone silent (a NAT or a proxy that dropped its session),
// directly and through a proxy's tunnel.
TEST_F(ClientTls, KeptConnectionsNoticeASilentPeerWithinMinutes) {
  constexpr int kLongestUnnoticedSeconds = 5 * 60;
  TestServer server(answerVersion, tlsServer());
  const harness::TinyProxy proxy;
  ASSERT_TRUE(proxy.isReady());
  const struct {
    const char* name;
    ProxyRules proxies;
    int port;
  } cases[] = {{"direct", ProxyRules(), server.port()},
               {"through a tunnel", proxiesOf({{"https_proxy", proxy.url().toUtf8()}}), proxy.port()}};
  for (const auto& [name, proxies, port] : cases) {
    const AgentClient client = clientFor(server, settingsWith(proxies));
    EXPECT_TRUE(await(client.appVersionInfo({})).has_value()) << name;
    const QList<harness::ProcessProbe::KeepAlive> connections = harness::ProcessProbe::ownKeepAliveTo(port);
    EXPECT_FALSE(connections.isEmpty()) << name;
    for (const harness::ProcessProbe::KeepAlive& connection : connections) {
      EXPECT_TRUE(connection.enabled) << name;
      EXPECT_LE(connection.idleSeconds + connection.intervalSeconds * connection.probes, kLongestUnnoticedSeconds)
          << name;
    }
  }
}

}  // namespace
}  // namespace sendora
