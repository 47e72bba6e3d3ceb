// The agent binary behind a real proxy (tinyproxy) in front of the
// development service: what goes through it, what it is shown, and what the
// user is told when it refuses.
#include <QSet>
#include <optional>

#include "EndToEndFixture.h"
#include "harness/ProcessProbe.h"
#include "harness/TestQueue.h"
#include "harness/TinyProxy.h"

namespace sendora::e2e {
namespace {

using harness::TinyProxy;

constexpr auto kNullDevice = "file:///dev/null";
const TinyProxy::Credentials kAlice{"alice", "s3cret-word"};
const TinyProxy::Credentials kWrongPassword{"alice", "not-the-word"};

struct ProxyCase {
  const char* name;
  // What the proxy asks for; none for an open proxy.
  std::optional<TinyProxy::Credentials> required;
};

void PrintTo(const ProxyCase& c, std::ostream* out) { *out << c.name; }

class EndToEndThroughProxy : public EndToEndTest, public ::testing::WithParamInterface<ProxyCase> {};

// The proxy's log holds every kind of request the agent makes, and whenever
// the agent is looked at while it prints, it is connected to nothing but the
// proxy.
TEST_P(EndToEndThroughProxy, LinksAndPrintsOnlyThroughTheProxy) {
  const std::optional<TinyProxy::Credentials>& credentials = GetParam().required;
  const TinyProxy proxy(credentials);
  ASSERT_TRUE(proxy.isReady());
  const harness::TestQueue queue("SendoraProxied", kNullDevice);
  ASSERT_TRUE(queue.isReady());
  startService();
  setAgentVariable("http_proxy", proxy.url(credentials));
  ASSERT_NO_FATAL_FAILURE(startLinkedAgent());

  const qint64 jobId = submit(queue.name().toUtf8().constData());
  QSet<int> peers;
  ASSERT_TRUE(waitUntil([&] {
    for (const int port : harness::ProcessProbe::peerPorts(agentPid())) peers.insert(port);
    // The proxy closes each connection after its request: the agent's
    // connections are looked at until one has been seen.
    return reports(jobId).endsWith("done") && !peers.isEmpty();
  })) << agentOutput().toStdString();
  EXPECT_EQ(reports(jobId), (QStringList{"printing", "done"}));
  EXPECT_EQ(peers, QSet<int>{proxy.port()});

  const QString requests = proxy.requests().join('\n');
  const QString service = QString::fromStdString(origin());
  const QString jobPath = QString("/agent/jobs/%1").arg(jobId);
  for (const QString& path : {QString("/agent/link/start"), QString("/agent/link/poll"), QString("/agent/app-version"),
                              QString("/agent/printers"), QString("/agent/heartbeat"),
                              QString("/agent/jobs/next?wait=25"), jobPath + "/document", jobPath + "/status"}) {
    EXPECT_TRUE(requests.contains(" " + service + path + " HTTP/1.1")) << path.toStdString() << " not in\n"
                                                                       << requests.toStdString();
  }
  EXPECT_FALSE(agentOutput().contains(kAlice.password));
}

INSTANTIATE_TEST_SUITE_P(Cases, EndToEndThroughProxy,
                         ::testing::Values(ProxyCase{"Open", std::nullopt}, ProxyCase{"BasicAuthentication", kAlice}),
                         [](const auto& info) { return std::string(info.param.name); });

class EndToEndProxy : public EndToEndTest {};

TEST_F(EndToEndProxy, NoProxyBypassesIt) {
  const TinyProxy proxy;
  ASSERT_TRUE(proxy.isReady());
  startService();
  setAgentVariable("http_proxy", proxy.url());
  setAgentVariable("no_proxy", "localhost, 127.0.0.1");
  ASSERT_NO_FATAL_FAILURE(startLinkedAgent());
  EXPECT_EQ(proxy.requests().join('\n').toStdString(), "");
}

// The notice of a failing proxy lasts as long as the failure, and the
// notice from before comes back with the proxy.
TEST_F(EndToEndProxy, NoticeOfAFailingProxyGoesWhenItComesBack) {
  TinyProxy proxy;
  ASSERT_TRUE(proxy.isReady());
  startService();
  setAgentVariable("http_proxy", proxy.url());
  ASSERT_NO_FATAL_FAILURE(startLinkedAgent());
  const QJsonValue linked = agentStatus().value("notice");
  proxy.stop();
  const QString gone = QString("Proxy 127.0.0.1:%1 is not running — retrying").arg(proxy.port());
  ASSERT_TRUE(waitUntil([&] { return agentStatus().value("notice") == gone; })) << agentOutput().toStdString();
  ASSERT_TRUE(proxy.resume());
  ASSERT_TRUE(waitUntil([&] { return agentStatus().value("notice") == linked; })) << agentOutput().toStdString();
  EXPECT_TRUE(agentStatus().value("status").toString().startsWith("Linked as "));
}

struct RefusalCase {
  const char* name;
  std::optional<TinyProxy::Credentials> required;
  std::optional<TinyProxy::Credentials> given;
  bool gone;
  const char* answer;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class EndToEndProxyRefusal : public EndToEndTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(EndToEndProxyRefusal, NoticeNamesTheProxyAndItsAnswer) {
  const RefusalCase& c = GetParam();
  TinyProxy proxy(c.required);
  ASSERT_TRUE(proxy.isReady());
  if (c.gone) proxy.stop();
  startService();
  setAgentVariable("http_proxy", proxy.url(c.given));
  startAgent();
  const QString notice = QString("Proxy 127.0.0.1:%1 %2 — retrying").arg(proxy.port()).arg(c.answer);
  ASSERT_TRUE(waitUntil([&] { return agentOutput().contains(notice); })) << agentOutput().toStdString();
  EXPECT_TRUE(state().value("links").toArray().isEmpty());
  EXPECT_FALSE(agentOutput().contains(kAlice.password));
  EXPECT_FALSE(agentOutput().contains(kWrongPassword.password));
}

INSTANTIATE_TEST_SUITE_P(Cases, EndToEndProxyRefusal,
                         ::testing::Values(RefusalCase{"Gone", std::nullopt, std::nullopt, true, "is not running"},
                                           RefusalCase{"NoCredentials", kAlice, std::nullopt, false,
                                                       "asks for a user name and password"},
                                           RefusalCase{"WrongCredentials", kAlice, kWrongPassword, false,
                                                       "refused its user name and password"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sendora::e2e
