#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <QJsonDocument>
#include <optional>

#include "EndToEndFixture.h"

namespace sendora::e2e {
namespace {

using harness::SystemUnit;
using ::testing::HasSubstr;

constexpr auto kAnotherUser = "nobody";
constexpr auto kAnotherGroup = "nogroup";

// A print server's agent: the system unit's command line and environment,
// run as the unit's account, in the folders systemd would make for it.
class EndToEndSystemService : public EndToEndTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the agent as the service account";
    EndToEndTest::SetUp();
    ASSERT_TRUE(SystemUnit::createAccount());
    unit = SystemUnit::read();
    ASSERT_TRUE(unit.has_value());
    startService();
    ASSERT_TRUE(becomeSystemService(*unit));
  }

  std::optional<SystemUnit> unit;
};

TEST_F(EndToEndSystemService, LinksAndPrintsAsItsAccount) {
  startLinkedAgent(unit->arguments());
  const qint64 jobId = submit(kOffice);
  ASSERT_TRUE(waitForEnd(jobId)) << agentOutput().toStdString();
  EXPECT_EQ(reports(jobId).last(), "done");
  const auto status = command({"--system", "status", "--json"});
  EXPECT_TRUE(QJsonDocument::fromJson(status.output.toUtf8()).object().contains("deviceName"))
      << status.errors.toStdString();
  // No keyring here: the credentials are a file of the account's alone.
  const QFileInfo credentials(home() + "/system/state/sendora-agent/com.orvane.sendora.agent/credentials.json");
  EXPECT_EQ(credentials.owner().toStdString(), unit->account().toStdString());
  EXPECT_EQ(credentials.permissions() & 0x0077, 0);
}

TEST_F(EndToEndSystemService, TakesCommandsFromRootAndItsGroupOnly) {
  startAgent(unit->arguments());
  // By root, once the agent listens.
  ASSERT_TRUE(waitUntil([this] { return command({"--system", "status"}).status == 0; })) << agentOutput().toStdString();
  const auto byMember = command({"--system", "status"}, SystemUnit::as(kAnotherUser, unit->account()));
  EXPECT_EQ(byMember.status, 0) << byMember.errors.toStdString();
  const auto byOther = command({"--system", "status"}, SystemUnit::as(kAnotherUser, kAnotherGroup));
  EXPECT_EQ(byOther.status, 1);
  EXPECT_THAT(byOther.errors.toStdString(), HasSubstr("may not use the agent's control socket"));
  // The user's own agent is another one: a user's command does not reach the
  // system's, and says what does.
  const auto byUser = command({"status"});
  EXPECT_EQ(byUser.status, 1);
  EXPECT_EQ(byUser.errors.toStdString(),
            "No Sendora agent is running.\nThe system's Sendora agent is running: sendora-agent --system status "
            "reaches it.\n");
  EXPECT_EQ(command({"--system", "quit"}, SystemUnit::as(kAnotherUser, unit->account())).status, 0);
  EXPECT_EQ(agentExit(), 0) << agentOutput().toStdString();
}

}  // namespace
}  // namespace sendora::e2e
