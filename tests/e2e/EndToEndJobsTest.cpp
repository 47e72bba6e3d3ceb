// The agent binary headless, as a user runs it, against the development
// service, the test cupsd and the session's Secret Service.
#include <signal.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <chrono>

#include "EndToEndFixture.h"

namespace sendora::e2e {
namespace {

constexpr auto kAlreadyPrinted = "Already printed";

// A raw queue on the test cupsd for as long as the object lives.
class TemporaryQueue {
 public:
  explicit TemporaryQueue(const QString& name) : name_(name) {
    EXPECT_EQ(QProcess::execute("lpadmin", {"-p", name_, "-E", "-v", "file:///dev/null", "-m", "raw"}), 0);
  }
  ~TemporaryQueue() { QProcess::execute("lpadmin", {"-x", name_}); }
  TemporaryQueue(const TemporaryQueue&) = delete;
  TemporaryQueue& operator=(const TemporaryQueue&) = delete;

 private:
  QString name_;
};

class EndToEndJobs : public EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(startService());
    ASSERT_NO_FATAL_FAILURE(startLinkedAgent());
  }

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
  EXPECT_TRUE(waitUntil([this] { return device().value("lastHeartbeat").isString(); }));
}

TEST_F(EndToEndJobs, PrintsOnARealQueueAndAnswersTheSameJobAgainAsAlreadyPrinted) {
  const qint64 jobId = submit(kOffice);
  ASSERT_TRUE(waitForEnd(jobId)) << agentOutput().toStdString();
  EXPECT_EQ(reports(jobId), (QStringList{"printing", "done"}));

  redeliver(jobId);
  ASSERT_TRUE(waitUntil([&] { return reports(jobId).size() == 3; })) << agentOutput().toStdString();
  EXPECT_EQ(reports(jobId).last().toStdString(), std::string("done: ") + kAlreadyPrinted);
}

struct FailedJob {
  const char* name;
  const char* printer;
  std::optional<QJsonObject> fault;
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

INSTANTIATE_TEST_SUITE_P(
    Jobs, EndToEndFailedJobs,
    ::testing::Values(
        FailedJob{"ForAMissingPrinter", "SendoraNowhere", std::nullopt, "Printer not found on this Mac"},
        FailedJob{"WithADocumentOfTheWrongMediaType", "SendoraOffice",
                  QJsonObject{{"kind", "mediaType"}, {"prefix", "/agent/jobs/"}, {"mediaType", "text/html"}},
                  "Could not prepare document for printing."},
        FailedJob{"OnAPausedQueue", "SendoraPaused", std::nullopt,
                  "This printer is paused on your Mac — resume it in System Settings → Printers & Scanners"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EndToEndJobs, StatusReportRefusedWith503IsRetriedNoSoonerThanAsked) {
  // The service is fresh: the job about to be submitted is job 1.
  addFault(QJsonObject{{"kind", "status"}, {"prefix", "/agent/jobs/1/status"}, {"status", 503}, {"retryAfter", "3"}});
  ASSERT_EQ(submit(kOffice), 1);
  ASSERT_TRUE(waitUntil([this] { return state().value("faults").toArray().isEmpty(); }));
  const auto refused = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitUntil([this] { return !reports(1).isEmpty(); }));
  // Observed a tenth of a second late at most, on either side.
  EXPECT_GE(std::chrono::steady_clock::now() - refused, std::chrono::milliseconds(2800));
  ASSERT_TRUE(waitForEnd(1)) << agentOutput().toStdString();
  EXPECT_EQ(reports(1), (QStringList{"printing", "done"}));
}

TEST_F(EndToEndJobs, RevokedDeviceIsUnlinkedAndItsCredentialsLeaveTheKeyring) {
  ASSERT_TRUE(storedCredentials());
  ASSERT_EQ(admin("/admin/devices/" + device().value("deviceId").toString().toStdString() + "/revoke")->status, 200);
  ASSERT_TRUE(waitUntil([this] { return agentOutput().contains("Not linked"); })) << agentOutput().toStdString();
  EXPECT_TRUE(waitUntil([this] { return !storedCredentials(); }));

  // Discovery goes on while unlinked: a queue added now shows in the status.
  const TemporaryQueue added("SendoraLate");
  EXPECT_TRUE(waitUntil([this] {
    for (const QJsonValue& printer : agentStatus().value("printers").toArray()) {
      if (printer.toObject().value("name") == "SendoraLate") return true;
    }
    return false;
  })) << agentOutput().toStdString();
}

}  // namespace
}  // namespace sendora::e2e
