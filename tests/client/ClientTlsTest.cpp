// HTTPS against real TLS servers with certificates of throwaway
// authorities: which authorities the session trusts, and what a failed
// handshake is.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "ClientTestSupport.h"
#include "client/CertificateError.h"
#include "harness/TestAuthority.h"
#include "harness/TinyProxy.h"

namespace sendora {
namespace {

using testing::await;
using testing::clientFor;
using testing::kTestToken;
using testing::TestServer;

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

}  // namespace
}  // namespace sendora
