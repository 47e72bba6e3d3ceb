/*
 * Checks how a document goes to lp, how its job is found again in CUPS and how printers are
 * discovered, including failures that a real print system would not give on demand. Tests assemble
 * a PrinterService from a runner and, where needed, a job history or a source of queue records,
 * then drive it to its end with await. A ScriptedRunner answers commands from a lambda and keeps
 * the command lines for checking. A CupsModel serves where the jobs left afterwards matter: runner
 * and history are made on the same model, so the job lp queues there is the one the history lists.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>
#include <cerrno>
#include <memory>

#include "Await.h"
#include "ExpectedTexts.h"
#include "harness/CupsModel.h"
#include "harness/ScriptedCups.h"
#include "harness/ScriptedRunner.h"
#include "printing/PrinterError.h"
#include "printing/PrinterService.h"
#include "printing/PrintingRecords.h"
#include "support/Cancelled.h"

using namespace sendora;
using sendora::testing::await;
using sendora::testing::ScriptedRunner;

namespace {

using namespace expected;

// Only handed on as the last argument of lp; the scripts that answer for lp never open it.
constexpr auto kFile = "/tmp/doc/document.pdf";

// A fixture that cannot be opened fails the test but does not end it: the caller goes on with the
// empty text that reading an unopened file gives.
QString fixture(const QString& name) {
  QFile file(QString(SENDORA_FIXTURES_DIR "/lpstat/") + name);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
  return QString::fromUtf8(file.readAll());
}

// Empty and Paused are both in the state "problem", yet a job for Empty is submitted and one for
// Paused is refused. What decides is the reason beside the state, so a new row needs a fitting
// reason, not just a state.
const QList<LocalPrinter> kPrinters{
    {"Office", "Office", true, "idle", "", "", "usb"},
    {"Paused", "Paused", false, "problem", "", "disabled since Mon -", "other"},
    {"Empty", "Empty", false, "problem", "", "media-empty-error", "other"},
    {"Refusing", "Refusing", false, "problem", "", "Not accepting jobs", "other"},
    // Listed, though discovery drops such a name: lp must still never see it.
    {"-o", "-o", false, "idle", "", "", "other"},
};

// lp as the script has it; CUPS, asked for a job lp did not name, holds none.
struct Submission {
  // Stays ahead of service: members are initialised in the order of their declaration, and the
  // history inside service is made on this model.
  harness::CupsModel cups{{"Office"}};
  // Shared with the service, so that a test can still read the recorded commands after the call.
  std::shared_ptr<ScriptedRunner> runner;
  PrinterService service;

  explicit Submission(ScriptedRunner::Script script)
      : runner(std::make_shared<ScriptedRunner>(std::move(script))),
        service{.runner = runner,
                .now = {},
                .sleep = {},
                .history = std::make_shared<harness::CupsModelHistory>(cups),
                .giveUp = {}} {}

  // Blocks until the coroutine ends. What it throws comes out of await here, which is why callers
  // can wrap this in EXPECT_THROW.
  PrintResult print(const PrintRequest& job, std::stop_token token = {}) {
    return await(service.printDocument(job, kFile, kPrinters, token));
  }
};

CommandResult answer(int exitCode, const QString& output) { return CommandResult{exitCode, output}; }

// Describes a queue that accepts jobs and fills in nothing but the make and model, so a test that
// uses it sees only that value travel into the discovered printer.
DestinationRecord queueRecord(const QString& makeModel) {
  return DestinationRecord{
      .makeModel = makeModel, .info = {}, .deviceUri = {}, .isQueue = true, .isAcceptingJobs = true};
}

}  // namespace

TEST(PrintDocument, RefusesBeforeRunningAnything) {
  // The rows also fix the order of the checks: "Missing" with 0 copies is told that the printer is
  // not found, so the printer is looked up before the copies are judged. "office" does not match
  // "Office", as names are compared with their case. A title holding a null character is refused
  // because a command argument ends at the first one.
  const std::vector<std::pair<PrintRequest, QString>> cases{
      {{"office", "t", 1}, "Printer not found on this computer"},
      {{"Missing", "t", 0}, "Printer not found on this computer"},
      {{"-o", "t", 1}, "Printer not found on this computer"},
      {{"Paused", "t", 1}, kPaused},
      {{"Refusing", "t", 1}, kNotAccepting},
      {{"Office", "t", 0}, "Invalid print job"},
      {{"Office", QString("a") + QChar(u'\0'), 1}, "Invalid print job"},
  };
  for (const auto& [job, message] : cases) {
    // This lp would accept the job, so a refusal can only come from the service itself. A new
    // Submission for each row keeps the recorded commands of one row out of the next.
    Submission submission([](const QStringList&) { return answer(0, "request id is Office-1\n"); });
    EXPECT_EQ(submission.print(job), PrintResult::unprinted(message)) << message.toStdString();
    EXPECT_TRUE(submission.runner->commands.isEmpty());
  }
}

TEST(PrintDocument, PassesTitleUnchangedAndReturnsTheJobID) {
  // The job ID has to be picked out of the second line, between "request id is" and the file
  // count; the warning before it does not make the submission a failure.
  Submission submission(
      [](const QStringList&) { return answer(0, "lp: warning\nrequest id is Empty-12 (1 file(s))\n"); });
  // Looks like an option and holds both kinds of quotes. It must arrive as one argument behind -t,
  // with no shell to split it and no escaping added.
  const QString title = "-t \"quoted\" 'and' spaced";
  EXPECT_EQ(submission.print({"Empty", title, 2}), PrintResult::submitted("Empty-12"));
  EXPECT_EQ(submission.runner->commands,
            (QList<QStringList>{{"/usr/bin/lp", "-d", "Empty", "-n", "2", "-t", title, kFile}}));
}

// lp that refused the job or never ran queued nothing; lp that queued a job
// under a number it did not tell may still print it.
TEST(PrintDocument, TurnsCommandFailuresIntoResults) {
  // "OfficeB-3" begins with the name of the requested queue but is no job of "Office", so it must
  // not be taken as its ID. As lp exited with 0, something may have been queued, and the history
  // here lists nothing that could settle it: the result is notKnown, not unprinted. The two rows
  // with exit code 1 differ only in what lp said, and recognised words win over the bare code.
  const std::vector<std::pair<ScriptedRunner::Script, PrintResult>> cases{
      {[](const QStringList&) { return answer(1, "lp: error\n"); },
       PrintResult::unprinted("Local spooler exited with code 1.")},
      {[](const QStringList&) -> CommandResult { throw LaunchError(ENOENT, "/usr/bin/lp"); },
       PrintResult::unprinted("Could not run the local print command.")},
      {[](const QStringList&) { return answer(0, "request id is OfficeB-3\n"); },
       PrintResult::notKnown("Could not identify the CUPS job after submission, so it may have printed. It will not be "
                             "printed again on this computer.")},
      // The queue began to refuse jobs after discovery: lp's own words say so.
      {[](const QStringList&) { return answer(1, fixture("lp-not-accepting.txt")); },
       PrintResult::unprinted(kNotAccepting)},
  };
  for (const auto& [script, expected] : cases) {
    Submission submission(script);
    // The message is dereferenced for the failure text, so a row added here needs a result that
    // carries one.
    EXPECT_EQ(submission.print({"Office", "t", 1}), expected) << expected.message->toStdString();
  }
}

// lp killed, or silent about the number, may have queued the job: CUPS's
// list of this user's jobs tells, where its history reaches back far enough.
TEST(PrintDocument, JobThatLpDidNotNameIsLookedForInCups) {
  using LpFault = harness::CupsModel::LpFault;
  using State = harness::CupsModel::State;
  // Parts the two jobs of a row in time: the earlier one is stamped 1900.5, the one lp queues
  // 2001.5, and only the second falls after the entry.
  constexpr double kEntry = 2000.5;
  const struct {
    const char* name;
    LpFault fault;
    // An ended job of this user from before the submission: CUPS keeps history.
    std::optional<State> earlier;
    // Stands for CUPS not answering. Even a job that was queued then cannot be found, so the
    // result stays open although Office-2 exists.
    bool listsNoJobs;
    PrintResult expected;
  } cases[] = {
      {"killed after queuing", LpFault::killedAfterQueuing, std::nullopt, false, PrintResult::submitted("Office-2")},
      {"naming no job", LpFault::namesNoJob, std::nullopt, false, PrintResult::submitted("Office-2")},
      {"killed before queuing, history kept", LpFault::killedBeforeQueuing, State::completed, false,
       PrintResult::unprinted("Local spooler was ended by signal 9.")},
      {"killed before queuing, no history", LpFault::killedBeforeQueuing, std::nullopt, false,
       PrintResult::notKnown("Local spooler was ended by signal 9 after it may have queued the job, so it may have "
                             "printed. It will not be printed again on this computer.")},
      // A job that has not ended is kept whatever the history: no proof.
      {"killed before queuing, an earlier job still waiting", LpFault::killedBeforeQueuing, State::pending, false,
       PrintResult::notKnown("Local spooler was ended by signal 9 after it may have queued the job, so it may have "
                             "printed. It will not be printed again on this computer.")},
      {"killed after queuing, CUPS not answering", LpFault::killedAfterQueuing, std::nullopt, true,
       PrintResult::notKnown("Local spooler was ended by signal 9 after it may have queued the job, so it may have "
                             "printed. It will not be printed again on this computer.")},
      {"killed before queuing, an earlier job cancelled", LpFault::killedBeforeQueuing, State::cancelled, false,
       PrintResult::unprinted("Local spooler was ended by signal 9.")},
  };
  for (const auto& row : cases) {
    harness::CupsModel cups{{"Office"}};
    auto history = std::make_shared<harness::CupsModelHistory>(cups);
    history->listsNoJobs = row.listsNoJobs;
    cups.wallClock = [] { return kEntry - 100; };
    // Queued in every row, also where `earlier` is empty; that field only decides whether this job
    // is ended. It takes the number 1, which makes the job from lp Office-2, and it bears the same
    // title, so a search that ignored the time would wrongly answer Office-1.
    const QString earlier = cups.print("Office", "Report");
    if (row.earlier) cups.end(earlier, *row.earlier);
    cups.wallClock = [] { return kEntry + 1; };
    cups.failNextLp(row.fault);
    const PrinterService service{
        .runner = harness::runnerAnswering(cups), .now = {}, .sleep = {}, .history = history, .giveUp = {}};
    QFile document(QString(SENDORA_FIXTURES_DIR "/documents/three-pages.pdf"));
    // The fourth value of the request is the time of its entry, from which on a job of this title
    // counts as its own.
    const PrintResult result =
        await(service.printDocument({"Office", "Report", 1, kEntry}, document.fileName(), kPrinters, {}));
    EXPECT_EQ(result, row.expected) << row.name;
  }
}

// The first job of the title since the entry is the one; without it, only
// an ended job from before shows that CUPS would still list it.
TEST(JobHistory, LookFindsTheFirstJobOfTheTitleSinceAndProvesAbsenceOnlyByAHistoryThatReachesBack) {
  using Stage = JobHistory::Stage;
  using Kind = JobHistory::Sighting::Kind;
  const JobHistory::Listed earlierPrinted{"Office-1", "Report", 990, Stage::printed};
  const JobHistory::Listed earlierWaiting{"Office-1", "Report", 990, Stage::waiting};
  // Job stamps here are whole seconds while the entry is at 1000.7. Compared as they are, 1000
  // would lie before the entry and the job would be missed, so the entry's whole second counts as
  // since: 990 is before, 1000 is not.
  const JobHistory::Listed sameSecond{"Office-2", "Report", 1000, Stage::waiting};
  // Ended, but after the entry. Beside earlierWaiting it must not count as proof that CUPS keeps
  // history, which is why that row expects notKnown and not absent.
  const JobHistory::Listed otherTitle{"Office-3", "Memo", 1001, Stage::printed};
  const JobHistory::Listed later{"Office-4", "Report", 1005, Stage::printing};
  const struct {
    const char* name;
    JobHistory::Listing jobs;
    // Carries a job ID only when the kind is found. An absent job allows a plain "not printed";
    // notKnown does not.
    JobHistory::Sighting expected;
  } cases[] = {
      {"CUPS not asked", std::nullopt, {Kind::notKnown, {}}},
      {"empty list", QList<JobHistory::Listed>{}, {Kind::notKnown, {}}},
      {"stamped in the entry's second", QList{earlierPrinted, sameSecond, later}, {Kind::found, "Office-2"}},
      {"the first since", QList{otherTitle, later}, {Kind::found, "Office-4"}},
      {"only from before, ended", QList{earlierPrinted, otherTitle}, {Kind::absent, {}}},
      {"only from before, waiting", QList{earlierWaiting, otherTitle}, {Kind::notKnown, {}}},
  };
  for (const auto& row : cases) {
    // The list is searched from its start, and each row gives its jobs in the order of their
    // stamps.
    EXPECT_EQ(JobHistory::look(row.jobs, "Report", 1000.7), row.expected) << row.name;
  }
}

TEST(PrintDocument, CancelledCallerGetsNoResult) {
  std::stop_source stopped;
  stopped.request_stop();
  // The script would succeed, so the empty command list below shows that the stop was noticed
  // before lp was started.
  Submission before([](const QStringList&) { return answer(0, "request id is Office-1\n"); });
  EXPECT_THROW(before.print({"Office", "t", 1}, stopped.get_token()), Cancelled);
  EXPECT_TRUE(before.runner->commands.isEmpty());

  std::stop_source during;
  // The runner looks at the token only before it calls the script, so it returns this answer as
  // usual. The service itself has to notice the stop afterwards and throw in place of returning
  // Office-1.
  Submission after([&](const QStringList&) {
    during.request_stop();  // cancelled while lp ran: the job exists, the result is dropped
    return answer(0, "request id is Office-1\n");
  });
  EXPECT_THROW(after.print({"Office", "t", 1}, during.get_token()), Cancelled);
}

// Nobody follows a job lp queued for a stopped caller: one that has not
// begun is withdrawn, and only a withdrawal that leaves nothing to print
// says so; a job CUPS prints is left to finish.
TEST(PrintDocument, StopWhileLpRunsWithdrawsWhatItQueued) {
  using LpFault = harness::CupsModel::LpFault;
  using Queued = harness::CupsModel::Queued;
  // "refused" counts as withdrawn without a single cancel, since lp queued nothing and so nothing
  // is left to print. "killed once it queued" has no ID from lp; the job must first be found in
  // the history before it can be cancelled.
  const struct {
    const char* name;
    LpFault fault;
    Queued queued;
    bool withdrawn;
    int cancellations;
  } cases[] = {
      {"queued and named", LpFault::none, Queued::waiting, true, 1},
      {"killed once it queued", LpFault::killedAfterQueuing, Queued::waiting, true, 1},
      {"refused", LpFault::refuses, Queued::waiting, true, 0},
      {"printing at once", LpFault::none, Queued::printing, false, 0},
  };
  for (const auto& row : cases) {
    harness::CupsModel cups{{"Office"}};
    cups.newJobs = row.queued;
    cups.failNextLp(row.fault);
    std::stop_source stop;
    // Puts the stop inside the run of lp: late enough that lp was started, early enough that the
    // service has not yet seen its answer.
    cups.beforeAnswer = [&](harness::CupsModel::Tool tool) {
      if (tool == harness::CupsModel::Tool::lp) stop.request_stop();
    };
    const PrinterService service{.runner = harness::runnerAnswering(cups),
                                 .now = {},
                                 .sleep = {},
                                 .history = std::make_shared<harness::CupsModelHistory>(cups),
                                 .giveUp = {}};
    QFile document(QString(SENDORA_FIXTURES_DIR "/documents/three-pages.pdf"));
    bool withdrawn = false;
    // The two exceptions are kept apart because they promise different things: JobWithdrawn says
    // that nothing remains to be printed, Cancelled alone leaves that open.
    try {
      await(service.printDocument({"Office", "Report", 1, 0}, document.fileName(), kPrinters, stop.get_token()));
      ADD_FAILURE() << row.name << ": a stopped caller got a result";
    } catch (const JobWithdrawn&) {
      withdrawn = true;
    } catch (const Cancelled&) {
    }
    EXPECT_EQ(withdrawn, row.withdrawn) << row.name;
    // A cancel counted here ran after the caller had stopped, so the stop ends the wait for a
    // result but not the clearing up.
    EXPECT_EQ(cups.count(harness::CupsModel::Tool::cancel), row.cancellations) << row.name;
    // Holds the exception against the model: JobWithdrawn must come exactly when no unfinished job
    // remains.
    EXPECT_EQ(cups.notCompleted().isEmpty(), row.withdrawn) << row.name;
  }
}

// A stop while CUPS is asked for the job lp did not name: the job found
// goes as it would had lp itself been stopped.
TEST(PrintDocument, StopWhileLookingForAnUnnamedJobWithdrawsIt) {
  using Queued = harness::CupsModel::Queued;
  const struct {
    const char* name;
    Queued queued;
    bool withdrawn;
    int cancellations;
  } cases[] = {
      {"waiting", Queued::waiting, true, 1},
      {"printing at once", Queued::printing, false, 0},
  };
  for (const auto& row : cases) {
    harness::CupsModel cups{{"Office"}};
    cups.newJobs = row.queued;
    // Leaves the job queued and unnamed, which is what sends the service to the history at all.
    cups.failNextLp(harness::CupsModel::LpFault::killedAfterQueuing);
    std::stop_source stop;
    auto history = std::make_shared<harness::CupsModelHistory>(cups);
    // Fires once lp has ended and before the list is given. The service must still use that list
    // despite the stop, or it would have no ID to cancel.
    history->beforeListing = [&stop] { stop.request_stop(); };
    const PrinterService service{
        .runner = harness::runnerAnswering(cups), .now = {}, .sleep = {}, .history = history, .giveUp = {}};
    QFile document(QString(SENDORA_FIXTURES_DIR "/documents/three-pages.pdf"));
    bool withdrawn = false;
    try {
      await(service.printDocument({"Office", "Report", 1, 0}, document.fileName(), kPrinters, stop.get_token()));
      ADD_FAILURE() << row.name << ": a stopped caller got a result";
    } catch (const JobWithdrawn&) {
      withdrawn = true;
    } catch (const Cancelled&) {
    }
    EXPECT_EQ(withdrawn, row.withdrawn) << row.name;
    EXPECT_EQ(cups.count(harness::CupsModel::Tool::cancel), row.cancellations) << row.name;
    EXPECT_EQ(cups.notCompleted().isEmpty(), row.withdrawn) << row.name;
  }
}

TEST(Discover, FailsOnlyWhenQueuesOrDetailsFail) {
  // Takes one exit code for each of the four lpstat calls, while the output stays the same, so the
  // rows differ only in which call fails. The inner lambda copies the codes because it outlives
  // this call.
  const auto script = [](int queues, int defaults, int details, int devices) {
    return [=](const QStringList& command) {
      // Element 0 is the executable, so this is the first argument, which tells the four calls
      // apart.
      const QString option = command.value(1);
      if (option == "-e") return answer(queues, "P\n");
      if (option == "-d") return answer(defaults, "system default destination: P\n");
      if (option == "-l") return answer(details, "printer P is idle.\n");
      return answer(devices, "device for P: usb://x\n");
    };
  };
  Submission ok(script(0, 1, 0, 1));
  EXPECT_EQ(await(ok.service.discover({})), (QList<LocalPrinter>{{"P", "P", true, "idle", "", "", "other"}}));
  EXPECT_EQ(ok.runner->commands, (QList<QStringList>{{"/usr/bin/lpstat", "-e"},
                                                     {"/usr/bin/lpstat", "-d"},
                                                     {"/usr/bin/lpstat", "-l", "-p"},
                                                     {"/usr/bin/lpstat", "-v"}}));
  Submission noQueues(script(1, 0, 0, 0));
  EXPECT_THROW(await(noQueues.service.discover({})), PrinterError);
  // Without the list of queues there is nothing to ask about, so discovery ends after its first
  // command.
  EXPECT_EQ(noQueues.runner->commands.size(), 1);
  Submission noDetails(script(0, 0, 2, 0));
  EXPECT_THROW(await(noDetails.service.discover({})), PrinterError);
}

// Debian's lpstat prints no make and model; the print system's own record
// fills the gaps, asked once per discovery when every destination is a queue.
TEST(Discover, TakesTheMakeAndModelsLpstatLeftOutFromThePrintSystem) {
  Submission discovery([](const QStringList& command) {
    const QString option = command.value(1);
    if (option == "-e") return answer(0, "Acme\nRaw\nBare\n");
    if (option == "-l") {
      return answer(0,
                    "printer Acme is idle.\n\tMake and Model: Acme 9\nprinter Raw is idle.\nprinter Bare is idle.\n");
    }
    return answer(1, "");
  });
  int asked = 0;
  // Acme has a model from both sides, and the one from lpstat must win. Bare has none in either
  // and stays blank, and Gone, which lpstat does not list, must not appear as a printer.
  discovery.service.records = [&asked](CupsDestinations::Scope, std::stop_token) -> QCoro::Task<DestinationRecords> {
    ++asked;
    co_return DestinationRecords{{"Acme", queueRecord("Acme 1")},
                                 {"Raw", queueRecord("Local Raw Printer")},
                                 {"Bare", queueRecord("")},
                                 {"Gone", queueRecord("Old")}};
  };
  QStringList models;
  for (const LocalPrinter& printer : await(discovery.service.discover({}))) {
    models << printer.name + ": " + printer.makeModel;
  }
  // The order is that of discovery: lpstat named Raw before Bare.
  EXPECT_EQ(models, (QStringList{"Acme: Acme 9", "Bare: ", "Raw: Local Raw Printer"}));
  EXPECT_EQ(asked, 1);
}

// Asking costs a connection to cupsd each pass; what it keeps of its queues
// changes only with what lpstat shows of them.
TEST(Discover, AsksThePrintSystemForItsRecordsOnlyWhenWhatLpstatShowsChanges) {
  harness::CupsModel cups({"Office"});
  PrinterService service{.runner = harness::runnerAnswering(cups),
                         .now = {},
                         .sleep = {},
                         .history = {},
                         .giveUp = {},
                         .records = nullptr,
                         .remembered = std::make_shared<RememberedRecords>()};
  int asked = 0;
  bool answers = true;
  // Captures by reference and is a coroutine, so the closure must outlive each call; being stored
  // in the service, it does.
  service.records = [&](CupsDestinations::Scope, std::stop_token) -> QCoro::Task<DestinationRecords> {
    ++asked;
    DestinationRecords records;
    // No records at all is how a missing answer looks to the service.
    if (!answers) co_return records;
    for (const QString& queue : cups.queues()) records.insert(queue, queueRecord(queue + " 9"));
    co_return records;
  };
  const auto models = [&] {
    QStringList shown;
    for (const LocalPrinter& printer : await(service.discover({}))) shown << printer.name + ": " + printer.makeModel;
    return shown;
  };
  EXPECT_EQ(models(), QStringList{"Office: Office 9"});
  EXPECT_EQ(models(), QStringList{"Office: Office 9"});
  EXPECT_EQ(asked, 1) << "nothing changed";
  cups.disable("Office");
  EXPECT_EQ(models(), QStringList{"Office: Office 9"});
  EXPECT_EQ(asked, 2) << "the status changed";
  cups.addQueue("Annex");
  EXPECT_EQ(models(), (QStringList{"Office: Office 9", "Annex: Annex 9"}));
  EXPECT_EQ(asked, 3) << "a queue came";
  // CUPS that did not answer in time (it is asked for the network's
  // printers too then) is asked again the next time.
  answers = false;
  cups.enable("Office");
  // Models remembered from an earlier pass are not shown for a changed status: "Office 9" was
  // known a pass ago, and still both go blank.
  EXPECT_EQ(models(), (QStringList{"Office: ", "Annex: "}));
  answers = true;
  EXPECT_EQ(models(), (QStringList{"Office: Office 9", "Annex: Annex 9"}));
  // The pass without an answer asked twice, for the queues and then with the network, and the pass
  // after it once, although lpstat showed nothing new: 3 + 2 + 1.
  EXPECT_EQ(asked, 6);
  // Copies of the service share what was taken.
  const PrinterService copy = service;
  await(copy.discover({}));
  EXPECT_EQ(asked, 6);
}

TEST(Discover, PassesRunnerFailuresUnchanged) {
  Submission launch([](const QStringList&) -> CommandResult { throw LaunchError(ENOENT, "/usr/bin/lpstat"); });
  // A tool that could not be started keeps its own exception type, unlike a failing exit code,
  // which becomes a PrinterError.
  EXPECT_THROW(await(launch.service.discover({})), LaunchError);
  std::stop_source stop;
  stop.request_stop();
  // The script would throw LaunchError, so Cancelled shows that a stopped token is noticed before
  // the tool is run.
  EXPECT_THROW(await(launch.service.discover(stop.get_token())), Cancelled);
}

// On a computer without a queue, lpstat says so and fails for the long
// status and the devices, while the destinations list the printers CUPS
// found on the network: those are the printers, not a failed discovery.
TEST(Discover, NoQueueIsAnEmptyListBesideThePrintersFoundOnTheNetwork) {
  const QString noDestinations = fixture("no-destinations.txt");
  const auto script = [&](const QString& queues, const QString& details) {
    return [=](const QStringList& command) {
      const QString option = command.value(1);
      if (option == "-e") return answer(0, queues);
      if (option == "-d") return answer(0, "no system default destination\n");
      // The long status and the devices both exit with 1 in all three cases below; only the words
      // for -l vary.
      return answer(1, option == "-l" ? details : noDestinations);
    };
  };
  Submission none(script({}, noDestinations));
  EXPECT_EQ(await(none.service.discover({})), QList<LocalPrinter>{});

  Submission found(script(fixture("network-only-queues.txt"), noDestinations));
  QList<CupsDestinations::Scope> asked;
  // Answers as CUPS would for a printer without a queue: nothing when asked for queues alone, and
  // a record with isQueue false once the network is included.
  found.service.records = [&](CupsDestinations::Scope scope, std::stop_token) -> QCoro::Task<DestinationRecords> {
    asked.append(scope);
    if (scope == CupsDestinations::Scope::queues) co_return DestinationRecords{};
    co_return DestinationRecords{{"Pone", {"Example Printer", "Pone", "ipps://Pone._ipps._tcp.local/", false, true}}};
  };
  EXPECT_EQ(await(found.service.discover({})),
            (QList<LocalPrinter>{{"Pone", "Pone", false, "idle", "Example Printer", "", "network"}}));
  // Only a destination without a queue is worth the browse that finds it.
  EXPECT_EQ(asked, (QList<CupsDestinations::Scope>{CupsDestinations::Scope::queues,
                                                   CupsDestinations::Scope::queuesAndNetwork}));

  // Same list of printers and same exit codes as before, but other words for the long status.
  // Discovery must tell "no queue" from a real failure by the text, since the code is 1 for both.
  Submission stopped(script(fixture("network-only-queues.txt"), "lpstat: Scheduler is not running.\n"));
  EXPECT_THROW(await(stopped.service.discover({})), PrinterError);
}
