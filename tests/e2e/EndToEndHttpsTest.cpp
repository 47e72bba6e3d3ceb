// The agent binary against the development service over HTTPS, the
// service's certificate signed by the harness's throwaway authority:
// directly and through a real proxy's tunnel, and with the certificate not
// trusted.
#include <signal.h>

#include <memory>

#include "EndToEndFixture.h"
#include "harness/FileOpenings.h"
#include "harness/TestAuthority.h"
#include "harness/TinyProxy.h"

namespace sendora::e2e {
namespace {

using harness::TinyProxy;

constexpr auto kNotTrusted =
    "The certificate of 127.0.0.1:%1 was not trusted — retrying. If your network inspects HTTPS, set SSL_CERT_FILE "
    "to the certificate authority it uses, then restart Sendora.";
constexpr auto kOffline = "Offline — retrying";

struct HttpsCase {
  const char* name;
  bool proxied;
};

void PrintTo(const HttpsCase& c, std::ostream* out) { *out << c.name; }

class EndToEndHttps : public EndToEndTest, public ::testing::WithParamInterface<HttpsCase> {};

TEST_P(EndToEndHttps, LinksUploadsPrintsAndReports) {
  std::unique_ptr<TinyProxy> proxy;
  if (GetParam().proxied) {
    proxy = std::make_unique<TinyProxy>();
    ASSERT_TRUE(proxy->isReady());
    setAgentVariable("https_proxy", proxy->url());
    // Never used for https.
    setAgentVariable("http_proxy", "http://127.0.0.1:1");
  }
  startService({}, Transport::https);
  ASSERT_TRUE(origin().starts_with("https://127.0.0.1:"));
  ASSERT_NO_FATAL_FAILURE(startLinkedAgent());
  const QStringList opened = openedPages();
  ASSERT_EQ(opened.size(), 1);
  EXPECT_TRUE(opened[0].startsWith(QString::fromStdString(origin()) + "/link/")) << opened[0].toStdString();
  EXPECT_TRUE(servicePrinters().contains(kOffice));

  const qint64 jobId = submit(kOffice);
  ASSERT_TRUE(waitForEnd(jobId)) << agentOutput().toStdString();
  EXPECT_EQ(reports(jobId), (QStringList{"printing", "done"}));
  EXPECT_TRUE(waitUntil(
      [this] { return state().value("devices").toArray().at(0).toObject().value("lastHeartbeat").isString(); }));
  if (!proxy) return;
  const QStringList tunnels = proxy->requests();
  ASSERT_FALSE(tunnels.isEmpty());
  for (const QString& request : tunnels) {
    EXPECT_EQ(request, QString("CONNECT 127.0.0.1:%1 HTTP/1.1").arg(servicePort()));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, EndToEndHttps,
                         ::testing::Values(HttpsCase{"Direct", false}, HttpsCase{"ThroughTinyproxy", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// An agent of a plain-HTTP origin has no use for TLS, and never sets it up:
// the authorities the environment names are never read.
TEST_F(EndToEndHttps, PlainHttpNeverReadsTheAuthorities) {
  const harness::TestAuthority authority;
  ASSERT_TRUE(authority.isReady()) << authority.problem().toStdString();
  harness::FileOpenings openings(authority.authorityFolder());
  ASSERT_TRUE(openings.isReady());
  setAgentVariable("SSL_CERT_FILE", authority.authorityFile());
  setAgentVariable("SSL_CERT_DIR", authority.authorityFolder());
  startService();
  ASSERT_NO_FATAL_FAILURE(startLinkedAgent());
  const qint64 jobId = submit(kOffice);
  ASSERT_TRUE(waitForEnd(jobId)) << agentOutput().toStdString();
  EXPECT_EQ(openings.take(), QStringList());
}

struct UntrustedCase {
  const char* name;
  // SSL_CERT_FILE names an authority that did not sign the certificate;
  // else it is unset and only the system's authorities are trusted.
  bool namesAnotherAuthority;
};

void PrintTo(const UntrustedCase& c, std::ostream* out) { *out << c.name; }

class EndToEndUntrusted : public EndToEndTest, public ::testing::WithParamInterface<UntrustedCase> {
 protected:
  // How many requests carried the token of the (one) linked device.
  qint64 requestsWithToken() const {
    return state().value("devices").toArray().at(0).toObject().value("requestsWithToken").toInteger(-1);
  }
};

// The agent linked while the certificate was trusted; started again without
// that trust, it says why it cannot reach the service and never sends the
// token to whoever shows that certificate.
TEST_P(EndToEndUntrusted, SaysTheCertificateWasNotTrustedAndNeverSendsTheToken) {
  const harness::TestAuthority stranger;
  ASSERT_TRUE(stranger.isReady()) << stranger.problem().toStdString();
  startService({}, Transport::https);
  ASSERT_NO_FATAL_FAILURE(startLinkedAgent());
  ASSERT_NO_FATAL_FAILURE(stopAgent(SIGTERM));
  const qint64 before = requestsWithToken();
  ASSERT_GT(before, 0);

  if (GetParam().namesAnotherAuthority) {
    setAgentVariable("SSL_CERT_FILE", stranger.authorityFile());
  } else {
    removeAgentVariable("SSL_CERT_FILE");
  }
  startAgent();
  const QString notice = QString(kNotTrusted).arg(servicePort());
  // Every loop has tried and failed, and the notice is the certificate's.
  QJsonObject status;
  ASSERT_TRUE(waitUntil([&] {
    status = agentStatus();
    for (const QJsonValue& loop : status.value("loops").toArray()) {
      if (loop.toObject().value("lastError") != notice) return false;
    }
    return status.value("notice") == notice;
  })) << agentOutput().toStdString();
  EXPECT_EQ(status.value("status"), QString(kOffline));
  // The headless log says it too.
  EXPECT_TRUE(waitUntil([&] { return agentOutput().contains(notice + "\n"); })) << agentOutput().toStdString();
  EXPECT_EQ(requestsWithToken(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, EndToEndUntrusted,
                         ::testing::Values(UntrustedCase{"SystemAuthoritiesOnly", false},
                                           UntrustedCase{"AnotherAuthority", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sendora::e2e
