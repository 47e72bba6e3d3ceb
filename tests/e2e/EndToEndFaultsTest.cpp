// Faults the service injects from the start of the agent's life.
#include <QJsonArray>
#include <QJsonObject>

#include "EndToEndFixture.h"

namespace sendora::e2e {
namespace {

class EndToEndFaults : public EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(startService());
  }

  bool faultsTaken() const { return state().value("faults").toArray().isEmpty(); }
};

TEST_F(EndToEndFaults, RefusedHeartbeatIsSentAgain) {
  addFault(QJsonObject{{"kind", "status"}, {"prefix", "/agent/heartbeat"}, {"status", 503}, {"retryAfter", "1"}});
  ASSERT_NO_FATAL_FAILURE(startLinkedAgent());
  ASSERT_TRUE(waitUntil([this] { return faultsTaken(); })) << agentOutput().toStdString();
  EXPECT_TRUE(waitUntil([this] {
    return state().value("devices").toArray().at(0).toObject().value("lastHeartbeat").isString();
  })) << agentOutput().toStdString();
}

// The loops that failed belonged to the device the computer no longer has:
// the status shows none failing and none still saying why.
TEST_F(EndToEndFaults, UnlinkLeavesNoLoopFailingInTheStatus) {
  addFault(QJsonObject{{"kind", "status"}, {"prefix", "/agent/heartbeat"}, {"status", 503}, {"count", 1000}});
  ASSERT_NO_FATAL_FAILURE(startLinkedAgent());
  const auto lastErrors = [this] {
    QStringList errors;
    for (const QJsonValue& loop : agentStatus().value("loops").toArray()) {
      if (loop.toObject().contains("lastError")) errors << loop.toObject().value("loop").toString();
    }
    return errors;
  };
  ASSERT_TRUE(waitUntil([&] { return lastErrors() == QStringList{"heartbeat"}; })) << agentOutput().toStdString();
  ASSERT_EQ(command({"unlink"}).status, 0);
  EXPECT_EQ(agentStatus().value("status"), "Not linked");
  EXPECT_EQ(lastErrors(), QStringList());
}

TEST_F(EndToEndFaults, StalledDocumentEndsAtTheTransferLimitAndFailsTheJob) {
  // Longer than the long-poll hold, far shorter than the built-in minute.
  setAgentVariable("SENDORA_TRANSFER_LIMIT_MS", "1500");
  ASSERT_NO_FATAL_FAILURE(startLinkedAgent());
  // Every attempt stalls; the service is fresh, so the job is job 1.
  addFault(QJsonObject{{"kind", "delay"}, {"prefix", "/agent/jobs/1/document"}, {"seconds", 5}, {"count", 3}});
  ASSERT_EQ(submit(kOffice), 1);
  ASSERT_TRUE(waitForEnd(1)) << agentOutput().toStdString();
  EXPECT_TRUE(faultsTaken()) << "the document was not asked for three times";
  EXPECT_EQ(reports(1), (QStringList{"printing", "failed: Could not prepare document for printing."}));
  EXPECT_TRUE(heldCupsJobs(kOffice).isEmpty()) << "a stalled document reached CUPS";
}

}  // namespace
}  // namespace sendora::e2e
