// The agent ended while a job of its own is in CUPS, then started again.
#include <signal.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryFile>

#include "EndToEndFixture.h"
#include "harness/HeldPrinter.h"

namespace sendora::e2e {
namespace {

constexpr auto kBlockingDocument = "%PDF-1.4\n%%EOF\n";

class EndToEndRestart : public EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    ASSERT_TRUE(printer.isReady()) << "no held printer with a queue of its own";
    ASSERT_NO_FATAL_FAILURE(startService());
    ASSERT_NO_FATAL_FAILURE(startLinkedAgent());
  }

  QByteArray queue() const { return printer.queue().name().toUtf8(); }

  // Submits a job to the held queue and waits until CUPS holds it and the
  // agent follows it: its ledger says the job went to CUPS. Before that the
  // agent does not know the CUPS job it could withdraw.
  qint64 submitHeld(qsizetype cupsJobs = 1) {
    const qint64 jobId = submit(queue().constData());
    EXPECT_TRUE(waitUntil([this, jobId, cupsJobs] {
      if (heldCupsJobs(queue().constData()).size() != cupsJobs) return false;
      for (const QJsonValue& entry : ledger()) {
        const QJsonObject fields = entry.toObject();
        if (fields.value("jobID").toInteger() == jobId && fields.value("submitted").toBool()) return true;
      }
      return false;
    })) << agentOutput().toStdString();
    return jobId;
  }

  // A job of somebody else's that the printer takes first and holds.
  void blockThePrinter() {
    QTemporaryFile document;
    ASSERT_TRUE(document.open());
    document.write(kBlockingDocument);
    document.flush();
    ASSERT_TRUE(printer.queue().print(document.fileName()));
    ASSERT_TRUE(waitUntil([this] { return heldCupsJobs(queue().constData()).size() == 1; }));
  }

  harness::HeldPrinter printer;
};

TEST_F(EndToEndRestart, AgentKilledWhileItsJobIsHeldPrintsItOnceAfterRestart) {
  const qint64 jobId = submitHeld();
  stopAgent(SIGKILL);
  // A killed agent cannot remove the document it was printing; the next start does.
  EXPECT_EQ(documentsLeft().size(), 1);
  printer.release();
  ASSERT_TRUE(waitUntil([this] { return heldCupsJobs(queue().constData()).isEmpty(); }));

  startAgent();
  EXPECT_TRUE(waitUntil([this] { return documentsLeft().isEmpty(); }));
  redeliver(jobId);
  ASSERT_TRUE(waitUntil([&] { return reports(jobId).last() == "done: Already printed"; }))
      << reports(jobId).join(", ").toStdString();
  EXPECT_EQ(printer.documents(), 1);
}

// Cut off half-way, the document would print again in full: a job CUPS is
// printing is left to finish, and the agent knows it printed.
TEST_F(EndToEndRestart, AgentStoppedWhileCupsPrintsItsJobLetsItFinishAndPrintsItOnce) {
  const qint64 jobId = submitHeld();
  stopAgent(SIGTERM);
  EXPECT_EQ(heldCupsJobs(queue().constData()).size(), 1) << "the job was cancelled half-way";

  printer.release();
  ASSERT_TRUE(waitUntil([this] { return heldCupsJobs(queue().constData()).isEmpty(); }));
  startAgent();
  redeliver(jobId);
  ASSERT_TRUE(waitUntil([&] { return reports(jobId).last() == "done: Already printed"; }))
      << reports(jobId).join(", ").toStdString();
  EXPECT_EQ(printer.documents(), 1);
}

// A job still waiting in CUPS is withdrawn at a stop, and nothing of it
// printed, so it prints when the service hands it out again.
TEST_F(EndToEndRestart, AgentStoppedWhileItsJobWaitsWithdrawsItAndPrintsItWhenHandedOutAgain) {
  ASSERT_NO_FATAL_FAILURE(blockThePrinter());
  const qint64 jobId = submitHeld(2);
  stopAgent(SIGTERM);
  EXPECT_EQ(heldCupsJobs(queue().constData()).size(), 1) << "the waiting job was left in CUPS";

  printer.release();
  startAgent();
  redeliver(jobId);
  ASSERT_TRUE(waitUntil([&] { return reports(jobId).endsWith("done"); })) << reports(jobId).join(", ").toStdString();
  EXPECT_EQ(printer.documents(), 2);
}

}  // namespace
}  // namespace sendora::e2e
