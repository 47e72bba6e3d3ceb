// The agent binary headless, as a user runs it, against the development
// service, the test cupsd and the session's Secret Service.
#include <signal.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <chrono>

#include "EndToEndFixture.h"
#include "harness/TestQueue.h"

namespace sendora::e2e {
namespace {

// Each test submits jobs to a linked agent and reads the outcome back from the service's state,
// mostly as the ordered list of a job's reports. The fixture starts the service and then the
// agent, so a test body begins with one device whose printers have been uploaded. A fault has to
// be added before the submit it is meant to hit, and a job handed out again adds its reports to
// the same list.
constexpr auto kAlreadyPrinted = "Already printed";
constexpr auto kNullDevice = "file:///dev/null";
constexpr auto kNotAccepting =
    "This printer isn't accepting jobs on this computer — let it accept jobs again in the printer settings";

class EndToEndJobs : public EndToEndTest {
 protected:
  // The service comes first because linking is approved through it. A fatal failure inside a
  // helper only leaves that helper, so the wrapper is what stops the set-up here.
  void SetUp() override {
    EndToEndTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(startService());
    ASSERT_NO_FATAL_FAILURE(startLinkedAgent());
  }

  // With no device in the state, at(0) is undefined and this returns an empty object, so callers
  // see missing values.
  QJsonObject device() const { return state().value("devices").toArray().at(0).toObject(); }
};

TEST_F(EndToEndJobs, LinksByApprovalUploadsThePrintersAndSendsHeartbeats) {
  EXPECT_TRUE(agentOutput().contains("Linked as ")) << agentOutput().toStdString();
  const QStringList opened = openedPages();
  ASSERT_EQ(opened.size(), 1);
  EXPECT_TRUE(opened[0].startsWith(QString::fromStdString(origin()) + "/link/")) << opened[0].toStdString();
  QStringList names;
  for (const QJsonValue& printer : device().value("printers").toArray()) {
    names.append(printer.toObject().value("name").toString());
  }
  EXPECT_TRUE(names.contains(kOffice)) << names.join(' ').toStdString();
  EXPECT_TRUE(names.contains(kPaused)) << names.join(' ').toStdString();
  // Linking waits for the printers but not for a heartbeat, which may still be on its way.
  EXPECT_TRUE(waitUntil([this] { return device().value("lastHeartbeat").isString(); }));
}

TEST_F(EndToEndJobs, PrintsOnARealQueueAndAnswersTheSameJobAgainAsAlreadyPrinted) {
  const qint64 jobId = submit(kOffice);
  ASSERT_TRUE(waitForEnd(jobId)) << agentOutput().toStdString();
  EXPECT_EQ(reports(jobId), (QStringList{"printing", "done"}));

  redeliver(jobId);
  // The last report is already "done", so waitForEnd would return at once; the third report is
  // what shows the second answer.
  ASSERT_TRUE(waitUntil([&] { return reports(jobId).size() == 3; })) << agentOutput().toStdString();
  EXPECT_EQ(reports(jobId).last().toStdString(), std::string("done: ") + kAlreadyPrinted);
}

// The queue refuses jobs, so the job fails before lp and nothing of it
// printed: it is not remembered, and prints once the queue takes jobs and
// the service hands it out again.
TEST_F(EndToEndJobs, JobForAQueueThatRefusesJobsPrintsWhenHandedOutAgain) {
  const harness::TestQueue refusing("SendoraRefusing", kNullDevice);
  ASSERT_TRUE(refusing.isReady() && refusing.acceptJobs(false));
  // The temporary byte array lives until the whole call ends, so the pointer stays valid
  // throughout submit.
  const qint64 jobId = submit(refusing.name().toUtf8().constData());
  ASSERT_TRUE(waitForEnd(jobId)) << agentOutput().toStdString();
  EXPECT_EQ(reports(jobId), (QStringList{"printing", QString("failed: ") + kNotAccepting}));
  EXPECT_TRUE(ledger().isEmpty());

  ASSERT_TRUE(refusing.acceptJobs(true));
  redeliver(jobId);
  // Only a bare "done" ends the wait: "done: Already printed" would let it time out.
  ASSERT_TRUE(waitUntil([&] { return reports(jobId).size() > 2 && reports(jobId).last() == "done"; }))
      << reports(jobId).join(", ").toStdString();
  // Skips the two reports of the refused attempt, leaving those of the second one.
  EXPECT_EQ(reports(jobId).mid(2), (QStringList{"printing", "done"}));
}

struct FailedJob {
  const char* name;
  const char* printer;
  std::optional<QJsonObject> fault;
  // The message alone; reports() puts the state and ": " before it.
  const char* report;
};

void PrintTo(const FailedJob& job, std::ostream* out) { *out << job.name; }

class EndToEndFailedJobs : public EndToEndJobs, public ::testing::WithParamInterface<FailedJob> {};

TEST_P(EndToEndFailedJobs, IsReportedFailedWithItsReason) {
  if (GetParam().fault) addFault(*GetParam().fault);
  const qint64 jobId = submit(GetParam().printer);
  ASSERT_TRUE(waitForEnd(jobId)) << agentOutput().toStdString();
  EXPECT_EQ(reports(jobId).last().toStdString(), std::string("failed: ") + GetParam().report);
  EXPECT_TRUE(heldCupsJobs(GetParam().printer).isEmpty()) << "the job was left in CUPS";
}

// The case name becomes the end of the test's name, so it must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Jobs, EndToEndFailedJobs,
    ::testing::Values(
        FailedJob{"ForAMissingPrinter", "SendoraNowhere", std::nullopt, "Printer not found on this computer"},
        FailedJob{"WithADocumentOfTheWrongMediaType", "SendoraOffice",
                  QJsonObject{{"kind", "mediaType"}, {"prefix", "/agent/jobs/"}, {"mediaType", "text/html"}},
                  "Could not prepare document for printing."},
        FailedJob{"OnAPausedQueue", "SendoraPaused", std::nullopt,
                  "This printer is paused on this computer — resume it in the printer settings"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EndToEndJobs, StatusReportRefusedWith503IsRetriedNoSoonerThanAsked) {
  // The service is fresh: the job about to be submitted is job 1.
  addFault(QJsonObject{{"kind", "status"}, {"prefix", "/agent/jobs/1/status"}, {"status", 503}, {"retryAfter", "3"}});
  // The fault's path names job 1, so any other id would leave it unused.
  ASSERT_EQ(submit(kOffice), 1);
  ASSERT_TRUE(waitUntil([this] { return state().value("faults").toArray().isEmpty(); }));
  // The clock starts once the fault is seen to be taken. Seen 0.1 s late, a retry exactly 3 s
  // after the refusal measures 2.9 s, still above the 2.8 s bound.
  const auto refused = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitUntil([this] { return !reports(1).isEmpty(); }));
  // Observed a tenth of a second late at most, on either side.
  EXPECT_GE(std::chrono::steady_clock::now() - refused, std::chrono::milliseconds(2800));
  ASSERT_TRUE(waitForEnd(1)) << agentOutput().toStdString();
  EXPECT_EQ(reports(1), (QStringList{"printing", "done"}));
}

TEST_F(EndToEndJobs, RevokedDeviceIsUnlinkedAndItsCredentialsLeaveTheKeyring) {
  // Without this, the later wait for the credentials to go would pass even if none had been
  // stored.
  ASSERT_TRUE(storedCredentials());
  admin().revoke(device().value("deviceId").toString().toStdString());
  ASSERT_TRUE(waitUntil([this] { return agentOutput().contains("Not linked"); })) << agentOutput().toStdString();
  EXPECT_TRUE(waitUntil([this] { return !storedCredentials(); }));

  // Discovery goes on while unlinked: a queue added now shows in the status.
  const harness::TestQueue added("SendoraLate", kNullDevice);
  ASSERT_TRUE(added.isReady());
  EXPECT_TRUE(waitUntil([this, &added] {
    for (const QJsonValue& printer : agentStatus().value("printers").toArray()) {
      if (printer.toObject().value("name") == added.name()) return true;
    }
    return false;
  })) << agentOutput().toStdString();
}

}  // namespace
}  // namespace sendora::e2e
