#include <gtest/gtest.h>

#include <stdexcept>

#include "AgentHarness.h"
#include "Await.h"
#include "support/Completion.h"
#include "support/TaskHandle.h"

namespace sendora::testing {
namespace {

constexpr auto kAlreadyPrinted = "done: Already printed";
constexpr auto kCouldNotPrepare = "failed: Could not prepare document for printing.";
constexpr auto kNotSaved = "failed: Could not save the job on your Mac. The job was cancelled.";
constexpr auto kPaused = "This printer is paused on your Mac — resume it in System Settings → Printers & Scanners";
constexpr auto kOutOfPaper = "Waiting — the printer is out of paper";
constexpr auto kPaperJam = "Waiting — clear the paper jam in your printer";
constexpr auto kNotIdentified =
    "failed: Could not identify the CUPS job after submission. Check the printer before retrying.";
constexpr auto kOffline = "Offline — retrying";

const QStringList kPrinted{"received", "printing", "done"};

class AgentJobs : public AgentTest {
 protected:
  // The next-job poll hands out these jobs, one per poll, then none; each
  // document is served.
  void handOut(const std::vector<qint64>& ids, const QString& printer = kQueue) {
    std::vector<ScriptedService::Answer> answers;
    for (const qint64 id : ids) {
      answers.push_back(service.job(id, printer));
      service.answer(documentTarget(id).toStdString(), {ScriptedService::document()});
    }
    answers.push_back(ScriptedService::status(204));
    service.answer("/agent/jobs/next?wait=25", answers);
  }

  static QString documentTarget(qint64 id) { return QString("/agent/jobs/%1/document").arg(id); }
  static std::string statusTarget(qint64 id) { return QString("/agent/jobs/%1/status").arg(id).toStdString(); }

  QUrl server() const { return AgentClient::serverURL(service.origin()); }

  // Runs until job `id` has had `count` reports.
  void runUntilReported(qint64 id, qsizetype count) {
    runUntil([&] { return reportsOf(id).size() >= count; });
  }

  qsizetype cancellations() const {
    return std::count_if(runner->commands.begin(), runner->commands.end(),
                         [](const QStringList& command) { return command.front() == "/usr/bin/cancel"; });
  }
};

TEST_F(AgentJobs, PrintsAJobAndRemembersIt) {
  handOut({7});
  startLinked();
  runUntilReported(7, 2);
  EXPECT_EQ(reportsOf(7), (QStringList{"printing", "done"}));
  EXPECT_EQ(rowHistoryOf(7), kPrinted);
  ASSERT_EQ(agent->recentJobs().size(), 1);
  EXPECT_EQ(agent->recentJobs().front(), (RecentJob{7, "Report 7", "done"}));
  ASSERT_EQ(cups.submittedFiles.size(), 1);
  EXPECT_TRUE(cups.submittedFileExisted);
  EXPECT_TRUE(cups.submittedFiles.front().startsWith(temporaryRoot()));
  EXPECT_TRUE(leftoverDocuments().isEmpty());
  EXPECT_TRUE(ledger->contains(7, server()));
  EXPECT_EQ(agent->status(), "Linked as Office Mac — 1 printers");
  run(1);
  const std::vector<double> polls = timesOf("/agent/jobs/next?wait=25");
  ASSERT_EQ(polls.size(), 2u);
  EXPECT_EQ(polls[1], timesOf(QString::fromStdString(statusTarget(7))).back() + 1);
}

TEST_F(AgentJobs, JobInTheLedgerIsAnsweredAlreadyPrinted) {
  for (const bool submitted : {false, true}) {
    SCOPED_TRACE(submitted);
    ledger->record(7, server(), submitted);
    handOut({7});
    startLinked();
    runUntilReported(7, 1);
    run(2);
    EXPECT_EQ(reportsOf(7), QStringList{kAlreadyPrinted});
    EXPECT_EQ(rowHistoryOf(7), (QStringList{"received", "done"}));
    EXPECT_EQ(cups.discoveries, 1);  // the printers loop's own
    EXPECT_TRUE(sentTo(documentTarget(7)).empty());
    stopAndCheck();
    session->sent.clear();
    cups.discoveries = 0;
  }
}

TEST_F(AgentJobs, SameJobIdOfAnotherOriginPrints) {
  ledger->record(7, QUrl("https://other.example"), true);
  handOut({7});
  startLinked();
  runUntilReported(7, 2);
  EXPECT_EQ(reportsOf(7), (QStringList{"printing", "done"}));
}

TEST_F(AgentJobs, MissingPrinterFailsWithoutDownloading) {
  handOut({7}, "Attic");
  startLinked();
  runUntilReported(7, 2);
  EXPECT_EQ(reportsOf(7), (QStringList{"printing", "failed: Printer not found on this Mac"}));
  EXPECT_TRUE(sentTo(documentTarget(7)).empty());
  EXPECT_EQ(rowHistoryOf(7), (QStringList{"received", "failed"}));
}

TEST_F(AgentJobs, PrinterPausedDuringTheDownloadFailsTheJobWithoutRemembering) {
  handOut({7});
  cups.block = [this](const QString& queue) {
    return sentTo(documentTarget(7)).empty() ? FakeCups::idleBlock(queue) : FakeCups::pausedBlock(queue);
  };
  startLinked();
  runUntilReported(7, 2);
  EXPECT_EQ(reportsOf(7), (QStringList{"printing", QString("failed: ") + kPaused}));
  EXPECT_EQ(sentTo(documentTarget(7)).size(), 1u);
  EXPECT_TRUE(cups.submittedFiles.isEmpty());
  EXPECT_FALSE(ledger->contains(7, server()));
  EXPECT_TRUE(leftoverDocuments().isEmpty());
}

TEST_F(AgentJobs, DownloadIsTriedThreeTimesWhileTheServiceIsOverloaded) {
  handOut({7});
  service.answer(documentTarget(7).toStdString(), {ScriptedService::status(503)});
  startLinked();
  std::vector<QString> statuses;
  const QObject watching;
  QObject::connect(agent.get(), &AgentLoop::changed, &watching, [&] { statuses.push_back(agent->status()); });
  runUntilReported(7, 2);
  EXPECT_EQ(reportsOf(7), (QStringList{"printing", kCouldNotPrepare}));
  const std::vector<double> times = timesOf(documentTarget(7));
  ASSERT_EQ(times.size(), 3u);
  EXPECT_EQ((std::vector<double>{times[1] - times[0], times[2] - times[0]}), (std::vector<double>{1, 3}));
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), kOffline), statuses.end());
  EXPECT_EQ(agent->status(), "Linked as Office Mac — 1 printers");
}

TEST_F(AgentJobs, DocumentThatIsNotThereIsNotAskedForAgain) {
  handOut({7});
  service.answer(documentTarget(7).toStdString(), {ScriptedService::status(404)});
  startLinked();
  runUntilReported(7, 2);
  EXPECT_EQ(reportsOf(7), (QStringList{"printing", kCouldNotPrepare}));
  EXPECT_EQ(sentTo(documentTarget(7)).size(), 1u);
}

TEST_F(AgentJobs, SubmissionWithoutAJobIdIsReportedAndStaysInTheLedger) {
  cups.lpNamesJob = false;
  handOut({7});
  startLinked();
  runUntilReported(7, 2);
  EXPECT_EQ(reportsOf(7), (QStringList{"printing", kNotIdentified}));
  EXPECT_TRUE(ledger->contains(7, server()));
  EXPECT_EQ(rowHistoryOf(7), (QStringList{"received", "failed"}));
  EXPECT_TRUE(leftoverDocuments().isEmpty());
}

// A job the ledger cannot hold could print again later, so it is withdrawn.
TEST_F(AgentJobs, LedgerThatCannotRecordTheSubmissionCancelsTheJob) {
  ledger = std::make_shared<PrintedJobStore>(ledgerFile(), [this] {
    if (!cups.submittedFiles.isEmpty()) throw std::runtime_error("disk full");
    return PrintedJobStore::systemNow();
  });
  cups.jobsComplete = false;
  handOut({7});
  startLinked();
  runUntilReported(7, 2);
  EXPECT_EQ(reportsOf(7), (QStringList{"printing", kNotSaved}));
  EXPECT_EQ(cancellations(), 1);
  EXPECT_TRUE(cups.pending.isEmpty());
  EXPECT_EQ(rowHistoryOf(7), (QStringList{"received", "failed"}));
}

TEST_F(AgentJobs, WaitingTextsReachTheServiceAndTheRowInOrder) {
  cups.jobsComplete = false;
  handOut({7});
  double submittedAt = 0;
  cups.block = [&](const QString& queue) {
    if (submittedAt == 0 && !cups.submittedFiles.isEmpty()) submittedAt = clock.now();
    const double since = clock.now() - submittedAt;
    if (submittedAt == 0 || (since >= 30 && since < 60)) return FakeCups::idleBlock(queue);
    return FakeCups::reasonBlock(queue, since < 30 ? "media-empty-error" : "media-jam-error");
  };
  cups.finishes = [&] { return submittedAt != 0 && clock.now() - submittedAt >= 90; };
  startLinked();
  runUntilReported(7, 5);
  const QString waiting = "Waiting for printer — ";
  EXPECT_EQ(reportsOf(7), (QStringList{"printing", QString("printing: ") + kOutOfPaper,
                                       "printing: ", QString("printing: ") + kPaperJam, "done"}));
  EXPECT_EQ(rowHistoryOf(7),
            (QStringList{"received", "printing", waiting + kOutOfPaper, "printing", waiting + kPaperJam, "done"}));
}

TEST_F(AgentJobs, FinalReportTheServiceRefusesLeavesTheStateUnconfirmed) {
  handOut({7});
  service.answer(statusTarget(7), {ScriptedService::status(200), ScriptedService::status(400)});
  startLinked();
  runUntilReported(7, 2);
  settle();
  EXPECT_EQ(rowHistoryOf(7), (QStringList{"received", "printing", "done", "done — status unconfirmed"}));
  EXPECT_EQ(agent->status(), kOffline);
}

TEST_F(AgentJobs, ReportWaitsForRetryAfterUpToAMinute) {
  const struct {
    const char* retryAfter;
    double wait;
  } cases[] = {{"120", 60}, {"0.5", 1}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.retryAfter);
    handOut({7});
    service.answer(statusTarget(7), {ScriptedService::status(429, row.retryAfter), ScriptedService::status(200)});
    startLinked();
    runUntilReported(7, 3);
    const std::vector<double> times = timesOf(QString::fromStdString(statusTarget(7)));
    EXPECT_EQ(times[1] - times[0], row.wait);
    EXPECT_EQ(reportsOf(7), (QStringList{"printing", "printing", "done"}));
    stopAndCheck();
    session->sent.clear();
    QFile::remove(ledgerFile());
  }
}

TEST_F(AgentJobs, SixJobsLeaveTheNewestFiveRows) {
  handOut({1, 2, 3, 4, 5, 6});
  startLinked();
  runUntilReported(6, 2);
  QList<qint64> ids;
  for (const RecentJob& row : agent->recentJobs()) ids.append(row.id);
  EXPECT_EQ(ids, (QList<qint64>{6, 5, 4, 3, 2}));
}

TEST_F(AgentJobs, UnauthorizedReportUnlinks) {
  handOut({7});
  service.answer(statusTarget(7), {ScriptedService::status(401)});
  startLinked();
  runUntilReported(7, 1);
  settle();
  EXPECT_EQ(agent->credentials(), std::nullopt);
  EXPECT_TRUE(agent->recentJobs().isEmpty());
  EXPECT_EQ(reportsOf(7), QStringList{"printing"});
}

// Stopping while a job is followed withdraws it and reports nothing more.
// Whether the job then prints when the service hands it out again depends on
// whether the withdrawal is confirmed: only a job known not to print is
// forgotten, so that nothing prints twice.
TEST_F(AgentJobs, StoppingWhileFollowingWithdrawsAndForgetsOnlyAConfirmedWithdrawal) {
  for (const bool confirmed : {true, false}) {
    SCOPED_TRACE(confirmed);
    cups = FakeCups();
    runner->commands.clear();
    cups.jobsComplete = false;
    cups.cancelRemovesJob = confirmed;
    handOut({7});
    startLinked();
    runUntil([&] { return rowHistoryOf(7).size() == 2; });
    run(6);
    stopAndCheck();
    EXPECT_EQ(reportsOf(7), QStringList{"printing"});
    EXPECT_EQ(cancellations(), 1);
    EXPECT_EQ(ledger->contains(7, server()), !confirmed);

    cups.jobsComplete = true;
    handOut({7});
    startLinked();
    runUntilReported(7, confirmed ? 3 : 2);
    EXPECT_EQ(reportsOf(7),
              confirmed ? (QStringList{"printing", "printing", "done"}) : (QStringList{"printing", kAlreadyPrinted}));
    stopAndCheck();
    session->sent.clear();
    QFile::remove(ledgerFile());
  }
}

// A print system whose `cancel` takes as long as the test lets it.
class SlowCancel : public CommandRunner {
 public:
  explicit SlowCancel(std::shared_ptr<ScriptedRunner> inner) : inner_(std::move(inner)) {}

  QCoro::Task<CommandResult> run(QString executable, QStringList arguments, std::stop_token token) override {
    if (executable.endsWith("/cancel")) co_await release.wait(token);
    const CommandResult result = co_await inner_->run(executable, arguments, token);
    co_return result;
  }

  Completion<> release;

 private:
  std::shared_ptr<ScriptedRunner> inner_;
};

// Unlinking cancels the jobs task, which goes on withdrawing its job; a stop
// right after must wait for that task too, or it would run on a destroyed agent.
TEST_F(AgentJobs, StopAndWaitAwaitsATaskThatUnlinkCancelled) {
  const auto slow = std::make_shared<SlowCancel>(runner);
  printing.runner = slow;
  cups.jobsComplete = false;
  handOut({7});
  startLinked();
  runUntil([&] { return rowHistoryOf(7).size() == 2; });
  agent->unlink();
  const TaskHandle stopping =
      TaskHandle::spawn([this](std::stop_token) -> QCoro::Task<void> { co_await agent->stopAndWait(); });
  settle();
  EXPECT_FALSE(stopping.isFinished()) << "stopped while a cancelled task was still withdrawing its job";
  slow->release.succeed();
  await(stopping.finished());
  EXPECT_EQ(cancellations(), 1);
  EXPECT_FALSE(ledger->contains(7, server())) << "the withdrawal had not ended";
  agent.reset();
  settle();
}

}  // namespace
}  // namespace sendora::testing
