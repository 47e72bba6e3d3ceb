// One job run on its own: what it works with is lent to it, and what it
// tells is recorded, with no agent and no worker loop around it.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <functional>
#include <stdexcept>

#include "AgentHarness.h"
#include "Await.h"
#include "agent/JobRun.h"
#include "support/DecodingError.h"
#include "support/ErrorMatching.h"
#include "support/Outcome.h"
#include "support/TaskHandle.h"

namespace sendora::testing {
namespace {

constexpr qint64 kJob = 7;
constexpr auto kAlreadyPrinted = "done: Already printed";
constexpr auto kCouldNotPrepare = "failed: Could not prepare document for printing.";
constexpr auto kNotSaved = "failed: Could not save the job on this computer. The job was cancelled.";
constexpr auto kNotShared = "failed: Printer is not shared from this computer";
constexpr auto kPaused = "This printer is paused on this computer — resume it in the printer settings";
constexpr auto kPausedMayHavePrinted =
    "failed: This printer is paused on this computer — resume it in the printer settings. This job may already have "
    "printed, in whole or in part, so it will not be printed again on this computer.";
constexpr auto kNotAccepting =
    "This printer isn't accepting jobs on this computer — let it accept jobs again in the printer settings";
constexpr auto kOutOfPaper = "Waiting — the printer is out of paper";
constexpr auto kPaperJam = "Waiting — clear the paper jam in your printer";
constexpr auto kMayHavePrinted =
    "failed: This job may already have printed, in whole or in part, so it will not be printed again on this "
    "computer.";
constexpr auto kNoRecordKept =
    "failed: CUPS kept no record of how this job ended, so it may have printed. It will not be printed again on this "
    "computer.";
constexpr auto kKilledMayHavePrinted =
    "failed: Local spooler was ended by signal 9 after it may have queued the job, so it may have printed. It will not "
    "be printed again on this computer.";
constexpr auto kRetrying = "retrying";
constexpr auto kDelivered = "delivered";

// A printer that takes the job as `queued`, and is paused on this computer once lp has run.
void pausedOnceSubmitted(CupsModel& cups, CupsModel::Queued queued) {
  cups.newJobs = queued;
  cups.beforeAnswer = [&cups](CupsModel::Tool) {
    if (!cups.submissions.isEmpty()) cups.disable(kQueue);
  };
}

// An earlier job of this user that CUPS still lists as printed.
void printedAMinuteAgo(CupsModel& cups) {
  const std::function<double()> wallClock = cups.wallClock;
  cups.wallClock = [wallClock] { return wallClock() - 60; };
  cups.end(cups.print(kQueue, "Earlier"), CupsModel::State::completed);
  cups.wallClock = wallClock;
}

// Everything a run told, in order.
struct RecordingObserver : JobObserver {
  void rowChanged(const RecentJob& row) override { rows.append(row); }
  void printersFound(const QList<LocalPrinter>& printers) override { found.append(printers); }
  void ledgerProblem(const std::optional<QString>& problem) override { ledgerProblems.append(problem); }
  void requestRetrying(const std::exception_ptr&) override { requests.append(kRetrying); }
  void reportDelivered() override { requests.append(kDelivered); }
  void withdrawalUnconfirmed(const UnwithdrawnJob& job) override { unwithdrawn.append(job.cupsJobID); }

  QStringList states() const {
    QStringList told;
    for (const RecentJob& row : rows) told.append(row.state);
    return told;
  }

  QList<RecentJob> rows;
  QList<QList<LocalPrinter>> found;
  QList<std::optional<QString>> ledgerProblems;
  // "retrying" for each request waiting to be tried again, "delivered" for each report that got through.
  QStringList requests;
  // The CUPS id of each job a run left unconfirmed.
  QStringList unwithdrawn;
};

class JobRunTest : public ScriptedWorld {
 protected:
  JobRunTest() { service.answer(documentTarget(kJob).toStdString(), {ScriptedService::document()}); }

  void TearDown() override {
    run.cancel();
    await(run.finished());
    expectNothingRunsOn();
  }

  // Runs job 7 for `printer` to its end, as the jobs loop hands it over.
  void runJob(const QString& printer = kQueue) {
    startJob(printer);
    runUntil([this] { return run.isFinished(); });
  }

  void startJob(const QString& printer = kQueue) {
    const PrintJob job{kJob, printer, "Report 7", 1, QUrl(service.origin() + documentTarget(kJob))};
    run = TaskHandle::spawn([this, job](std::stop_token stop) -> QCoro::Task<void> {
      JobRun jobRun(JobContext{printing, *ledger, server(), clock, temporaryRoot(), sharing}, observer, job, device);
      const Outcome<> processed = co_await outcomeOf(jobRun.process(stop));
      failure = processed.failure();
    });
  }

  // Forgets what the last run did, for the next row of a table.
  void forgetRun() {
    observer = RecordingObserver();
    session->sent.clear();
    runner->commands.clear();
    cups = scriptedCups();
    QFile::remove(ledgerFile());
  }

  bool submittedToCups() const {
    return std::any_of(runner->commands.begin(), runner->commands.end(),
                       [](const QStringList& command) { return command.front() == "/usr/bin/lp"; });
  }

  PrinterSharing sharing;
  RecordingObserver observer;
  DeviceClient device = AgentClient(server(), session, QStringLiteral("1.4.0")).forDevice(kDeviceToken);
  TaskHandle run;
  // What the run failed with; none when it ended with its final report.
  std::exception_ptr failure;
};

TEST_F(JobRunTest, PrintsTheJobRemembersItAndTellsEachStep) {
  runJob();
  EXPECT_EQ(failure, nullptr);
  EXPECT_EQ(reportsOf(kJob), (QStringList{"printing", "done"}));
  EXPECT_EQ(observer.rows, (QList<RecentJob>{{kJob, "Report 7", "received", kQueue, ""},
                                             {kJob, "Report 7", "printing", kQueue, ""},
                                             {kJob, "Report 7", "done", kQueue, ""}}));
  // Once before the download, once after it.
  ASSERT_EQ(observer.found.size(), 2);
  EXPECT_EQ(observer.found.back().front().name, kQueue);
  EXPECT_EQ(observer.ledgerProblems, QList<std::optional<QString>>{std::nullopt});
  EXPECT_EQ(observer.requests, (QStringList{kDelivered, kDelivered}));
  ASSERT_EQ(cups.submissions.size(), 1);
  EXPECT_TRUE(cups.submissions.front().fileExisted);
  EXPECT_TRUE(cups.submissions.front().file.startsWith(temporaryRoot()));
  EXPECT_TRUE(ledger->contains(kJob, server()));
}

// What the ledger knows of a job answers it when it is handed out again:
// "Already printed" only for a job that printed.
TEST_F(JobRunTest, JobInTheLedgerIsAnsweredFromWhatIsKnownOfItWithoutAskingThePrintSystem) {
  using Ending = PrintedJobStore::Ending;
  const struct {
    const char* name;
    std::function<void(PrintedJobStore&, const QUrl&)> remembered;
    QString report;
    QString row;
  } cases[] = {
      {"printed", [](PrintedJobStore& store, const QUrl& at) { store.settle(kJob, at, Ending::printed, "Office-3"); },
       kAlreadyPrinted, "done"},
      {"not known", [](PrintedJobStore& store, const QUrl& at) { store.settle(kJob, at, Ending::notKnown, {}); },
       kMayHavePrinted, "failed"},
      // Written by an earlier version, which kept no CUPS id.
      {"submitted by an earlier version", [](PrintedJobStore& store, const QUrl& at) { store.record(kJob, at, true); },
       kMayHavePrinted, "failed"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    row.remembered(*ledger, server());
    runJob();
    EXPECT_EQ(reportsOf(kJob), QStringList{row.report});
    EXPECT_EQ(observer.states(), (QStringList{"received", row.row}));
    EXPECT_TRUE(runner->commands.isEmpty());
    EXPECT_TRUE(sentTo(documentTarget(kJob)).empty());
    EXPECT_TRUE(ledger->contains(kJob, server()));
    forgetRun();
  }
}

// A job CUPS printed under the id the ledger took, once CUPS lost its
// history and numbers its jobs from 1 again: `title`, made `lateBy` seconds
// after the ledger took the id.
void idGivenAgain(CupsModel& cups, const QString& earlier, const QString& title, double lateBy) {
  cups.forget(earlier);
  cups.numberJobsFrom(1);
  const std::function<double()> wallClock = cups.wallClock;
  cups.wallClock = [wallClock, lateBy] { return wallClock() + lateBy; };
  cups.end(cups.print(kQueue, title), CupsModel::State::completed);
  cups.wallClock = wallClock;
}

// A run that stopped or crashed while CUPS had the job left its CUPS id:
// that copy is followed, and only one proved unprinted lets the job print
// anew. A job CUPS holds under that id now is that copy only when it has
// its title and was made before the ledger took the id.
TEST_F(JobRunTest, JobHandedToCupsBeforeIsAnsweredFromThatCopy) {
  using Ending = PrintedJobStore::Ending;
  const struct {
    const char* name;
    std::optional<CupsModel::State> ended;
    QStringList reports;
    qsizetype submissions;
    std::optional<Ending> ending;
    // What becomes of the copy once the ledger has its id.
    std::function<void(CupsModel&, const QString&)> after;
  } cases[] = {
      {"printed since", CupsModel::State::completed, {"printing", kAlreadyPrinted}, 0, Ending::printed, {}},
      {"still waiting, prints now", std::nullopt, {"printing", kAlreadyPrinted}, 0, Ending::printed, {}},
      {"cancelled before it began", CupsModel::State::cancelled, {"printing", "done"}, 1, Ending::printed, {}},
      {"forgotten by CUPS",
       CupsModel::State::completed,
       {"printing", kNoRecordKept},
       0,
       Ending::notKnown,
       [](CupsModel& cups, const QString& earlier) { cups.forget(earlier); }},
      {"id given to another job",
       CupsModel::State::completed,
       {"printing", kNoRecordKept},
       0,
       Ending::notKnown,
       [](CupsModel& cups, const QString& earlier) { idGivenAgain(cups, earlier, "Another", 0); }},
      {"id given to a later job of the same title",
       CupsModel::State::completed,
       {"printing", kNoRecordKept},
       0,
       Ending::notKnown,
       [](CupsModel& cups, const QString& earlier) { idGivenAgain(cups, earlier, "Report 7", 60); }},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const QString earlier = cups.print(kQueue, "Report 7");
    if (row.ended) cups.end(earlier, *row.ended);
    if (!row.ended) cups.beforeAnswer = [this](CupsModel::Tool) { cups.finishAll(); };
    ledger->record(kJob, server(), true, earlier);
    if (row.after) row.after(cups, earlier);
    runJob();
    EXPECT_EQ(reportsOf(kJob), row.reports);
    EXPECT_EQ(cups.submissions.size(), row.submissions);
    const std::optional<PrintedJobStore::Entry> entry = ledger->find(kJob, server());
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->ending, row.ending);
    forgetRun();
  }
}

TEST_F(JobRunTest, SameJobIdOfAnotherOriginPrints) {
  ledger->record(kJob, QUrl("https://other.example"), true);
  runJob();
  EXPECT_EQ(reportsOf(kJob), (QStringList{"printing", "done"}));
}

// What a run finds wrong with the printer ends it before the download.
TEST_F(JobRunTest, PrinterMissingOrNotSharedFailsWithoutDownloadOrPrinting) {
  const struct {
    const char* name;
    QString printer;
    PrinterSharing sharing;
    QString report;
  } cases[] = {
      {"missing", "Attic", PrinterSharing(), "failed: Printer not found on this computer"},
      {"not shared", kQueue, PrinterSharing{{"*"}, {kQueue}, {}}, kNotShared},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    sharing = row.sharing;
    runJob(row.printer);
    EXPECT_EQ(reportsOf(kJob), (QStringList{"printing", row.report}));
    EXPECT_EQ(observer.states(), (QStringList{"received", "failed"}));
    EXPECT_EQ(observer.rows.back().reason, row.report.mid(QString("failed: ").size()));
    EXPECT_TRUE(sentTo(documentTarget(kJob)).empty());
    EXPECT_FALSE(submittedToCups());
    EXPECT_FALSE(ledger->contains(kJob, server()));
    forgetRun();
  }
}

// The download may take long enough for the printer, or the user's mind, to change.
TEST_F(JobRunTest, PrinterPausedOrUnsharedDuringTheDownloadFailsTheJobWithoutRemembering) {
  const struct {
    const char* name;
    // Once the document is downloaded.
    std::function<void()> change;
    QString report;
  } cases[] = {
      {"paused", [this] { cups.disable(kQueue); }, QString("failed: ") + kPaused},
      // Sharing is read at each check, not once for the whole job.
      {"unshared",
       [this] {
         sharing = PrinterSharing{{"*"}, {kQueue}, {}};
       },
       kNotShared},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    cups.beforeAnswer = [this, &row](CupsModel::Tool tool) {
      if (tool == CupsModel::Tool::status && !sentTo(documentTarget(kJob)).empty()) row.change();
    };
    runJob();
    EXPECT_EQ(reportsOf(kJob), (QStringList{"printing", row.report}));
    EXPECT_EQ(sentTo(documentTarget(kJob)).size(), 1u);
    EXPECT_TRUE(cups.submissions.isEmpty());
    EXPECT_FALSE(ledger->contains(kJob, server()));
    EXPECT_TRUE(leftoverDocuments().isEmpty());
    forgetRun();
    sharing = PrinterSharing();
  }
}

TEST_F(JobRunTest, DocumentThatIsNotThereIsNotAskedForAgain) {
  service.answer(documentTarget(kJob).toStdString(), {ScriptedService::status(404)});
  runJob();
  EXPECT_EQ(reportsOf(kJob), (QStringList{"printing", kCouldNotPrepare}));
  EXPECT_EQ(sentTo(documentTarget(kJob)).size(), 1u);
  EXPECT_EQ(observer.requests, (QStringList{kDelivered, kDelivered}));
}

// A run that stopped or crashed while lp ran, or before CUPS was given the
// title, left an entry not yet submitted: the job is looked for in CUPS (its
// queue, its held title or its own, since the entry), released when still
// held and followed when found. Not found, it may still come: the lp of an
// agent that crashed runs on, so the job does not print anew.
TEST_F(JobRunTest, JobLpWasRunForBeforeIsLookedForInCups) {
  using Ending = PrintedJobStore::Ending;
  const struct {
    const char* name;
    std::function<void(CupsModel&)> setUp;
    QStringList reports;
    qsizetype submissions;
    Ending ending;
  } cases[] = {
      {"queued, and printed since",
       [](CupsModel& cups) { cups.end(cups.print(kQueue, "Report 7"), CupsModel::State::completed); },
       {"printing", kAlreadyPrinted},
       0,
       Ending::printed},
      {"not queued yet, CUPS keeps history", printedAMinuteAgo, {"printing", kMayHavePrinted}, 0, Ending::notKnown},
      {"not found, CUPS keeps no history", [](CupsModel&) {}, {"printing", kMayHavePrinted}, 0, Ending::notKnown},
      {"queued held, never released",
       [](CupsModel& cups) {
         cups.print(kQueue, "Sendora job 7", true);
         cups.newJobs = CupsModel::Queued::printed;
       },
       {"printing", kAlreadyPrinted},
       0,
       Ending::printed},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    ledger->record(kJob, server(), false);
    row.setUp(cups);
    runJob();
    EXPECT_EQ(reportsOf(kJob), row.reports);
    EXPECT_EQ(cups.submissions.size(), row.submissions);
    EXPECT_EQ(ledger->find(kJob, server())->ending, row.ending);
    // Whichever copy CUPS holds carries the job's own title.
    for (const CupsModel::Job& job : cups.jobs()) {
      EXPECT_FALSE(job.held) << job.id.toStdString();
      EXPECT_NE(job.title, "Sendora job 7") << job.id.toStdString();
    }
    forgetRun();
  }
}

// lp exited 0 without the number: the job is found among this user's jobs in CUPS.
TEST_F(JobRunTest, SubmissionWithoutAJobIdIsFoundInCupsAndFollowed) {
  cups.failNextLp(CupsModel::LpFault::namesNoJob);
  runJob();
  EXPECT_EQ(reportsOf(kJob), (QStringList{"printing", "done"}));
  EXPECT_EQ(ledger->find(kJob, server())->ending, PrintedJobStore::Ending::printed);
  EXPECT_EQ(ledger->find(kJob, server())->cupsJobID, cups.jobs().back().id);
  EXPECT_TRUE(leftoverDocuments().isEmpty());
}

// A job the ledger cannot hold could print again later, so it is withdrawn.
TEST_F(JobRunTest, LedgerThatCannotRecordTheSubmissionCancelsTheJob) {
  ledger = std::make_shared<PrintedJobStore>(ledgerFile(), [this] {
    if (!cups.submissions.isEmpty()) throw std::runtime_error("disk full");
    return PrintedJobStore::systemNow();
  });
  cups.newJobs = CupsModel::Queued::waiting;
  runJob();
  EXPECT_EQ(reportsOf(kJob), (QStringList{"printing", kNotSaved}));
  EXPECT_EQ(cancellations(), 1);
  EXPECT_TRUE(cups.notCompleted().isEmpty());
  EXPECT_EQ(observer.states(), (QStringList{"received", "failed"}));
}

// Once the new ledger is in place the write is done, even when its folder
// will not sync.
TEST_F(JobRunTest, LedgerWhoseFolderWillNotSyncStillPrints) {
  ledger =
      std::make_shared<PrintedJobStore>(ledgerFile(), PrintedJobStore::systemNow, [](const QString&) { return EIO; });
  runJob();
  EXPECT_EQ(reportsOf(kJob), (QStringList{"printing", "done"}));
  EXPECT_TRUE(ledger->contains(kJob, server()));
}

// The run cannot tell whether the job printed before: it ends untold, and
// the problem is taken back at the next run that reads the ledger.
TEST_F(JobRunTest, UnreadableLedgerEndsTheRunUnreportedAndIsToldUntilItReadsAgain) {
  QDir().mkpath(QFileInfo(ledgerFile()).absolutePath());
  QFile broken(ledgerFile());
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  broken.write("{not json");
  broken.close();
  runJob();
  EXPECT_TRUE(holds<DecodingError>(failure));
  EXPECT_TRUE(reportsOf(kJob).isEmpty());
  EXPECT_TRUE(runner->commands.isEmpty());
  ASSERT_EQ(observer.ledgerProblems.size(), 1);
  ASSERT_TRUE(observer.ledgerProblems.front());
  EXPECT_TRUE(observer.ledgerProblems.front()->contains(ledgerFile()));
  EXPECT_TRUE(observer.ledgerProblems.front()->contains("not valid JSON"));

  QFile::remove(ledgerFile());
  runJob();
  EXPECT_EQ(failure, nullptr);
  EXPECT_EQ(reportsOf(kJob), (QStringList{"printing", "done"}));
  EXPECT_EQ(observer.ledgerProblems.back(), std::nullopt);
}

TEST_F(JobRunTest, WaitingTextsReachTheServiceAndTheRowInOrder) {
  cups.newJobs = CupsModel::Queued::waiting;
  double submittedAt = 0;
  cups.beforeAnswer = [&](CupsModel::Tool tool) {
    if (tool == CupsModel::Tool::status) {
      if (submittedAt == 0 && !cups.submissions.isEmpty()) submittedAt = clock.now();
      const double since = clock.now() - submittedAt;
      const bool clear = submittedAt == 0 || (since >= 30 && since < 60);
      cups.setReasons(kQueue,
                      clear ? QStringList() : QStringList{since < 30 ? "media-empty-error" : "media-jam-error"});
    }
    const bool listsJobs = tool == CupsModel::Tool::notCompletedJobs || tool == CupsModel::Tool::completedJobs;
    if (listsJobs && submittedAt != 0 && clock.now() - submittedAt >= 90) cups.finishAll();
  };
  runJob();
  const QString waiting = "Waiting for printer — ";
  EXPECT_EQ(reportsOf(kJob), (QStringList{"printing", QString("printing: ") + kOutOfPaper,
                                          "printing: ", QString("printing: ") + kPaperJam, "done"}));
  EXPECT_EQ(observer.states(),
            (QStringList{"received", "printing", waiting + kOutOfPaper, "printing", waiting + kPaperJam, "done"}));
}

// The wait is told to the observer, and the report that gets through after it.
TEST_F(JobRunTest, ReportWaitsForRetryAfterUpToAMinute) {
  const struct {
    const char* retryAfter;
    double wait;
  } cases[] = {{"120", 60}, {"0.5", 1}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.retryAfter);
    service.answer(statusTarget(kJob), {ScriptedService::status(429, row.retryAfter), ScriptedService::status(200)});
    runJob();
    const std::vector<double> times = timesOf(QString::fromStdString(statusTarget(kJob)));
    ASSERT_EQ(times.size(), 3u);
    EXPECT_EQ(times[1] - times[0], row.wait);
    EXPECT_EQ(reportsOf(kJob), (QStringList{"printing", "printing", "done"}));
    EXPECT_EQ(observer.requests, (QStringList{kRetrying, kDelivered, kDelivered}));
    forgetRun();
  }
}

// Whatever ends a job, its ledger entry goes only when CUPS confirms that
// nothing of it reached paper.
TEST_F(JobRunTest, OnlyAJobThatDidNotPrintIsForgottenAndTheRestKeepHowTheyEnded) {
  using Ending = PrintedJobStore::Ending;
  const struct {
    const char* name;
    std::function<void(CupsModel&)> setUp;
    QString report;
    // None: forgotten.
    std::optional<Ending> kept;
  } cases[] = {
      // The queue began to refuse jobs after it was last looked at: lp says so.
      {"lp refused it", [](CupsModel& cups) { cups.failNextLp(CupsModel::LpFault::refuses); },
       QString("failed: ") + kNotAccepting, std::nullopt},
      // It queued the job before it died: CUPS has it, and it prints.
      {"lp was killed once it queued the job",
       [](CupsModel& cups) { cups.failNextLp(CupsModel::LpFault::killedAfterQueuing); }, "done", Ending::printed},
      // CUPS keeps its history: an ended job from before is still listed.
      {"lp was killed before it queued the job",
       [](CupsModel& cups) {
         printedAMinuteAgo(cups);
         cups.failNextLp(CupsModel::LpFault::killedBeforeQueuing);
       },
       "failed: Local spooler was ended by signal 9.", std::nullopt},
      // Nothing of this user is listed: it cannot be told whether CUPS forgot the job.
      {"lp was killed and CUPS keeps no history",
       [](CupsModel& cups) { cups.failNextLp(CupsModel::LpFault::killedBeforeQueuing); }, kKilledMayHavePrinted,
       Ending::notKnown},
      {"withdrawn from a printer paused before it began",
       [](CupsModel& cups) { pausedOnceSubmitted(cups, CupsModel::Queued::waiting); }, QString("failed: ") + kPaused,
       std::nullopt},
      {"withdrawn from a printer paused while printing it",
       [](CupsModel& cups) { pausedOnceSubmitted(cups, CupsModel::Queued::printing); }, kPausedMayHavePrinted,
       Ending::notKnown},
      {"printed", [](CupsModel&) {}, "done", Ending::printed},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    row.setUp(cups);
    runJob();
    EXPECT_EQ(reportsOf(kJob), (QStringList{"printing", row.report}));
    const std::optional<PrintedJobStore::Entry> entry = ledger->find(kJob, server());
    EXPECT_EQ(entry ? std::optional(entry->ending) : std::nullopt, row.kept);
    forgetRun();
  }
}

// A stop before the service heard how the job ended leaves nobody to follow
// a job the run could not cancel: it is withdrawn then, and its entry goes
// only when that withdrawal proves nothing of it printed.
// A run refused its token ends as at a stop: the job it cannot report goes.
TEST_F(JobRunTest, StopOrRefusedTokenBeforeTheLastReportWithdrawsAJobThatCouldNotBeCancelled) {
  const struct {
    const char* name;
    bool cancelsAtTheStop;
    bool refusesToken;
  } cases[] = {
      {"CUPS cancels it at the stop", true, false},
      {"CUPS ignores the cancel again", false, false},
      {"CUPS cancels it once the token is refused", true, true},
      {"CUPS ignores the cancel once the token is refused", false, true},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    pausedOnceSubmitted(cups, CupsModel::Queued::waiting);
    cups.ignoresCancel = true;
    service.answer(statusTarget(kJob), {ScriptedService::status(200), ScriptedService::status(503),
                                        ScriptedService::status(row.refusesToken ? 401 : 503)});
    startJob();
    runUntil([this] { return reportsOf(kJob).size() >= 2; });
    cups.ignoresCancel = !row.cancelsAtTheStop;
    if (!row.refusesToken) run.cancel();
    runUntil([this] { return run.isFinished(); });
    EXPECT_EQ(cups.notCompleted().isEmpty(), row.cancelsAtTheStop);
    const std::optional<PrintedJobStore::Entry> entry = ledger->find(kJob, server());
    EXPECT_EQ(entry ? std::optional(entry->ending) : std::nullopt,
              row.cancelsAtTheStop ? std::nullopt : std::optional(PrintedJobStore::Ending::notKnown));
    // CUPS said where the job stood: nothing is left for a later stop.
    EXPECT_TRUE(observer.unwithdrawn.isEmpty());
    forgetRun();
  }
}

}  // namespace
}  // namespace sendora::testing
