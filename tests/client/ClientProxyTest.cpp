/*
 * Sends version requests through a local proxy and checks both what the proxy receives and how its
 * refusals are reported. Both tests build their client with `clientThrough`, which ties one proxy
 * variable to one proxy URL, and then run the request to its end with `await`. The first test
 * reads the request line the proxy recorded. The parameterised one sets up the proxy and the
 * origin from a `RefusalCase` and compares the text of the resulting `ProxyError`.
 */
#include <gtest/gtest.h>

#include "ClientTestSupport.h"
#include "client/ProxyError.h"
#include "harness/TinyProxy.h"

namespace sendora {
namespace {

using harness::TinyProxy;
using testing::await;
using testing::proxiesOf;
using testing::TestServer;

const TinyProxy::Credentials kAlice{"alice", "s3cret-word"};
const TinyProxy::Credentials kWrongPassword{"alice", "not-the-word"};

void answerVersion(const httplib::Request&, httplib::Response& response) {
  response.set_content(R"({"latestVersion":"1.0.0","minimumVersion":"1.0.0","downloadUrl":"https://h/"})",
                       "application/json");
}

// The rules hold `variable` alone, so proxy variables set on the machine running the tests have no
// say in the outcome.
AgentClient clientThrough(const QString& origin, const QByteArray& variable, const QString& proxy) {
  NetworkSessionSettings settings;
  settings.proxies = proxiesOf({{variable, proxy.toUtf8()}});
  return AgentClient(AgentClient::serverURL(origin), std::make_shared<NetworkSession>(std::move(settings)),
                     testing::kTestAppVersion);
}

TEST(ClientProxy, PlainHttpIsHandedToTheProxyWholeAsCurlDoes) {
  TestServer server(answerVersion);
  const TinyProxy proxy;
  ASSERT_TRUE(proxy.isReady());
  const AgentClient client = clientThrough(server.origin(), "http_proxy", proxy.url());
  EXPECT_TRUE(await(client.appVersionInfo({})).has_value());
  // A forwarded request carries the absolute URL in its request line, where a tunnel would show
  // CONNECT. Comparing the joined list also proves that the proxy saw exactly one request.
  EXPECT_EQ(proxy.requests().join('\n').toStdString(),
            "GET " + server.origin().toStdString() + "/agent/app-version HTTP/1.1");
}

struct RefusalCase {
  const char* name;
  // Also picks the origin's scheme: "https_proxy" makes the test ask for an https address, any
  // other value the plain server.
  QByteArray variable;
  // Requires credentials; none for an open proxy.
  std::optional<TinyProxy::Credentials> required;
  // Given in the proxy URL.
  std::optional<TinyProxy::Credentials> given;
  bool proxyGone;
  // The middle of the expected message, between the proxy's address and "— retrying".
  const char* answer;
};

// GoogleTest finds this by argument type and prints the case's name in place of its raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class ProxyRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Every refusal is a transport failure, retried like any other, whose text
// names the proxy by host and port and never its password.
TEST_P(ProxyRefusal, IsATransportFailureThatNamesTheProxyAndItsAnswer) {
  const RefusalCase& c = GetParam();
  TestServer server(answerVersion);
  TinyProxy proxy(c.required);
  // Once stopped, its port refuses connections: a service the proxy cannot
  // open a tunnel to.
  TinyProxy closed;
  ASSERT_TRUE(proxy.isReady() && closed.isReady());
  closed.stop();
  if (c.proxyGone) proxy.stop();
  // The https origin needs no TLS server, since no case gets as far as a handshake. With the right
  // credentials, TunnelRefused gets past the proxy's check and fails at this closed port.
  const QString origin =
      c.variable == "https_proxy" ? QString("https://127.0.0.1:%1").arg(closed.port()) : server.origin();
  const AgentClient client = clientThrough(origin, c.variable, proxy.url(c.given));
  try {
    await(client.appVersionInfo({}));
    FAIL() << "the request went through";
  } catch (const ProxyError& error) {
    EXPECT_EQ(QString::fromUtf8(error.what()),
              QString("Proxy 127.0.0.1:%1 %2 — retrying").arg(proxy.port()).arg(c.answer));
    EXPECT_FALSE(QString::fromUtf8(error.what()).contains(kAlice.password));
    EXPECT_FALSE(QString::fromUtf8(error.what()).contains(kWrongPassword.password));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyRefusal,
    ::testing::Values(RefusalCase{"GoneForHttp", "http_proxy", std::nullopt, std::nullopt, true, "is not running"},
                      RefusalCase{"GoneForHttps", "https_proxy", std::nullopt, std::nullopt, true, "is not running"},
                      RefusalCase{"NoCredentialsForHttp", "http_proxy", kAlice, std::nullopt, false,
                                  "asks for a user name and password"},
                      RefusalCase{"NoCredentialsForHttps", "https_proxy", kAlice, std::nullopt, false,
                                  "asks for a user name and password"},
                      RefusalCase{"WrongCredentialsForHttp", "http_proxy", kAlice, kWrongPassword, false,
                                  "refused its user name and password"},
                      RefusalCase{"WrongCredentialsForHttps", "https_proxy", kAlice, kWrongPassword, false,
                                  "refused its user name and password"},
                      RefusalCase{"TunnelRefused", "https_proxy", kAlice, kAlice, false,
                                  "did not open a connection to the service"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sendora
