// Limits of the system the agent runs under: they fail a job, never the agent.
#include <sys/resource.h>

#include <QJsonArray>
#include <algorithm>
#include <chrono>

#include "EndToEndFixture.h"

namespace sendora::e2e {
namespace {

class EndToEndLimits : public EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(startService());
  }
};

TEST_F(EndToEndLimits, AFileSizeLimitBelowTheDocumentFailsTheJobNotTheAgent) {
  ASSERT_NO_FATAL_FAILURE(startLinkedAgent());
  // Far below any document; the running agent writes nothing else on the way.
  rlimit limit{};
  ASSERT_EQ(::prlimit(agentPid(), RLIMIT_FSIZE, nullptr, &limit), 0);
  limit.rlim_cur = 16;
  ASSERT_EQ(::prlimit(agentPid(), RLIMIT_FSIZE, &limit, nullptr), 0);
  ASSERT_EQ(submit(kOffice), 1);
  ASSERT_TRUE(waitForEnd(1)) << agentOutput().toStdString();
  EXPECT_EQ(reports(1), (QStringList{"printing", "failed: Could not prepare document for printing."}));
  EXPECT_FALSE(agentStatus().isEmpty()) << "the agent did not live on";
  EXPECT_EQ(documentsLeft(), QStringList());
}

// Titles are for people, and a service may hand out any: six of a million
// characters each, failing on a printer that is not there, while the
// desktop agent's window shows its recent jobs. The agent answers at once
// all the while, and no title it keeps is longer than a text it sends.
TEST_F(EndToEndLimits, MillionCharacterTitlesLeaveTheDesktopAgentAnswering) {
  constexpr std::chrono::seconds kAtOnce{1};
  setAgentVariable("QT_QPA_PLATFORM", "offscreen");
  ASSERT_NO_FATAL_FAILURE(startLinkedAgent({}));
  // A second desktop start shows the running agent's window.
  ASSERT_EQ(command({}).status, 0);
  QList<qint64> jobs;
  for (int job = 0; job < 6; ++job) jobs << submit("SendoraNowhere", QString(1'000'000, u'T'));
  std::chrono::milliseconds slowest{0};
  const auto allEnded = [&] {
    const std::optional<std::chrono::milliseconds> answered = statusAnswerTime();
    slowest = std::max(slowest, answered.value_or(std::chrono::milliseconds::max()));
    return std::all_of(jobs.begin(), jobs.end(), [this](qint64 job) {
      return reports(job).value(1).startsWith("failed: Printer not found on this computer");
    });
  };
  ASSERT_TRUE(waitUntil(allEnded)) << agentOutput().toStdString();
  EXPECT_LT(slowest, kAtOnce);
  const QJsonArray recent = agentStatus().value("recentJobs").toArray();
  // The window keeps the newest five.
  EXPECT_EQ(recent.size(), 5);
  for (const QJsonValue& row : recent) EXPECT_EQ(row.toObject().value("title").toString().size(), 200);
}

}  // namespace
}  // namespace sendora::e2e
