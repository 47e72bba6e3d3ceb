// HTTPS against real TLS servers with certificates of throwaway
// authorities: which authorities the session trusts, and what a failed
// handshake is.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "ClientTestSupport.h"
#include "client/CertificateError.h"
#include "harness/AuthorityStore.h"
#include "harness/FileOpenings.h"
#include "harness/HostileServer.h"
#include "harness/Http2Service.h"
#include "harness/ProcessProbe.h"
#include "harness/StallingProxy.h"
#include "harness/TestAuthority.h"
#include "harness/TinyProxy.h"
#include "support/Cancelled.h"

namespace sendora {
namespace {

using namespace std::chrono_literals;
using harness::ProcessProbe;
using testing::agentErrorOf;
using testing::await;
using testing::clientFor;
using testing::HostileServer;
using testing::Http2Service;
using testing::kTestToken;
using testing::proxiesOf;
using testing::TestServer;
using testing::transportErrorOf;

constexpr auto kNotTrusted =
    "The certificate of 127.0.0.1:%1 was not trusted — retrying. If your network inspects HTTPS, set SSL_CERT_FILE "
    "to the certificate authority it uses, then restart Sendora.";

// The authority of the service's certificate, and a stranger to it.
class ClientTls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    service_ = new harness::TestAuthority();
    stranger_ = new harness::TestAuthority();
  }

  static void TearDownTestSuite() {
    delete service_;
    delete stranger_;
  }

  void SetUp() override {
    ASSERT_TRUE(service_->isReady()) << service_->problem().toStdString();
    ASSERT_TRUE(stranger_->isReady()) << stranger_->problem().toStdString();
  }

  static std::unique_ptr<httplib::Server> tlsServer() {
    return std::make_unique<httplib::SSLServer>(service_->certificateFile().toStdString().c_str(),
                                                service_->keyFile().toStdString().c_str());
  }

  static void answerVersion(const httplib::Request&, httplib::Response& response) {
    response.set_content(R"({"latestVersion":"1.0.0","minimumVersion":"1.0.0","downloadUrl":"https://h/"})",
                         "application/json");
  }

  static NetworkSessionSettings trusting(TrustedAuthorities authorities, ProxyRules proxies = {}) {
    NetworkSessionSettings settings;
    settings.authorities = std::move(authorities);
    settings.proxies = std::move(proxies);
    return settings;
  }

  // A session that trusts the service's authority and goes through the proxies of `proxies`.
  static NetworkSessionSettings settingsWith(ProxyRules proxies, std::chrono::milliseconds transferLimit = 60s) {
    NetworkSessionSettings settings = trusting(TrustedAuthorities(service_->authorityFile(), std::nullopt), proxies);
    settings.transferLimit = transferLimit;
    return settings;
  }

  // A client of `origin` that trusts the service's authority.
  static AgentClient trustingClientOf(const QString& origin) {
    return AgentClient(
        AgentClient::serverURL(origin),
        std::make_shared<NetworkSession>(trusting(TrustedAuthorities(service_->authorityFile(), std::nullopt))),
        testing::kTestAppVersion);
  }

  // The failure of the heartbeat, which carries the token; none when it went through.
  static std::optional<std::string> heartbeatFailure(const TestServer& server, const NetworkSessionSettings& settings) {
    try {
      await(clientFor(server, settings).forDevice(kTestToken).heartbeat({}));
    } catch (const TransportError& error) {
      return error.what();
    }
    return std::nullopt;
  }

  static inline harness::TestAuthority* service_ = nullptr;
  static inline harness::TestAuthority* stranger_ = nullptr;
};

enum class Authority { service, stranger, missing };

struct TrustCase {
  const char* name;
  // What SSL_CERT_FILE names; unset when none.
  std::optional<Authority> file;
  // The folders SSL_CERT_DIR lists; unset when none.
  QList<Authority> folders;
  bool trusted;
};

void PrintTo(const TrustCase& c, std::ostream* out) { *out << c.name; }

class ClientTrust : public ClientTls, public ::testing::WithParamInterface<TrustCase> {
 protected:
  static QString fileOf(Authority authority) {
    return authority == Authority::missing ? QStringLiteral("/nonexistent/authority.pem")
                                           : authorityOf(authority).authorityFile();
  }
  static QString folderOf(Authority authority) {
    return authority == Authority::missing ? QStringLiteral("/nonexistent") : authorityOf(authority).authorityFolder();
  }
  static const harness::TestAuthority& authorityOf(Authority authority) {
    return authority == Authority::service ? *service_ : *stranger_;
  }
  static TrustedAuthorities authoritiesOf(const TrustCase& c) {
    QStringList folders;
    for (const Authority folder : c.folders) folders << folderOf(folder);
    return TrustedAuthorities(c.file ? std::optional(fileOf(*c.file)) : std::nullopt,
                              folders.isEmpty() ? std::nullopt : std::optional(folders.join(':')));
  }
};

// Each variable stands in for its own part of the system's authorities; the
// service's certificate is trusted when either part holds its authority.
TEST_P(ClientTrust, TrustsTheAuthoritiesTheVariablesName) {
  const TrustCase& c = GetParam();
  TestServer server([](const httplib::Request&, httplib::Response& response) { response.status = 200; }, tlsServer());
  const std::optional<std::string> failure = heartbeatFailure(server, trusting(authoritiesOf(c)));
  if (c.trusted) {
    EXPECT_EQ(failure, std::nullopt);
    EXPECT_EQ(server.requests().size(), 1u);
  } else {
    EXPECT_EQ(failure, QString(kNotTrusted).arg(server.port()).toStdString());
    // Refused in the handshake: the token never went out.
    EXPECT_TRUE(server.requests().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClientTrust,
    ::testing::Values(TrustCase{"SystemOnly", std::nullopt, {}, false},
                      TrustCase{"FileOfTheAuthority", Authority::service, {}, true},
                      TrustCase{"FileOfAnotherAuthority", Authority::stranger, {}, false},
                      TrustCase{"MissingFile", Authority::missing, {}, false},
                      TrustCase{"FolderOfTheAuthority", std::nullopt, {Authority::service}, true},
                      TrustCase{"SecondOfTwoFolders", std::nullopt, {Authority::stranger, Authority::service}, true},
                      TrustCase{"FileReplacesOnlyTheFile", Authority::stranger, {Authority::service}, true},
                      TrustCase{"FolderReplacesOnlyTheFolder", Authority::service, {Authority::stranger}, true},
                      TrustCase{"NeitherPart", Authority::stranger, {Authority::stranger, Authority::missing}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClientTls, ThroughAProxyTheTokenTravelsOnlyInsideTheTunnel) {
  TestServer server(answerVersion, tlsServer());
  const harness::TinyProxy proxy;
  ASSERT_TRUE(proxy.isReady());
  const NetworkSessionSettings settings = trusting(TrustedAuthorities(service_->authorityFile(), std::nullopt),
                                                   testing::proxiesOf({{"https_proxy", proxy.url().toUtf8()}}));
  EXPECT_EQ(heartbeatFailure(server, settings), std::nullopt);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].headers.find("Authorization")->second, std::string("Bearer ") + kTestToken);
  EXPECT_EQ(proxy.requests().join('\n').toStdString(),
            "CONNECT 127.0.0.1:" + std::to_string(server.port()) + " HTTP/1.1");
}

// The certificate of the service behind the proxy is what is not trusted,
// and the notice names the service, not the proxy.
TEST_F(ClientTls, ThroughAProxyAnUntrustedCertificateNamesTheService) {
  TestServer server(answerVersion, tlsServer());
  const harness::TinyProxy proxy;
  ASSERT_TRUE(proxy.isReady());
  const NetworkSessionSettings settings = trusting(TrustedAuthorities(stranger_->authorityFile(), std::nullopt),
                                                   testing::proxiesOf({{"https_proxy", proxy.url().toUtf8()}}));
  EXPECT_EQ(heartbeatFailure(server, settings), QString(kNotTrusted).arg(server.port()).toStdString());
  EXPECT_TRUE(server.requests().empty());
}

// The harness's certificate names both loopback names the service is reached by.
TEST_F(ClientTls, LocalhostIsTrustedAsWellAsTheAddress) {
  TestServer server(answerVersion, tlsServer());
  const AgentClient client = trustingClientOf(QString("https://localhost:%1").arg(server.port()));
  EXPECT_TRUE(await(client.appVersionInfo({})).has_value());
}

// A handshake that never got to a certificate is no question of trust.
TEST_F(ClientTls, AServerThatSpeaksNoTlsIsAPlainTransportFailure) {
  TestServer server(answerVersion);
  const AgentClient client = trustingClientOf(QString("https://127.0.0.1:%1").arg(server.port()));
  try {
    await(client.appVersionInfo({}));
    ADD_FAILURE() << "no failure";
  } catch (const CertificateError& error) {
    ADD_FAILURE() << error.what();
  } catch (const TransportError& error) {
    EXPECT_EQ(error.code(), QNetworkReply::SslHandshakeFailedError);
  }
}

// Waits a little, the event loop running, for a proxy of the test's own to
// see what it should.
bool soon(const std::function<bool()>& condition) {
  const QDeadlineTimer deadline(5000);
  while (!condition() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return condition();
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

// A service that offers HTTP/2 is spoken to in HTTP/1.1 alone: the agent
// never offers h2 in the handshake, so neither a header block without end
// nor a table named over and over is ever read; what comes instead is an
// HTTP/1.1 head without end, cut at the largest head.
TEST_F(ClientTls, AServiceThatOffersHttp2IsSpokenToOnlyInHttp11) {
  constexpr auto kTransferLimit = 30s;
  for (const Http2Service::Answer answer :
       {Http2Service::Answer::endlessContinuation, Http2Service::Answer::tableAbuse}) {
    const Http2Service service(answer, service_->certificateFile(), service_->keyFile());
    ASSERT_TRUE(service.isReady());
    NetworkSessionSettings settings = trusting(TrustedAuthorities(service_->authorityFile(), std::nullopt));
    settings.transferLimit = kTransferLimit;
    const AgentClient client(AgentClient::serverURL(service.origin()),
                             std::make_shared<NetworkSession>(std::move(settings)), testing::kTestAppVersion);
    const std::chrono::microseconds before = ProcessProbe::ownThreadCpuTime();
    EXPECT_EQ(agentErrorOf([&] { await(client.forDevice(kTestToken).nextJob({})); }), AgentError::invalidResponse());
    EXPECT_LT(ProcessProbe::ownThreadCpuTime() - before, kTransferLimit / 10);
    EXPECT_EQ(service.offers(), QStringList{"http/1.1"});
    EXPECT_EQ(service.chosen(), QStringList{"http/1.1"});
  }
}

// A shared host's certificate of 1,500 names makes a chain of about 80 kB,
// which a slow proxy hands over piece by piece before the agent answers the
// handshake: the tunnel is the service's from the proxy's "200" on, and the
// request goes through.
TEST_F(ClientTls, ThroughASlowProxyALargeCertificateChainConnects) {
  constexpr qint64 kLargeChain = 80'000;
  const harness::TestAuthority shared(1500);
  ASSERT_TRUE(shared.isReady()) << shared.problem().toStdString();
  ASSERT_GT(QFileInfo(shared.certificateFile()).size(), kLargeChain);
  TestServer server(answerVersion, std::make_unique<httplib::SSLServer>(shared.certificateFile().toStdString().c_str(),
                                                                        shared.keyFile().toStdString().c_str()));
  const testing::StallingProxy proxy(testing::StallingProxy::Manner::slow);
  NetworkSessionSettings settings = trusting(TrustedAuthorities(shared.authorityFile(), std::nullopt),
                                             proxiesOf({{"https_proxy", proxy.url().toUtf8()}}));
  EXPECT_EQ(heartbeatFailure(server, settings), std::nullopt);
  EXPECT_EQ(server.requests().size(), 1u);
}

// While a proxy keeps a tunnel waiting, nothing of the agent runs: the
// main thread sleeps until the proxy, or a limit, wakes it.
TEST_F(ClientTls, ASilentProxyCostsNoTime) {
  constexpr auto kWatched = 1s;
  constexpr auto kMostSpent = 15ms;
  const testing::StallingProxy proxy;
  const auto session =
      std::make_shared<NetworkSession>(settingsWith(proxiesOf({{"https_proxy", proxy.url().toUtf8()}}), 30s));
  HttpRequest request;
  request.method = kGetMethod;
  request.url = QUrl("https://127.0.0.1:9/");
  std::stop_source stop;
  QCoro::Task<HttpResponse> waiting = session->perform(request, stop.get_token());
  ASSERT_TRUE(soon([&] { return proxy.connections() == 1; }));
  const std::chrono::microseconds before = ProcessProbe::ownThreadCpuTime();
  QEventLoop loop;
  QTimer::singleShot(kWatched, &loop, &QEventLoop::quit);
  loop.exec();
  EXPECT_LT(ProcessProbe::ownThreadCpuTime() - before, kMostSpent);
  stop.request_stop();
  EXPECT_THROW(await(std::move(waiting)), Cancelled);
}

// An organisation's store of thousands of authorities under hashed names is
// looked up by the name of the certificate's issuer, never read whole: the
// first request opens a file or two of it, and costs what any other does.
TEST_F(ClientTls, AStoreOfThousandsOfAuthoritiesIsLookedUpNotRead) {
  constexpr int kAuthorities = 3000;
  constexpr int kMostOpened = 4;
  constexpr auto kMostSpent = 500ms;
  harness::AuthorityStore store(kAuthorities);
  ASSERT_TRUE(store.isReady());
  ASSERT_TRUE(store.add(service_->authorityFile()));
  TestServer server([](const httplib::Request&, httplib::Response& response) { response.status = 200; }, tlsServer());
  const NetworkSessionSettings settings = trusting(TrustedAuthorities(stranger_->authorityFile(), store.folder()));
  harness::FileOpenings openings(store.folder());
  ASSERT_TRUE(openings.isReady());
  const std::chrono::microseconds before = ProcessProbe::ownThreadCpuTime();
  EXPECT_EQ(heartbeatFailure(server, settings), std::nullopt);
  EXPECT_LT(ProcessProbe::ownThreadCpuTime() - before, kMostSpent);
  // The service's authority came from the store: it was looked up there.
  const QStringList opened = openings.take();
  EXPECT_FALSE(opened.isEmpty());
  EXPECT_LE(opened.size(), kMostOpened) << opened.join(' ').toStdString();
}

}  // namespace
}  // namespace sendora
