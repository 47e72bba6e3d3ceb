#include "EndToEndFixture.h"

#include <signal.h>
#include <sys/wait.h>

#include <QRegularExpression>

#include "harness/ProcessProbe.h"

namespace sendora::e2e {
namespace {

constexpr auto kPdf =
    "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
    "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
    "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]>>endobj\n"
    "trailer<</Root 1 0 R>>\n%%EOF\n";
constexpr auto kTitle = "Report";
constexpr auto kOpener = "xdg-open";
// Short, so that a request held by the service never keeps a test waiting.
constexpr auto kMaxHoldSeconds = "0.5";

}  // namespace

void EndToEndTest::SetUpTestSuite() {
  // Whatever the agent leaves running when it ends comes to this process,
  // where the test can see it.
  ASSERT_TRUE(harness::AgentWorld::adoptOrphans());
}

void EndToEndTest::SetUp() { ASSERT_TRUE(world_.isReady()); }

void EndToEndTest::TearDown() {
  if (world_.agentRunning()) stopAgent(SIGTERM);
  expectNothingLeftBehind();
}

void EndToEndTest::startService(const QStringList& arguments, Transport transport) {
  ASSERT_TRUE(world_.startService(QStringList{"--max-hold", kMaxHoldSeconds} + arguments, transport));
}

void EndToEndTest::startAgent(const QStringList& arguments) { ASSERT_TRUE(world_.startAgent(arguments)); }

void EndToEndTest::startLinkedAgent(const QStringList& arguments) {
  startAgent(arguments);
  // A desktop start links once it is asked to, as by the link command.
  if (!arguments.contains("--headless")) {
    ASSERT_TRUE(waitUntil([this] { return !agentStatus().isEmpty(); })) << agentOutput().toStdString();
    const harness::AgentWorld::CommandResult link = command({"link"});
    ASSERT_EQ(link.status, 0) << link.errors.toStdString();
  }
  ASSERT_TRUE(waitUntil([this] { return world_.approvePendingLinks() > 0; })) << agentOutput().toStdString();
  ASSERT_TRUE(waitUntil([this] {
    const QJsonArray devices = state().value("devices").toArray();
    return !devices.isEmpty() && !devices[0].toObject().value("printers").toArray().isEmpty();
  })) << agentOutput().toStdString();
}

void EndToEndTest::stopAgent(int signal) {
  world_.signalAgent(signal);
  ASSERT_TRUE(world_.waitForAgentEnd());
  if (signal == SIGKILL) {
    collectOrphansOfTheAgent();
  } else {
    EXPECT_EQ(world_.agentExit(), 0) << agentOutput().toStdString();
    expectNoOrphanOfTheAgent();
  }
}

qint64 EndToEndTest::submit(const char* printer, const QString& title) {
  return admin().enqueue(
      {printer, QByteArray(kPdf), title.isEmpty() ? kTitle : title.toStdString(), std::nullopt, std::nullopt});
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

QStringList EndToEndTest::servicePrinters() const {
  QStringList names;
  for (const QJsonValue& device : state().value("devices").toArray()) {
    for (const QJsonValue& printer : device.toObject().value("printers").toArray()) {
      names << printer.toObject().value("name").toString();
    }
  }
  return names;
}

bool EndToEndTest::waitForEnd(qint64 jobId) {
  return waitUntil([this, jobId] {
    const QStringList all = reports(jobId);
    return !all.isEmpty() && (all.last().startsWith("done") || all.last().startsWith("failed"));
  });
}

void EndToEndTest::collectOrphansOfTheAgent() {
  // What a killed agent was running finishes on its own; it is collected here.
  EXPECT_TRUE(waitUntil([this] {
    for (const pid_t orphan : world_.orphansOfTheAgent()) {
      if (::waitpid(orphan, nullptr, WNOHANG) == 0) return false;
    }
    return true;
  }));
}

void EndToEndTest::expectNoOrphanOfTheAgent() const {
  for (const pid_t orphan : world_.orphansOfTheAgent()) {
    const harness::ProcessProbe::Entry entry = harness::ProcessProbe::entry(orphan);
    // The opener is started detached on purpose: it may outlive the agent.
    // One that could not start (no opener on a server) has ended already.
    if (entry.command != kOpener && !entry.ended) {
      ADD_FAILURE() << "a child of the agent outlived it: " << entry.command.toStdString();
      ::kill(orphan, SIGKILL);
    }
    ::waitpid(orphan, nullptr, 0);
  }
}

void EndToEndTest::expectNothingLeftBehind() {
  // Tokens are 64 hexadecimal digits; nothing the agent prints may hold one.
  static const QRegularExpression token("[0-9a-fA-F]{64}");
  EXPECT_FALSE(token.match(agentOutput()).hasMatch()) << "the agent printed a token";
  EXPECT_EQ(documentsLeft(), QStringList()) << "a temporary document is left";
  if (world_.servicePort() != 0) {
    EXPECT_EQ(harness::ProcessProbe::connectionsTo(world_.servicePort()), 0)
        << "a connection to the service is left open";
  }
}

}  // namespace sendora::e2e
