#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>
#include <functional>
#include <memory>
#include <optional>

#include "Await.h"
#include "ExpectedTexts.h"
#include "harness/CupsModel.h"
#include "harness/IppRecord.h"
#include "harness/ScriptedCups.h"
#include "harness/ScriptedRunner.h"
#include "printing/CupsJobHistory.h"
#include "printing/PrinterService.h"
#include "printing/PrintingRecords.h"
#include "support/Cancelled.h"
#include "support/VirtualClock.h"

using namespace sendora;
using sendora::harness::CupsModel;
using sendora::harness::CupsModelHistory;
using sendora::testing::await;
using sendora::testing::ScriptedRunner;

namespace {

using namespace expected;

constexpr auto kQueue = "Office";
constexpr auto kJob = "Office-7";
constexpr auto kMonitorFailed = "Could not monitor the job on this computer. The job was cancelled.";
constexpr auto kStatusUnreadable = "Could not read CUPS job or printer status. The job was cancelled.";
constexpr auto kStopped = "Stopped";
constexpr auto kStoppedMayHavePrinted =
    "Stopped. This job may already have printed, in whole or in part, so it will not be printed again on this "
    "computer.";
constexpr auto kTimeLimit =
    "Your printer didn't come back within 30 minutes, so the job was cancelled. Nothing will print later.";

// What lpstat printed of the queue "Office" on CUPS 2.4.
QString statusFixture(const QString& name) {
  QFile file(QString(SENDORA_FIXTURES_DIR "/lpstat/") + name);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
  return QString::fromUtf8(file.readAll());
}

// What CUPS 2.4 kept of a job, as libcups reads it.
JobHistory::Record jobFixture(const QString& name) {
  return CupsJobHistory::recordOf(harness::ippRecordFromFixture(QString(SENDORA_FIXTURES_DIR "/jobs/") + name).get());
}

const QStringList kCancelCommand{"/usr/bin/cancel", kJob};
const QStringList kPendingCommand{"/usr/bin/lpstat", "-W", "not-completed", QString("-o") + kQueue};
const QStringList kCompletedCommand{"/usr/bin/lpstat", "-W", "completed", QString("-o") + kQueue};

// The printer's state reasons.
constexpr auto kMediaEmpty = "media-empty-error";
constexpr auto kMediaJam = "media-jam-error";

using Tool = CupsModel::Tool;

// The queue with the one job, waiting, that the agent follows.
CupsModel queueWithTheJob() {
  CupsModel cups({kQueue});
  cups.numberJobsFrom(7);
  cups.print(kQueue, "Report");
  return cups;
}

// What cancel meets in CUPS.
enum class AtCancel {
  cancels,
  // cancel exits 0, and the job waits on.
  isIgnored,
  // The job ends or begins while cancel is on its way to the server.
  findsItCompleted,
  findsItBegun,
  // CUPS cancels it, and cancel's answer is lost.
  failsAfterCancelling,
};

struct Offer {
  double time;
  QString message;
  // Times are compared exactly, which works because the virtual clock moves in whole steps.
  bool operator==(const Offer&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print offers in failed
// expectations.
void PrintTo(const Offer& offer, std::ostream* out) { *out << offer.time << ": " << offer.message.toStdString(); }

struct Follow {
  CupsModel cups = queueWithTheJob();
  VirtualClock clock;
  double jump = 0;  // added to the clock's reading, for a clock that leaps
  std::vector<double> pauses;
  std::vector<Offer> offers;
  bool accept = true;
  std::shared_ptr<ScriptedRunner> runner = harness::runnerAnswering(cups);
  std::shared_ptr<CupsModelHistory> history = std::make_shared<CupsModelHistory>(cups);
  PrinterService service{.runner = runner,
                         .now = [this] { return clock.now() + jump; },
                         .sleep =
                             [this](double seconds, std::stop_token token) {
                               pauses.push_back(seconds);
                               return clock.sleep(seconds, token);
                             },
                         .history = history,
                         .giveUp = {}};

  // The task runs at once up to its first suspension, so when this returns the first poll has
  // normally been made and the run is in its first pause.
  QCoro::Task<PrintResult> start(std::stop_token token = {}) {
    return service.followJob(
        kJob, kQueue,
        [this](QString message) -> QCoro::Task<bool> {
          offers.push_back({clock.now(), message});
          co_return accept;
        },
        token);
  }

  qsizetype count(const QStringList& command) const { return runner->commands.count(command); }

  // Runs `change` as cancel reaches the server, before CUPS acts on it.
  void atCancel(std::function<void()> change) {
    cups.beforeAnswer = [change = std::move(change)](Tool tool) {
      if (tool == Tool::cancel) change();
    };
  }

  void whenCancelling(AtCancel what) {
    cups.ignoresCancel = what == AtCancel::isIgnored;
    if (what == AtCancel::failsAfterCancelling) cups.fail(Tool::cancel, CupsModel::Failure::exitsAfterActing);
    if (what == AtCancel::findsItCompleted) atCancel([this] { cups.end(kJob, CupsModel::State::completed); });
    if (what == AtCancel::findsItBegun) atCancel([this] { cups.begin(kJob); });
  }
};

// A stopped follow ends by proving the job withdrawn, or else as cancelled.
bool endsWithdrawn(QCoro::Task<PrintResult> following) {
  try {
    await(std::move(following));
  } catch (const JobWithdrawn&) {
    return true;
  } catch (const Cancelled&) {
  }
  return false;
}

}  // namespace

TEST(FollowJob, CompletedOnFirstPollIsDone) {
  Follow follow;
  follow.cups.end(kJob, CupsModel::State::completed);
  EXPECT_EQ(await(follow.start()), PrintResult::printed());
  EXPECT_EQ(follow.runner->commands, (QList<QStringList>{kPendingCommand, kCompletedCommand}));
  EXPECT_EQ(follow.history->asked, QStringList{kJob});
  EXPECT_TRUE(follow.offers.empty());
}

// CUPS keeps cancelled and aborted jobs in its completed list too.
TEST(FollowJob, CompletedListEntryCountsAsPrintedOnlyWhenNeitherCancelledNorAborted) {
  const struct {
    JobHistory::Stage ending;
    PrintResult expected;
  } cases[] = {
      {JobHistory::Stage::printed, PrintResult::printed()},
      // Listed, then forgotten before its record was read: no proof of a print.
      {JobHistory::Stage::unknown, PrintResult::notKnown(kNoRecordKept)},
      {JobHistory::Stage::cancelled, PrintResult::unprinted(kCancelledLocally)},
      // Begun, it may be on paper in part: it must not print again in full.
      {JobHistory::Stage::cancelledWhilePrinting, PrintResult::notKnown(kCancelledWhilePrinting)},
      {JobHistory::Stage::aborted, PrintResult::unprinted(kDriverFailing)},
      {JobHistory::Stage::abortedWhilePrinting, PrintResult::notKnown(kDriverFailingMayHavePrinted)},
  };
  for (const auto& test : cases) {
    Follow follow;
    follow.cups.end(kJob, CupsModel::State::completed);
    follow.history->answers = {test.ending};
    EXPECT_EQ(await(follow.start()), test.expected) << static_cast<int>(test.ending);
    EXPECT_EQ(follow.count(kCancelCommand), 0);
  }
}

// A print system that keeps no history (PreserveJobHistory No, or MaxJobs
// reached) forgets a job that printed as soon as one that was cancelled:
// only a record still kept tells which.
TEST(FollowJob, JobInNeitherListIsJudgedByItsRecordWithoutCancelCommand) {
  const struct {
    const char* name;
    std::optional<JobHistory::Stage> record;
    PrintResult expected;
  } cases[] = {
      {"forgotten", std::nullopt, PrintResult::notKnown(kNoRecordKept)},
      {"cancelled before it began", JobHistory::Stage::cancelled, PrintResult::unprinted(kCancelledLocally)},
      {"printed", JobHistory::Stage::printed, PrintResult::printed()},
  };
  for (const auto& row : cases) {
    Follow follow;
    follow.cups.forget(kJob);
    if (row.record) follow.history->answers = {*row.record};
    EXPECT_EQ(await(follow.start()), row.expected) << row.name;
    EXPECT_EQ(follow.count(kCancelCommand), 0) << row.name;
  }
}

TEST(FollowJob, QuietPrinterIsNeverReported) {
  Follow follow;
  auto following = follow.start();
  follow.clock.advance(30);
  follow.cups.end(kJob, CupsModel::State::completed);
  follow.clock.advance(3);
  EXPECT_EQ(await(std::move(following)).state, JobState::done);
  EXPECT_TRUE(follow.offers.empty());
  EXPECT_THAT(follow.pauses, ::testing::Each(3.0));
}

TEST(FollowJob, OffersAtOnceThenAtMostEveryThirtySeconds) {
  Follow follow;
  follow.cups.setReasons(kQueue, {kMediaEmpty});
  auto following = follow.start();
  follow.clock.advance(9);
  follow.cups.setReasons(kQueue, {kMediaJam});  // ten seconds after the report, offered at the first poll from 30 s
  follow.clock.advance(60);
  follow.cups.end(kJob, CupsModel::State::completed);
  follow.clock.advance(3);
  EXPECT_EQ(await(std::move(following)).state, JobState::done);
  EXPECT_EQ(follow.offers, (std::vector<Offer>{{0, kOutOfPaper}, {30, kPaperJam}}));
}

TEST(FollowJob, RefusedTextIsOfferedAgainAfterThirtySeconds) {
  Follow follow;
  follow.cups.setReasons(kQueue, {kMediaEmpty});
  follow.accept = false;
  auto following = follow.start();
  follow.clock.advance(45);
  follow.cups.end(kJob, CupsModel::State::completed);
  follow.clock.advance(3);
  await(std::move(following));
  EXPECT_EQ(follow.offers, (std::vector<Offer>{{0, kOutOfPaper}, {30, kOutOfPaper}}));
}

TEST(FollowJob, ReportsEmptyTextWhenProblemClears) {
  Follow follow;
  follow.cups.setReasons(kQueue, {kMediaEmpty});
  auto following = follow.start();
  follow.clock.advance(3);
  follow.cups.setReasons(kQueue, {});
  follow.clock.advance(30);
  follow.cups.end(kJob, CupsModel::State::completed);
  follow.clock.advance(3);
  await(std::move(following));
  EXPECT_EQ(follow.offers, (std::vector<Offer>{{0, kOutOfPaper}, {30, ""}}));
}

// A filter that cannot read the document makes CUPS stop the job and go on
// with the queue's other jobs: it would wait for nothing, and the printer's
// states would be the other jobs'.
TEST(FollowJob, AJobCupsStoppedIsWithdrawnAtOnce) {
  Follow follow;
  follow.cups.begin(kJob);
  follow.cups.setPrintedStatus(kQueue, statusFixture("filter-stopped.txt"));
  follow.history->kept = jobFixture("filter-stopped.txt");
  EXPECT_EQ(await(follow.start()), PrintResult::notKnown(kCouldNotPrintDocument));
  EXPECT_EQ(follow.count(kCancelCommand), 1);
  EXPECT_TRUE(follow.offers.empty());
}

// CUPS also completes jobs that went wrong; its record of the job says so.
TEST(FollowJob, ACompletedJobIsDoneOnlyWhenItsRecordSaysItPrinted) {
  const std::vector<std::pair<QString, PrintResult>> cases{
      {"printed.txt", PrintResult::printed()},
      {"refused-document.txt", PrintResult::notKnown(kEndedWithErrors)},
      {"lost-by-printer.txt", PrintResult::notKnown(kNotConfirmed)},
  };
  for (const auto& [ending, expected] : cases) {
    Follow follow;
    follow.cups.end(kJob, CupsModel::State::completed);
    follow.history->kept = jobFixture(ending);
    EXPECT_EQ(await(follow.start()), expected) << ending.toStdString();
    EXPECT_EQ(follow.count(kCancelCommand), 0);
  }
}

// CUPS keeps the mark of a lost job on the queue, and in the record of every
// job after; only a loss the queue did not show when this job was submitted
// is this job's. CUPS shows a loss of this very job on the queue a moment
// before it completes the job.
TEST(FollowJob, APrinterThatLostAnEarlierJobLeavesThisOneConfirmed) {
  const QString shown = statusFixture("bookkeeping.txt");
  const struct {
    const char* name;
    QString atFirstLook;
    QString later;
    bool confirmed;
  } cases[] = {
      {"lost an earlier job", shown, shown, true},
      {"lost this one", {}, {}, false},
      {"lost this one, shown before it completed", {}, shown, false},
  };
  for (const auto& row : cases) {
    Follow follow;
    follow.cups.setPrintedStatus(kQueue, row.atFirstLook);
    follow.history->kept = jobFixture("printed-after-a-loss.txt");
    follow.history->kept->stage = JobHistory::Stage::printing;
    auto following = follow.start();
    follow.cups.setPrintedStatus(kQueue, row.later);
    follow.clock.advance(3);
    follow.cups.end(kJob, CupsModel::State::completed);
    follow.history->kept = jobFixture("printed-after-a-loss.txt");
    follow.clock.advance(3);
    const PrintResult done = PrintResult::printed();
    EXPECT_EQ(await(std::move(following)), row.confirmed ? done : PrintResult::notKnown(kNotConfirmed)) << row.name;
  }
}

// Paused at the printer, with its queue enabled: resumed there, it prints.
TEST(FollowJob, APrinterPausedAtThePrinterIsWaitedFor) {
  Follow follow;
  follow.cups.setPrintedStatus(kQueue, statusFixture("paused-at-printer.txt"));
  auto following = follow.start();
  follow.clock.advance(30);
  follow.cups.setPrintedStatus(kQueue, {});
  follow.cups.end(kJob, CupsModel::State::completed);
  follow.clock.advance(3);
  EXPECT_EQ(await(std::move(following)).state, JobState::done);
  EXPECT_EQ(follow.offers, (std::vector<Offer>{{0, kPausedAtPrinter}}));
  EXPECT_EQ(follow.count(kCancelCommand), 0);
}

// CUPS alternates its words for a printer that is away; the service hears
// the offline text once, not two texts by turns.
TEST(FollowJob, AnAbsentPrinterIsOfflineSteadily) {
  const QStringList turns{statusFixture("unreachable-connecting.txt"), statusFixture("unreachable-unavailable.txt")};
  Follow follow;
  follow.cups.setPrintedStatus(kQueue, turns[0]);
  auto following = follow.start();
  for (int poll = 1; poll <= 40; ++poll) {
    follow.cups.setPrintedStatus(kQueue, turns[poll % 2]);
    follow.clock.advance(3);
  }
  follow.cups.end(kJob, CupsModel::State::completed);
  follow.clock.advance(3);
  EXPECT_EQ(await(std::move(following)).state, JobState::done);
  EXPECT_EQ(follow.offers, (std::vector<Offer>{{0, kOffline}}));
}

// The notes CUPS keeps on a healthy queue are no problem of the printer.
TEST(FollowJob, ThePrintSystemsNotesAboutItselfAreNeverReported) {
  Follow follow;
  follow.cups.setPrintedStatus(kQueue, statusFixture("bookkeeping.txt"));
  auto following = follow.start();
  follow.clock.advance(60);
  follow.cups.end(kJob, CupsModel::State::completed);
  follow.clock.advance(3);
  EXPECT_EQ(await(std::move(following)).state, JobState::done);
  EXPECT_TRUE(follow.offers.empty());
}

TEST(FollowJob, QueuePausedDuringPrintingIsWithdrawn) {
  for (const bool cancelWorks : {true, false}) {
    Follow follow;
    follow.whenCancelling(cancelWorks ? AtCancel::cancels : AtCancel::isIgnored);
    auto following = follow.start();
    follow.cups.disable(kQueue);
    follow.clock.advance(3);
    EXPECT_EQ(await(std::move(following)),
              cancelWorks ? PrintResult::unprinted(kPaused) : PrintResult::notKnown(kCouldNotCancel));
    EXPECT_EQ(follow.count(kCancelCommand), 1);
    EXPECT_EQ(follow.runner->commands.mid(follow.runner->commands.indexOf(kCancelCommand)),
              (QList<QStringList>{kCancelCommand, kPendingCommand}));
  }
}

TEST(FollowJob, UnreadableStatusWithdrawsTheJob) {
  Follow lists;
  lists.cups.fail(Tool::notCompletedJobs);
  lists.cups.fail(Tool::completedJobs);
  lists.atCancel([&lists] { lists.cups.heal(Tool::notCompletedJobs); });
  EXPECT_EQ(await(lists.start()), PrintResult::unprinted(kStatusUnreadable));

  Follow status;
  status.cups.fail(Tool::status);
  EXPECT_EQ(await(status.start()), PrintResult::unprinted(kStatusUnreadable));

  Follow uncheckable;
  uncheckable.cups.fail(Tool::status);
  // The job may be gone, but nothing confirms it.
  uncheckable.atCancel([&uncheckable] { uncheckable.cups.fail(Tool::notCompletedJobs); });
  EXPECT_EQ(await(uncheckable.start()), PrintResult::notKnown(kCouldNotCancel));
}

TEST(FollowJob, CommandThatCannotRunEndsInAWithdrawal) {
  Follow follow;
  follow.cups.fail(Tool::status, CupsModel::Failure::cannotStart);
  EXPECT_EQ(await(follow.start()), PrintResult::unprinted(kMonitorFailed));
  EXPECT_EQ(follow.count(kCancelCommand), 1);
}

TEST(FollowJob, ClockLeapingPastTheLimitEndsWithTheTimeLimitText) {
  Follow follow;
  auto following = follow.start();
  follow.jump = 1796;  // the computer sleeps through most of the limit during the first pause
  // The clock now reads 1796 + 3 = 1799 s of the 1800 allowed, so the next pause is 1 s instead of
  // 3.
  follow.clock.advance(3);
  EXPECT_EQ(follow.pauses, (std::vector<double>{3.0, 1.0}));  // never past the time left
  follow.clock.advance(1);
  EXPECT_EQ(await(std::move(following)), PrintResult::unprinted(kTimeLimit));
  EXPECT_EQ(follow.count(kCancelCommand), 1);

  Follow leap;
  auto leaping = leap.start();
  // At the next reading 5003 s have passed, so the run ends without another pause.
  leap.jump = 5000;
  leap.clock.advance(3);
  EXPECT_EQ(await(std::move(leaping)), PrintResult::unprinted(kTimeLimit));
  EXPECT_EQ(leap.pauses, (std::vector<double>{3.0}));
}

TEST(FollowJob, CancellationDuringAPauseWithdrawsThenThrows) {
  Follow follow;
  std::stop_source stop;
  auto following = follow.start(stop.get_token());
  EXPECT_EQ(follow.clock.sleeperCount(), 1u);
  stop.request_stop();
  EXPECT_THROW(await(std::move(following)), Cancelled);
  // The first three commands are the poll's two lists and its status request; what follows is the
  // withdrawal, which completes before the exception is thrown.
  EXPECT_EQ(follow.runner->commands.mid(3), (QList<QStringList>{kCancelCommand, kPendingCommand}));
}

// Only a withdrawal CUPS accepted and the pending list confirms lets the
// caller treat the job as never printed.
TEST(FollowJob, StopWithdrawsAWaitingJobAndTellsWhetherThatIsConfirmed) {
  const struct {
    const char* name;
    bool printing;
    AtCancel atCancel;
    bool confirmed;
  } cases[] = {
      {"accepted and gone", false, AtCancel::cancels, true},
      {"still pending", false, AtCancel::isIgnored, false},
      {"refused, as for a job that completed meanwhile", false, AtCancel::findsItCompleted, false},
      {"refused, though CUPS cancelled it", false, AtCancel::failsAfterCancelling, false},
      // Cut off half-way, it would print again in full when handed out again.
      {"being printed: left to finish", true, AtCancel::cancels, false},
      {"began while cancel was on its way", false, AtCancel::findsItBegun, false},
  };
  for (const auto& row : cases) {
    Follow follow;
    if (row.printing) follow.cups.begin(kJob);
    follow.whenCancelling(row.atCancel);
    std::stop_source stop;
    auto following = follow.start(stop.get_token());
    stop.request_stop();
    EXPECT_EQ(endsWithdrawn(std::move(following)), row.confirmed) << row.name;
    EXPECT_EQ(follow.count(kCancelCommand), row.printing ? 0 : 1) << row.name;
  }
}

// What a poll read is evidence too: a job seen printing stays at a stop
// even when CUPS can no longer tell (cupsd stopped with it and put it back).
TEST(FollowJob, StopLeavesAJobSeenPrintingWhateverCupsSaysThen) {
  const struct {
    const char* name;
    JobHistory::Stage atStop;
  } cases[] = {
      {"CUPS cannot be asked", JobHistory::Stage::unknown},
      {"CUPS says it waits again", JobHistory::Stage::waiting},
  };
  for (const auto& row : cases) {
    Follow follow;
    follow.cups.begin(kJob);
    std::stop_source stop;
    auto following = follow.start(stop.get_token());
    ASSERT_EQ(follow.clock.sleeperCount(), 1u) << row.name;
    follow.history->answers = {row.atStop};
    stop.request_stop();
    EXPECT_FALSE(endsWithdrawn(std::move(following))) << row.name;
    EXPECT_EQ(follow.count(kCancelCommand), 0) << row.name;
  }
}

// Withdrawn for any other reason, a job goes whatever its stage; only one
// that was waiting and that CUPS cancelled without its ever having begun is
// known to have left nothing on paper.
TEST(CancelAndFail, NothingPrintedOnlyWhenTheJobNeverBegan) {
  const struct {
    const char* name;
    bool printing;
    AtCancel atCancel;
    QList<JobHistory::Stage> answers;
    Evidence evidence;
    // The reason alone promises that nothing printed.
    const char* message;
  } cases[] = {
      {"waiting", false, AtCancel::cancels, {}, Evidence::notPrinted, kStopped},
      {"printing", true, AtCancel::cancels, {}, Evidence::notKnown, kStoppedMayHavePrinted},
      {"began while cancel was on its way",
       false,
       AtCancel::findsItBegun,
       {},
       Evidence::notKnown,
       kStoppedMayHavePrinted},
      {"unknown to CUPS",
       false,
       AtCancel::cancels,
       {JobHistory::Stage::unknown, JobHistory::Stage::unknown},
       Evidence::notKnown,
       kStoppedMayHavePrinted},
      {"purged once cancelled",
       false,
       AtCancel::cancels,
       {JobHistory::Stage::waiting, JobHistory::Stage::unknown},
       Evidence::notKnown,
       kStoppedMayHavePrinted},
  };
  for (const auto& row : cases) {
    Follow follow;
    if (row.printing) follow.cups.begin(kJob);
    follow.whenCancelling(row.atCancel);
    follow.history->answers = row.answers;
    const PrintResult result = await(follow.service.cancelAndFail(kJob, kQueue, kStopped));
    EXPECT_EQ(result.message, row.message) << row.name;
    EXPECT_EQ(result.evidence, row.evidence) << row.name;
    EXPECT_EQ(follow.count(kCancelCommand), 1) << row.name;
  }
}

TEST(CancelAndFail, EndsUnconfirmedWhenItsOwnerGivesUp) {
  Follow follow;
  std::stop_source giveUp;
  follow.service.giveUp = giveUp.get_token();
  follow.runner->hangs = [](const QStringList& command) { return command == kCancelCommand; };
  auto withdrawing = follow.service.cancelAndFail(kJob, kQueue, kStopped);
  giveUp.request_stop();
  EXPECT_EQ(await(std::move(withdrawing)), PrintResult::notKnown(kCouldNotCancel));
}

TEST(CancelAndFail, ConfirmsTheJobIsGone) {
  Follow gone;
  EXPECT_EQ(await(gone.service.cancelAndFail(kJob, kQueue, kStopped)), PrintResult::unprinted(kStopped));
  Follow stuck;
  stuck.whenCancelling(AtCancel::isIgnored);
  EXPECT_EQ(await(stuck.service.cancelAndFail(kJob, kQueue, kStopped)), PrintResult::notKnown(kCouldNotCancel));
}

// CUPS takes queue names that begin with "-"; lpstat gets one only inside its
// option's own argument, and cancel never gets an id that reads as an option.
TEST(CancelAndFail, NeverPassesAQueueOrJobThatReadsAsAnOption) {
  Follow follow;
  EXPECT_EQ(await(follow.service.cancelAndFail("-o-7", "-o", kStopped)), PrintResult::notKnown(kStoppedMayHavePrinted));
  EXPECT_EQ(follow.runner->commands, (QList<QStringList>{{"/usr/bin/lpstat", "-W", "not-completed", "-o-o"}}));
}
