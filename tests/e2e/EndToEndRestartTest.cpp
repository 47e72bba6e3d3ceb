// The agent ended while a job of its own is in CUPS, then started again.
#include <signal.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include "EndToEndFixture.h"
#include "HeldPrinter.h"

namespace sendora::e2e {
namespace {

constexpr auto kHeld = "SendoraHeld";

class EndToEndRestart : public EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    ASSERT_TRUE(printer.listening()) << "port " << HeldPrinter::kPort << " is taken";
    ASSERT_NO_FATAL_FAILURE(startService());
    ASSERT_NO_FATAL_FAILURE(startLinkedAgent());
  }

  // Submits a job to the held queue and waits until CUPS holds it and the
  // agent follows it: its ledger says the job went to CUPS. Before that the
  // agent does not know the CUPS job it could withdraw.
  qint64 submitHeld() {
    const qint64 jobId = submit(kHeld);
    EXPECT_TRUE(waitUntil([this, jobId] {
      if (heldCupsJobs(kHeld).size() != 1) return false;
      for (const QJsonValue& entry : ledger()) {
        const QJsonObject fields = entry.toObject();
        if (fields.value("jobID").toInteger() == jobId && fields.value("submitted").toBool()) return true;
      }
      return false;
    })) << agentOutput().toStdString();
    return jobId;
  }

  HeldPrinter printer;
};

TEST_F(EndToEndRestart, AgentKilledWhileItsJobIsHeldPrintsItOnceAfterRestart) {
  const qint64 jobId = submitHeld();
  stopAgent(SIGKILL);
  // A killed agent cannot remove the document it was printing.
  const QStringList left = documentsLeft();
  EXPECT_EQ(left.size(), 1);
  for (const QString& document : left) QFile::remove(document);
  printer.release();
  ASSERT_TRUE(waitUntil([] { return heldCupsJobs(kHeld).isEmpty(); }));

  startAgent();
  redeliver(jobId);
  ASSERT_TRUE(waitUntil([&] { return reports(jobId).last() == "done: Already printed"; }))
      << reports(jobId).join(", ").toStdString();
  EXPECT_EQ(printer.documents(), 1);
}

TEST_F(EndToEndRestart, AgentStoppedWhileFollowingWithdrawsTheJobAndPrintsItWhenHandedOutAgain) {
  const qint64 jobId = submitHeld();
  stopAgent(SIGTERM);
  EXPECT_TRUE(heldCupsJobs(kHeld).isEmpty()) << "the job was left in CUPS";

  printer.release();
  startAgent();
  redeliver(jobId);
  ASSERT_TRUE(waitUntil([&] { return reports(jobId).endsWith("done"); })) << reports(jobId).join(", ").toStdString();
}

}  // namespace
}  // namespace sendora::e2e
