/*
 * Checks what happens to a print job from the poll that hands it out to its last status report,
 * and how stopping or unlinking cuts in on the way. The tests script the service's answers and the
 * print system's behaviour, start a linked agent and step virtual time until a report or a row
 * state appears. They then compare four records: the reports sent, the states the job's row went
 * through, the commands given to the print system, and the ledger that remembers printed jobs.
 * Scripts and runner changes have to be in place before the agent starts, because its first poll
 * leaves at once.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "AgentHarness.h"
#include "Await.h"
#include "support/Completion.h"
#include "support/TaskHandle.h"

namespace sendora::testing {
namespace {

// Written in the form reportsOf() builds, state and message joined by a colon.
constexpr auto kAlreadyPrinted = "done: Already printed";

constexpr auto kCouldNotPrepare = "failed: Could not prepare document for printing.";
constexpr auto kOffline = "Offline — retrying";

// The states of a row, not the reports: "received" shows in the row but is not sent to the
// service.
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
    // The closing 204 repeats, so handOut({7}) gives job 7 to the first poll and nothing to later
    // ones. A second call replaces the script and hands the job out again.
    answers.push_back(ScriptedService::status(204));
    service.answer("/agent/jobs/next?wait=25", answers);
  }

  // Runs until job `id` has had `count` reports.
  void runUntilReported(qint64 id, qsizetype count) {
    // Counts what the session has logged since its log was last cleared, so reports from an
    // earlier agent count too.
    runUntil([&] { return reportsOf(id).size() >= count; });
  }
};

TEST_F(AgentJobs, PrintsAJobAndRemembersIt) {
  handOut({7});
  startLinked();
  runUntilReported(7, 2);
  EXPECT_EQ(reportsOf(7), (QStringList{"printing", "done"}));
  EXPECT_EQ(rowHistoryOf(7), kPrinted);
  ASSERT_EQ(agent->recentJobs().size(), 1);
  EXPECT_EQ(agent->recentJobs().front(), (RecentJob{7, "Report 7", "done", kQueue, ""}));
  ASSERT_EQ(cups.submissions.size(), 1);
  EXPECT_TRUE(cups.submissions.front().fileExisted);
  EXPECT_TRUE(cups.submissions.front().file.startsWith(temporaryRoot()));
  EXPECT_TRUE(leftoverDocuments().isEmpty());
  EXPECT_TRUE(ledger->contains(7, server()));
  EXPECT_EQ(agent->status(), "Linked as Office Mac — 1 printers");
  // One second is just enough for the next poll to leave, which the last check relies on: it is
  // due one second after the final report.
  run(1);
  const std::vector<double> polls = timesOf("/agent/jobs/next?wait=25");
  ASSERT_EQ(polls.size(), 2u);
  EXPECT_EQ(polls[1], timesOf(QString::fromStdString(statusTarget(7))).back() + 1);
}

TEST_F(AgentJobs, DownloadIsTriedThreeTimesWhileTheServiceIsOverloaded) {
  handOut({7});
  // Must follow handOut(), which scripts a good document for the same target; this replaces it
  // with a 503 that repeats.
  service.answer(documentTarget(7).toStdString(), {ScriptedService::status(503)});
  startLinked();
  std::vector<QString> statuses;
  // Declared after the list it guards, so it is destroyed first and cuts the connection. Signals
  // sent during TearDown then no longer reach the list.
  const QObject watching;
  QObject::connect(agent.get(), &AgentLoop::changed, &watching, [&] { statuses.push_back(agent->status()); });
  runUntilReported(7, 2);
  EXPECT_EQ(reportsOf(7), (QStringList{"printing", kCouldNotPrepare}));
  const std::vector<double> times = timesOf(documentTarget(7));
  ASSERT_EQ(times.size(), 3u);
  // The waits are one second and then two, which puts the attempts at 0, 1 and 3 seconds.
  EXPECT_EQ((std::vector<double>{times[1] - times[0], times[2] - times[0]}), (std::vector<double>{1, 3}));
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), kOffline), statuses.end());
  EXPECT_EQ(agent->status(), "Linked as Office Mac — 1 printers");
}

TEST_F(AgentJobs, FinalReportTheServiceRefusesLeavesTheStateUnconfirmed) {
  handOut({7});
  // The "printing" report gets the 200 and the "done" report the 400, which then repeats.
  service.answer(statusTarget(7), {ScriptedService::status(200), ScriptedService::status(400)});
  startLinked();
  runUntilReported(7, 2);
  settle();
  EXPECT_EQ(rowHistoryOf(7), (QStringList{"received", "printing", "done", "done — status unconfirmed"}));
  EXPECT_EQ(agent->status(), kOffline);
}

TEST_F(AgentJobs, SixJobsLeaveTheNewestFiveRows) {
  handOut({1, 2, 3, 4, 5, 6});
  startLinked();
  runUntilReported(6, 2);
  QList<qint64> ids;
  for (const RecentJob& row : agent->recentJobs()) ids.append(row.id);
  // Newest first; job 1 is the row that dropped out.
  EXPECT_EQ(ids, (QList<qint64>{6, 5, 4, 3, 2}));
}

TEST_F(AgentJobs, UnauthorizedReportUnlinks) {
  handOut({7});
  // The first report already meets the 401, so "done" is never sent and the list below ends at
  // "printing".
  service.answer(statusTarget(7), {ScriptedService::status(401)});
  startLinked();
  runUntilReported(7, 1);
  settle();
  EXPECT_EQ(agent->credentials(), std::nullopt);
  EXPECT_TRUE(agent->recentJobs().isEmpty());
  EXPECT_EQ(reportsOf(7), QStringList{"printing"});
}

// A stop leaves a job CUPS has begun to print to finish whole, and withdraws
// one still waiting. Only a job known not to print is forgotten: it prints
// when the service hands it out again; any other is answered "Already printed".
TEST_F(AgentJobs, StopWithdrawsOnlyAWaitingJobAndForgetsOnlyAConfirmedWithdrawal) {
  // The ledger entry decides the second round: where it survives the stop, the job is not printed
  // again. The middle case keeps it because the cancel was sent but the job stayed in the queue.
  const struct {
    const char* name;
    bool printing;
    bool cancelRemovesJob;
    qsizetype cancellations;
    bool printsAgain;
  } cases[] = {
      {"waiting, withdrawn", false, true, 1, true},
      {"waiting, withdrawal unconfirmed", false, false, 1, false},
      {"being printed", true, true, 0, false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // A new model starts with no submissions, so the count at the end of the round covers this
    // case alone.
    cups = scriptedCups();
    runner->commands.clear();
    cups.newJobs = row.printing ? CupsModel::Queued::printing : CupsModel::Queued::waiting;
    cups.ignoresCancel = !row.cancelRemovesJob;
    handOut({7});
    startLinked();
    // Two states mean "received" and "printing", so the job has reached the print system before
    // the stop.
    runUntil([&] { return rowHistoryOf(7).size() == 2; });
    run(6);
    stopAndCheck();
    EXPECT_EQ(reportsOf(7), QStringList{"printing"});
    EXPECT_EQ(cancellations(), row.cancellations);
    EXPECT_EQ(ledger->contains(7, server()), !row.printsAgain);

    // Handed out again, a copy still in CUPS is followed to its end, not printed anew.
    cups.newJobs = CupsModel::Queued::printed;
    // Ends the copy left over from the first round, so an agent that follows it finds it
    // completed.
    cups.finishAll();
    handOut({7});
    startLinked();
    runUntilReported(7, 3);
    // The log was not cleared after the stop: the first "printing" comes from the first agent, the
    // other two reports from the second.
    EXPECT_EQ(reportsOf(7), (QStringList{"printing", "printing", row.printsAgain ? "done" : kAlreadyPrinted}));
    EXPECT_EQ(cups.submissions.size(), row.printsAgain ? 2 : 1);
    stopAndCheck();
    // The session and the ledger file outlast the agents, so both are emptied or the next case
    // would start with old reports and a remembered job 7.
    session->sent.clear();
    QFile::remove(ledgerFile());
  }
}

// A print system whose `cancel` takes as long as the test lets it.
class SlowCancel : public CommandRunner {
 public:
  explicit SlowCancel(std::shared_ptr<ScriptedRunner> inner) : inner_(std::move(inner)) {}

  QCoro::Task<CommandResult> run(QString executable, QStringList arguments, std::stop_token token) override {
    // Other commands go straight through. The wait comes before the inner runner sees the cancel,
    // so it is not counted until the test releases it.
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
  // Has to be set before startLinked(), which hands printing to the agent.
  printing.runner = slow;
  cups.newJobs = CupsModel::Queued::waiting;
  handOut({7});
  startLinked();
  runUntil([&] { return rowHistoryOf(7).size() == 2; });
  agent->unlink();
  // Spawned rather than awaited, so the test can look at it while it is still pending.
  const TaskHandle stopping =
      TaskHandle::spawn([this](std::stop_token) -> QCoro::Task<void> { co_await agent->stopAndWait(); });
  // Lets the event loop run but leaves the clock alone, so no time limit on the stop can expire
  // here.
  settle();
  EXPECT_FALSE(stopping.isFinished()) << "stopped while a cancelled task was still withdrawing its job";
  slow->release.succeed();
  await(stopping.finished());
  EXPECT_EQ(cancellations(), 1);
  EXPECT_FALSE(ledger->contains(7, server())) << "the withdrawal had not ended";
  // With the agent gone, one more round of events would bring out a task that still uses it;
  // TearDown has nothing left to stop.
  agent.reset();
  settle();
}

// A cancel that never returns holds a stop for ten seconds at most, and not
// at all once the owner gives up; the job's outcome is then unknown, so its
// entry stays.
TEST_F(AgentJobs, StopGivesUpOnAWithdrawalThatNeverEnds) {
  for (const bool ownerGivesUp : {false, true}) {
    SCOPED_TRACE(ownerGivesUp);
    cups = scriptedCups();
    cups.newJobs = CupsModel::Queued::waiting;
    // Set on the runner, not the model, so it holds for both rounds.
    runner->hangs = [](const QStringList& command) { return command.front() == "/usr/bin/cancel"; };
    handOut({7});
    startLinked();
    runUntil([&] { return rowHistoryOf(7).size() == 2; });
    const TaskHandle stopping =
        TaskHandle::spawn([this](std::stop_token) -> QCoro::Task<void> { co_await agent->stopAndWait(); });
    // Without giving up, 9.5 seconds are still too few and the next 0.5 reach the limit of ten.
    // With it, a single step after giveUp() is enough.
    run(ownerGivesUp ? 1 : 9.5);
    EXPECT_FALSE(stopping.isFinished());
    if (ownerGivesUp) agent->giveUp();
    run(ownerGivesUp ? 0.25 : 0.5);
    EXPECT_TRUE(stopping.isFinished());
    EXPECT_TRUE(ledger->contains(7, server()));
    EXPECT_EQ(clock.sleeperCount(), 0u);
    agent.reset();
    QFile::remove(ledgerFile());
  }
}

TEST_F(AgentJobs, NothingStartsOnceTheAgentStops) {
  startLinked();
  const TaskHandle stopping =
      TaskHandle::spawn([this](std::stop_token) -> QCoro::Task<void> { co_await agent->stopAndWait(); });
  // All three calls come while the stop is pending and must have no effect: no link begins, and
  // the credentials survive the unlink.
  agent->link();
  agent->unlink();
  agent->start();
  await(stopping.finished());
  EXPECT_FALSE(agent->isLinking());
  EXPECT_TRUE(agent->credentials());
  const std::size_t requests = session->sent.size();
  run(60);
  EXPECT_EQ(session->sent.size(), requests);
  agent.reset();
}

// The job completes in the very command during which the user unlinks: the
// emptied list gets no row back.
TEST_F(AgentJobs, JobEndingAsTheUserUnlinksAddsNoRow) {
  cups.newJobs = CupsModel::Queued::waiting;
  int listings = 0;
  cups.beforeAnswer = [&](CupsModel::Tool tool) {
    if (tool != CupsModel::Tool::notCompletedJobs && tool != CupsModel::Tool::completedJobs) return;
    // Unlinks once, from inside the second listing, and finishes the job before that listing is
    // answered, so the answer already shows it as ended.
    if (++listings == 2) agent->unlink();
    if (listings >= 2) cups.finishAll();
  };
  handOut({7});
  startLinked();
  run(1);
  EXPECT_EQ(agent->credentials(), std::nullopt);
  EXPECT_TRUE(agent->recentJobs().isEmpty());
  EXPECT_EQ(reportsOf(7), QStringList{"printing"});
}

TEST_F(AgentJobs, UnreadableLedgerIsNamedUntilItReadsAgain) {
  // The ledger's folder may not exist yet, and QFile creates no folders when it opens a file.
  QDir().mkpath(QFileInfo(ledgerFile()).absolutePath());
  QFile broken(ledgerFile());
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  broken.write("{not json");
  broken.close();
  // Scripted without the closing 204 of handOut(): the job has to be offered again after the
  // attempts that fail on the ledger.
  service.answer("/agent/jobs/next?wait=25", {service.job(7)});
  service.answer(documentTarget(7).toStdString(), {ScriptedService::document()});
  startLinked();
  run(3);
  ASSERT_TRUE(agent->notice());
  EXPECT_TRUE(agent->notice()->contains(ledgerFile())) << agent->notice()->toStdString();
  EXPECT_TRUE(agent->notice()->contains("not valid JSON"));
  EXPECT_EQ(agent->status(), kOffline);
  // Nothing may be reported while the ledger cannot tell whether the job was printed before.
  EXPECT_TRUE(reportsOf(7).isEmpty());

  QFile::remove(ledgerFile());
  runUntil([&] { return reportsOf(7).size() >= 2; });
  // The service keeps offering job 7, so more reports may follow; just the first two are compared.
  EXPECT_EQ(reportsOf(7).mid(0, 2), (QStringList{"printing", "done"}));
  EXPECT_EQ(agent->notice(), std::nullopt);
}

}  // namespace
}  // namespace sendora::testing
