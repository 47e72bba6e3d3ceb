// Limits of the system the agent runs under: they fail a job, never the agent.
#include <sys/resource.h>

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

}  // namespace
}  // namespace sendora::e2e
