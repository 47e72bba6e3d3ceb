// Against the real cupsd and the test queues that scripts/test creates.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>

#include "Await.h"
#include "ExpectedTexts.h"
#include "harness/ChildWatch.h"
#include "harness/EmptyPrintSystem.h"
#include "harness/HeldPrinter.h"
#include "harness/InterposedRunner.h"
#include "harness/TestQueue.h"
#include "printing/CupsJobHistory.h"
#include "printing/JobLines.h"
#include "printing/PrinterCondition.h"
#include "printing/PrinterService.h"
#include "printing/ProcessCommandRunner.h"
#include "printing/TemporaryDocument.h"
#include "support/PosixClock.h"

using namespace sendora;
using sendora::testing::await;

namespace {

constexpr auto kOffice = "SendoraOffice";
constexpr auto kPaused = "This printer is paused on this computer — resume it in the printer settings";

// A one-page PDF that the raw queue passes through unchanged.
constexpr auto kPdf =
    "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
    "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
    "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]>>endobj\n"
    "trailer<</Root 1 0 R>>\n%%EOF\n";

// Real polls, but a tenth of a second apart instead of three.
PrinterService fastService() {
  PrinterService service = PrinterService::system();
  service.sleep = [](double, std::stop_token token) { return PosixClock::continuous().sleep(0.1, token); };
  return service;
}

QCoro::Task<bool> acceptEverything(QString) { co_return true; }

// Queues `file` on `queue`, held until released when `held`; the CUPS job id.
QCoro::Task<std::optional<QString>> submit(QString queue, QString file, bool held = false, QString title = "test") {
  QStringList arguments{"-d", queue, "-t", title};
  if (held)
    arguments << "-H"
              << "indefinite";
  arguments << file;
  const CommandResult queued = co_await ProcessCommandRunner().run("/usr/bin/lp", arguments, {});
  co_return printerparsing::jobID(queued.output, queue);
}

// Polls CUPS until the job has begun; false when it has not after a few seconds.
QCoro::Task<bool> untilBegun(QString id, QString queue) {
  CupsJobHistory history;
  for (int poll = 0; poll < 100; ++poll) {
    if (co_await history.stage(id, queue, {}) == JobHistory::Stage::printing) co_return true;
    co_await PosixClock::continuous().sleep(0.05, {});
  }
  co_return false;
}

// Polls CUPS until it knows nothing of the job; false when it still does after a few seconds.
QCoro::Task<bool> untilForgotten(QString id, QString queue) {
  CupsJobHistory history;
  for (int poll = 0; poll < 200; ++poll) {
    if (co_await history.stage(id, queue, {}) == JobHistory::Stage::unknown) co_return true;
    co_await PosixClock::continuous().sleep(0.05, {});
  }
  co_return false;
}

class Cups : public ::testing::Test {
 protected:
  PrinterService service = fastService();
  QTemporaryDir temporary;
};

}  // namespace

TEST_F(Cups, DiscoversTheTestQueues) {
  const QList<LocalPrinter> printers = await(service.discover({}));
  ASSERT_FALSE(printers.isEmpty());
  // lpstat prints no make and model; CUPS's own record names a raw queue so.
  EXPECT_EQ(printers.front(),
            (LocalPrinter{kOffice, "Sendora Office", true, "idle", "Local Raw Printer", "", "other"}));
  const LocalPrinter* paused = findNamed(printers, "SendoraPaused");
  ASSERT_NE(paused, nullptr);
  EXPECT_EQ(paused->state, "problem");
  EXPECT_EQ(PrinterCondition::of(paused), PrinterCondition::blocked(kPaused));
  ASSERT_NE(findNamed(printers, "SendoraUsb"), nullptr);
  EXPECT_EQ(findNamed(printers, "SendoraUsb")->connection, "usb");
  ASSERT_NE(findNamed(printers, "SendoraNetwork"), nullptr);
  EXPECT_EQ(findNamed(printers, "SendoraNetwork")->connection, "network");
}

TEST_F(Cups, PrintsAPdfAndFollowsItToDone) {
  const QList<LocalPrinter> printers = await(service.discover({}));
  const TemporaryDocument document(kPdf, temporary.filePath("com.orvane.sendora.agent"));
  const PrintResult submitted =
      await(service.printDocument({kOffice, "Sendora test page", 1}, document.file(), printers, {}));
  ASSERT_EQ(submitted.state, JobState::printing) << submitted.message.value_or("").toStdString();
  ASSERT_TRUE(submitted.cupsJobID.has_value());
  EXPECT_TRUE(submitted.cupsJobID->startsWith(QString(kOffice) + "-"));

  const PrintResult followed = await(service.followJob(*submitted.cupsJobID, kOffice, acceptEverything, {}));
  EXPECT_EQ(followed, PrintResult::printed());
  document.remove();
}

// Every local user can read the command lines of the agent's children;
// CUPS keeps a job's title from other users, and only CUPS is given it.
TEST_F(Cups, NoChildShowsTheTitleAndCupsKeepsTheJobUnderIt) {
  const harness::TestQueue queue("SendoraPrivate", "file:///dev/null");
  ASSERT_TRUE(queue.isReady());
  const QString title = "Letter to Dr. Moreau about the results";
  const TemporaryDocument document(kPdf, temporary.path());
  const QList<LocalPrinter> printers = await(service.discover({}));
  const PrintRequest job{.printerName = queue.name(), .title = title, .copies = 1, .since = 0, .jobId = 41};
  PrintResult submitted;
  QList<harness::ChildWatch::CommandLine> seen;
  {
    const harness::ChildWatch watch;
    submitted = await(service.printDocument(job, document.file(), printers, {}));
    ASSERT_TRUE(submitted.cupsJobID.has_value()) << submitted.message.value_or("").toStdString();
    EXPECT_EQ(await(service.followJob(*submitted.cupsJobID, queue.name(), acceptEverything, {})),
              PrintResult::printed());
    seen = watch.seen();
  }
  const auto isLp = [](const harness::ChildWatch::CommandLine& line) { return line.front() == "/usr/bin/lp"; };
  ASSERT_TRUE(std::any_of(seen.begin(), seen.end(), isLp)) << "lp ran unseen";
  for (const harness::ChildWatch::CommandLine& line : seen) {
    for (const QByteArray& argument : line) {
      EXPECT_FALSE(argument.contains("Moreau")) << line.join(' ').toStdString();
    }
  }
  const JobHistory::Listing listed = await(service.history->jobsOf(queue.name(), {}));
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1);
  EXPECT_EQ(listed->front().title, title);
  EXPECT_EQ(listed->front().stage, JobHistory::Stage::printed);
}

// CUPS takes no longer a name than 255 bytes when the job is released: a
// longer title is cut there, never inside a character; every other title
// comes through whole.
TEST_F(Cups, TitlesReachCupsWholeOrCutAfterTheirLastCharacterThatFits) {
  const harness::TestQueue queue("SendoraTitles", "file:///dev/null");
  ASSERT_TRUE(queue.isReady());
  const TemporaryDocument document(kPdf, temporary.path());
  const QList<LocalPrinter> printers = await(service.discover({}));
  const QString accents = QString(127, QChar(u'\u00e9'));
  const struct {
    const char* name;
    QString title;
    QString kept;
  } cases[] = {
      {"quotes, a leading dash and spaces", "-t \"quoted\" 'and' spaced", "-t \"quoted\" 'and' spaced"},
      {"255 bytes", QString(255, u'x'), QString(255, u'x')},
      {"300 bytes", QString(300, u'x'), QString(255, u'x')},
      {"a character across the limit", u'x' + accents + u'\u00e9', u'x' + accents},
  };
  qint64 jobId = 100;
  for (const auto& row : cases) {
    const PrintRequest job{.printerName = queue.name(), .title = row.title, .copies = 1, .since = 0, .jobId = ++jobId};
    const PrintResult submitted = await(service.printDocument(job, document.file(), printers, {}));
    ASSERT_TRUE(submitted.cupsJobID.has_value()) << row.name;
    const JobHistory::Listing listed = await(service.history->jobsOf(queue.name(), {}));
    ASSERT_TRUE(listed.has_value()) << row.name;
    EXPECT_EQ(listed->back().title, row.kept) << row.name;
  }
}

// An agent stopped or ended between lp and the release left its job held,
// under the title that tells nothing: it is found by that title and released
// with its own, or, for a stopped caller, withdrawn whole.
TEST_F(Cups, AJobLeftHeldIsFoundAndReleasedOrWithdrawn) {
  const harness::TestQueue queue("SendoraLeftHeld", "file:///dev/null");
  ASSERT_TRUE(queue.isReady());
  const TemporaryDocument document(kPdf, temporary.path());
  const PrintRequest job{.printerName = queue.name(), .title = "Report 9", .copies = 1, .since = 0, .jobId = 9};
  const std::optional<QString> left = await(submit(queue.name(), document.file(), true, job.heldTitle()));
  ASSERT_TRUE(left.has_value());
  const JobHistory::Sighting sighting = await(service.lookFor(job, {}));
  EXPECT_EQ(sighting, (JobHistory::Sighting{JobHistory::Sighting::Kind::found, *left, true}));
  EXPECT_EQ(await(service.release(job, *left, {})), PrintResult::submitted(*left));
  EXPECT_EQ(await(service.followJob(*left, queue.name(), acceptEverything, {})), PrintResult::printed());
  const JobHistory::Listing listed = await(service.history->jobsOf(queue.name(), {}));
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->back().title, "Report 9");

  const std::optional<QString> again = await(submit(queue.name(), document.file(), true, job.heldTitle()));
  ASSERT_TRUE(again.has_value());
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(await(service.release(job, *again, stop.get_token())), JobWithdrawn);
  EXPECT_EQ(await(service.history->stage(*again, queue.name(), {})), JobHistory::Stage::cancelled);
}

TEST_F(Cups, DisabledQueueGivesThePausedText) {
  const QList<LocalPrinter> printers = await(service.discover({}));
  const TemporaryDocument document(kPdf, temporary.path());
  EXPECT_EQ(await(service.printDocument({"SendoraPaused", "t", 1}, document.file(), printers, {})),
            PrintResult::unprinted(kPaused));
}

// lpstat prints a description as it stands, and lpadmin -D (or a network
// printer, for a driverless queue) may give one a line break: one forger's
// name sorts before the office queue and one after, so a forged header comes
// both before the office's own block and after it.
TEST_F(Cups, ADescriptionCannotForgeAnotherQueuesState) {
  const QString forged = QString("Forger\nprinter %1 disabled since Mon 01 Jan 2024 -\n\tPaused").arg(kOffice);
  const harness::TestQueue before("SendoraAForger", "file:///dev/null");
  const harness::TestQueue after("SendoraZForger", "file:///dev/null");
  ASSERT_TRUE(before.describe(forged) && after.describe(forged));
  const QList<LocalPrinter> printers = await(service.discover({}));
  const LocalPrinter* office = findNamed(printers, kOffice);
  ASSERT_NE(office, nullptr);
  EXPECT_EQ(office->state, "idle");
  EXPECT_EQ(PrinterCondition::of(office), PrinterCondition::ready());
  for (const harness::TestQueue* forger : {&before, &after}) {
    const LocalPrinter* printer = findNamed(printers, forger->name());
    ASSERT_NE(printer, nullptr);
    EXPECT_EQ(printer->displayName, "Forger");
    EXPECT_EQ(printer->state, "idle");
  }
}

// lpstat shows nothing of a queue that refuses jobs but its owner's words;
// the print system's record tells, and lp is never run for it. The record is
// asked again when the queue begins to refuse, although the queues stay the same.
TEST_F(Cups, AQueueThatRefusesJobsIsBlockedBeforeLpRuns) {
  const harness::TestQueue refusing("SendoraRefusing", "file:///dev/null");
  ASSERT_TRUE(refusing.isReady());
  const QList<LocalPrinter> accepting = await(service.discover({}));
  ASSERT_NE(findNamed(accepting, refusing.name()), nullptr);
  EXPECT_EQ(PrinterCondition::of(findNamed(accepting, refusing.name())), PrinterCondition::ready());
  ASSERT_TRUE(refusing.acceptJobs(false));
  const QList<LocalPrinter> printers = await(service.discover({}));
  const LocalPrinter* printer = findNamed(printers, refusing.name());
  ASSERT_NE(printer, nullptr);
  EXPECT_EQ(PrinterCondition::of(printer), PrinterCondition::notAcceptingJobs());
  const TemporaryDocument document(kPdf, temporary.path());
  EXPECT_EQ(await(service.printDocument({refusing.name(), "t", 1}, document.file(), printers, {})),
            PrintResult::unprinted(PrinterCondition::notAcceptingJobs().message));
  // Accepting again, it is ready.
  ASSERT_TRUE(refusing.acceptJobs(true));
  const QList<LocalPrinter> again = await(service.discover({}));
  ASSERT_NE(findNamed(again, refusing.name()), nullptr);
  EXPECT_EQ(PrinterCondition::of(findNamed(again, refusing.name())), PrinterCondition::ready());
}

// The job is held, so it is still queued when it is cancelled from outside;
// CUPS then lists it among its completed jobs, as cancelled.
TEST_F(Cups, JobCancelledFromOutsideWasCancelledOnThisComputer) {
  const TemporaryDocument document(kPdf, temporary.path());
  ProcessCommandRunner runner;
  const CommandResult held =
      await(runner.run("/usr/bin/lp", {"-d", kOffice, "-H", "indefinite", "-t", "held", document.file()}, {}));
  const std::optional<QString> id = printerparsing::jobID(held.output, kOffice);
  ASSERT_TRUE(id.has_value()) << held.output.toStdString();
  EXPECT_EQ(await(service.history->stage(*id, kOffice, {})), JobHistory::Stage::waiting);

  const CommandResult cancelled = await(runner.run("/usr/bin/cancel", {*id}, {}));
  ASSERT_TRUE(cancelled.succeeded()) << cancelled.output.toStdString();
  EXPECT_EQ(await(service.followJob(*id, kOffice, acceptEverything, {})),
            PrintResult::unprinted("The job was cancelled on this computer"));
}

// The printer holds the job's data, so CUPS keeps it processing until it is
// cancelled: it may be on paper in part, and must not print again in full.
TEST_F(Cups, JobCancelledAfterItBeganIsNotTakenAsUnprinted) {
  const harness::HeldPrinter printer;
  ASSERT_TRUE(printer.isReady());
  const QString queue = printer.queue().name();
  const TemporaryDocument document(kPdf, temporary.path());
  const std::optional<QString> id = await(submit(queue, document.file()));
  ASSERT_TRUE(id.has_value());
  ASSERT_TRUE(await(untilBegun(*id, queue)));

  ASSERT_TRUE(await(ProcessCommandRunner().run("/usr/bin/cancel", {*id}, {})).succeeded());
  EXPECT_EQ(await(service.history->stage(*id, queue, {})), JobHistory::Stage::cancelledWhilePrinting);
  EXPECT_EQ(await(service.followJob(*id, queue, acceptEverything, {})),
            PrintResult::notKnown(sendora::expected::kCancelledWhilePrinting));
}

// The job is waiting when the stop withdraws it, and CUPS starts it in the
// instant before cancel reaches the server: the withdrawal must not be taken
// for one that left nothing on paper.
TEST_F(Cups, JobThatBeginsWhileItIsWithdrawnIsNotTakenAsUnprinted) {
  const harness::HeldPrinter printer;
  ASSERT_TRUE(printer.isReady());
  const QString queue = printer.queue().name();
  const TemporaryDocument document(kPdf, temporary.path());
  const std::optional<QString> id = await(submit(queue, document.file(), true));
  ASSERT_TRUE(id.has_value());
  bool begun = false;
  service.runner =
      std::make_shared<sendora::testing::InterposedRunner>([&](const QStringList& command) -> QCoro::Task<void> {
        if (command.front() != "/usr/bin/cancel") co_return;
        const QStringList resume{"-i", *id, "-H", "resume"};
        co_await ProcessCommandRunner().run("/usr/bin/lp", resume, {});
        begun = co_await untilBegun(*id, queue);
      });

  std::stop_source stop;
  stop.request_stop();
  bool withdrawn = false;
  try {
    await(service.followJob(*id, queue, acceptEverything, stop.get_token()));
  } catch (const JobWithdrawn&) {
    withdrawn = true;
  } catch (const Cancelled&) {
  }
  ASSERT_TRUE(begun);
  EXPECT_FALSE(withdrawn);
  EXPECT_EQ(await(service.history->stage(*id, queue, {})), JobHistory::Stage::cancelledWhilePrinting);
}

TEST(CupsJobHistory, JobsItDoesNotKnowHaveNoKnownEnding) {
  CupsJobHistory history;
  EXPECT_EQ(await(history.stage("SendoraOffice-999999", kOffice, {})), JobHistory::Stage::unknown);
  EXPECT_EQ(await(history.stage("not-a-job", kOffice, {})), JobHistory::Stage::unknown);
}

// lp that dies, or does not name the job, leaves the agent to find it among
// this user's jobs in CUPS: by queue, by title, since the ledger's entry.
TEST_F(Cups, AJobLpDidNotNameIsFoundByItsTitleAndItsAbsenceProvedByTheHistory) {
  const harness::TestQueue queue("SendoraLookup", "file:///dev/null");
  ASSERT_TRUE(queue.isReady());
  const double before = double(std::time(nullptr));
  const TemporaryDocument document(kPdf, temporary.path());
  // Printed and ended: CUPS keeps its history, so absence proves something.
  const std::optional<QString> printed = await(submit(queue.name(), document.file()));
  ASSERT_TRUE(printed.has_value());
  ASSERT_EQ(await(service.followJob(*printed, queue.name(), acceptEverything, {})), PrintResult::printed());
  const std::optional<QString> held = await(submit(queue.name(), document.file(), true, "Report 7"));
  ASSERT_TRUE(held.has_value());

  const JobHistory::Listing listed = await(service.history->jobsOf(queue.name(), {}));
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 2);
  EXPECT_EQ(listed->front().id, *printed);
  EXPECT_EQ(listed->front().stage, JobHistory::Stage::printed);
  EXPECT_EQ(listed->back().title, "Report 7");
  EXPECT_EQ(listed->back().stage, JobHistory::Stage::waiting);
  EXPECT_GE(listed->back().createdAt, std::floor(before));

  using Kind = JobHistory::Sighting::Kind;
  EXPECT_EQ(await(service.lookFor({queue.name(), "Report 7", 1, listed->back().createdAt}, {})),
            (JobHistory::Sighting{Kind::found, *held}));
  // Later than both, as if lp had been run for the job again and died before it queued it.
  EXPECT_EQ(await(service.lookFor({queue.name(), "Report 7", 1, listed->back().createdAt + 2}, {})),
            (JobHistory::Sighting{Kind::absent, {}}));
  EXPECT_EQ(await(ProcessCommandRunner().run("/usr/bin/cancel", {*held}, {})).exitCode, 0);
}

// A print system that keeps no job history (PreserveJobHistory No, as
// MaxJobs does for the oldest) forgets a job that printed as soon as one
// that was cancelled: with no record, nobody can say it was cancelled here,
// nor find the job that lp may have queued.
TEST(ForgetfulCups, AJobThatLeftNoRecordIsNotKnownNeverCancelled) {
  const harness::EmptyPrintSystem forgetful(harness::EmptyPrintSystem::History::none);
  ASSERT_TRUE(forgetful.isReady());
  const harness::TestQueue queue("SendoraForgetful", "file:///dev/null");
  ASSERT_TRUE(queue.isReady());
  const PrinterService service = fastService();
  QTemporaryDir temporary;
  const TemporaryDocument document(kPdf, temporary.path());
  const double before = double(std::time(nullptr));
  const std::optional<QString> id = await(submit(queue.name(), document.file(), true, "Report 7"));
  ASSERT_TRUE(id.has_value());
  ASSERT_TRUE(await(ProcessCommandRunner().run("/usr/bin/lp", {"-i", *id, "-H", "resume"}, {})).succeeded());
  ASSERT_TRUE(await(untilForgotten(*id, queue.name())));

  EXPECT_EQ(await(service.followJob(*id, queue.name(), acceptEverything, {})),
            PrintResult::notKnown(sendora::expected::kNoRecordKept));
  EXPECT_EQ(await(service.lookFor({queue.name(), "Report 7", 1, before}, {})), JobHistory::Sighting{});
}
