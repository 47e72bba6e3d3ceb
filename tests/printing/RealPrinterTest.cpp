// The agent's printing against network printers as users have them: CUPS's
// IPP Everywhere printer simulator behind driverless queues of the tests'
// cupsd, or found through the tests' DNS-SD alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <optional>
#include <stop_token>

#include "Await.h"
#include "ExpectedTexts.h"
#include "harness/CupsProbe.h"
#include "harness/EmptyPrintSystem.h"
#include "harness/IppPrinter.h"
#include "harness/QuickPrinting.h"
#include "harness/TestQueue.h"
#include "printing/PrinterCondition.h"
#include "printing/PrinterService.h"
#include "printing/TemporaryDocument.h"
#include "support/Cancelled.h"

using namespace sendora;
using harness::CupsProbe;
using harness::runUntil;
using harness::TestQueue;
using sendora::testing::await;

namespace {

using namespace expected;

// What CUPS's backend tells while it waits for the printer to finish a job it has handed over.
constexpr auto kWaitingForCompletion = "cups-waiting-for-job-completed";

// A file that calls itself a PDF and is none: CUPS's filters cannot read it.
constexpr auto kBrokenPdf = "%PDF-1.4\nthis is not a PDF at all\n";

const PrintResult kDone = PrintResult::printed();
// Long enough for a whole job on the simulator, its filters and CUPS's backend.
constexpr std::chrono::seconds kJobPatience{60};
// Three report intervals of the paced clock.
constexpr std::chrono::seconds kThreeReports{10};

QByteArray threePages() {
  QFile file(SENDORA_FIXTURES_DIR "/documents/three-pages.pdf");
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  return file.readAll();
}

// A printer of the test's own, with the agent's printing paced for tests.
class NetworkPrinter : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString missing = harness::IppPrinter::unavailableReason();
    if (!missing.isEmpty()) GTEST_SKIP() << "no IPP printers in this run: " << missing.toStdString();
    ASSERT_TRUE(printer.isReady()) << "ippeveprinter did not start";
  }

  // Prints `document` to `queue` as job processing does: submitted with the
  // printers as discovered now, then followed to its end; every waiting
  // text is taken at once.
  QCoro::Task<PrintResult> print(QString queue, QByteArray document, int copies = 1) {
    const QList<LocalPrinter> printers = co_await service.discover(stop.get_token());
    const TemporaryDocument file(document, temporary.filePath("documents"));
    // Braced argument lists stay out of co_await expressions: GCC 12 cannot compile them there.
    const PrintRequest request{queue, "Sendora test", copies};
    const PrintResult submitted = co_await service.printDocument(request, file.file(), printers, stop.get_token());
    if (!submitted.cupsJobID) co_return submitted;
    cupsJob = submitted.cupsJobID;
    const auto take = [this](QString text) -> QCoro::Task<bool> {
      offers.append(text);
      co_return true;
    };
    const PrintResult followed = co_await service.followJob(*submitted.cupsJobID, queue, take, stop.get_token());
    co_return followed;
  }

  // CUPS's record of the job submitted last.
  std::optional<CupsProbe::Job> job() const {
    if (!cupsJob) return std::nullopt;
    return CupsProbe::job(cupsJob->sliced(cupsJob->lastIndexOf(u'-') + 1).toInt());
  }
  QString jobState() const { return job() ? job()->state : QString(); }

  harness::IppPrinter printer;
  PrinterService service = harness::quickPrinting();
  QTemporaryDir temporary;
  std::stop_source stop;
  std::optional<QString> cupsJob;
  QStringList offers;
};

// The printer behind a driverless queue of the tests' cupsd.
class DriverlessPrinter : public NetworkPrinter {
 protected:
  void SetUp() override {
    NetworkPrinter::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    queue.emplace("SendoraDriverless", printer.uri(), TestQueue::Driver::everywhere);
    ASSERT_TRUE(queue->isReady()) << "lpadmin -m everywhere made no queue";
  }

  // Until CUPS has handed the job to the printer, which holds it, and waits for it to finish.
  bool untilAtThePrinter() const {
    return runUntil([this] {
      return jobState() == "processing" && CupsProbe::alerts(queue->name()).contains(kWaitingForCompletion);
    });
  }

  // The printer restarts while it holds a job, and forgets it; CUPS's
  // backend then takes the job for completed. What the job ended with.
  PrintResult loseAJob() {
    EXPECT_TRUE(printer.hold());
    auto printing = print(queue->name(), threePages());
    EXPECT_TRUE(untilAtThePrinter()) << jobState().toStdString();
    EXPECT_TRUE(printer.restart());
    printer.release();
    return await(std::move(printing), kJobPatience);
  }

  std::optional<TestQueue> queue;
};

// The printer's own states during a job, and how each reads for the job.
struct PrinterState {
  const char* name;
  const char* state;
  const char* text;
};

void PrintTo(const PrinterState& state, std::ostream* out) { *out << state.name; }

class PrinterStates : public DriverlessPrinter, public ::testing::WithParamInterface<PrinterState> {};

}  // namespace

TEST_F(DriverlessPrinter, PrintsEveryCopyOfEveryPage) {
  EXPECT_EQ(await(print(queue->name(), threePages(), 2), kJobPatience), kDone);
  ASSERT_TRUE(runUntil([this] { return job() && job()->impressionsCompleted >= 6; }));
  EXPECT_EQ(job()->copies, 2);
  EXPECT_EQ(job()->impressionsCompleted, 6);
  EXPECT_EQ(printer.jobsPrinted(), 1);
}

// Reported while the printer holds the job, then the empty text once the
// printer reports the state gone; the job prints after.
TEST_P(PrinterStates, WaitsWithItsTextAndPrintsOnceItIsGone) {
  ASSERT_TRUE(printer.hold());
  auto printing = print(queue->name(), threePages());
  ASSERT_TRUE(untilAtThePrinter()) << jobState().toStdString();
  ASSERT_TRUE(printer.report(QString("STATE: +") + GetParam().state));
  EXPECT_TRUE(runUntil([this] { return offers.contains(GetParam().text); })) << offers.join(" | ").toStdString();
  ASSERT_TRUE(printer.report(QString("STATE: -") + GetParam().state));
  EXPECT_TRUE(runUntil([this] { return !offers.isEmpty() && offers.last().isEmpty(); }))
      << offers.join(" | ").toStdString();
  printer.release();
  EXPECT_EQ(await(std::move(printing), kJobPatience), kDone);
  EXPECT_EQ(offers, (QStringList{GetParam().text, ""}));
  EXPECT_EQ(printer.jobsPrinted(), 1);
}

INSTANTIATE_TEST_SUITE_P(Printer, PrinterStates,
                         ::testing::Values(PrinterState{"OutOfPaper", "media-empty", kOutOfPaper},
                                           PrinterState{"PaperJam", "media-jam", kPaperJam},
                                           PrinterState{"CoverOpen", "cover-open", kDoorOpen},
                                           // The printer paused itself: its queue stays enabled.
                                           PrinterState{"PausedAtThePrinter", "paused", kPausedAtPrinter}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DriverlessPrinter, AQueueDisabledBeforeTheJobRefusesItBeforeLp) {
  ASSERT_TRUE(queue->enable(false));
  EXPECT_EQ(await(print(queue->name(), threePages())), PrintResult::unprinted(kPaused));
  EXPECT_FALSE(cupsJob.has_value());
  EXPECT_EQ(printer.jobsPrinted(), 0);
}

// CUPS puts the job back when the queue is disabled under it; it had begun,
// so some of it may be on paper.
TEST_F(DriverlessPrinter, AQueueDisabledDuringTheJobWithdrawsIt) {
  ASSERT_TRUE(printer.hold());
  auto printing = print(queue->name(), threePages());
  ASSERT_TRUE(untilAtThePrinter()) << jobState().toStdString();
  ASSERT_TRUE(queue->enable(false));
  EXPECT_EQ(await(std::move(printing), kJobPatience), PrintResult::notKnown(kPausedMayHavePrinted));
  EXPECT_EQ(jobState(), "canceled");
}

TEST_F(DriverlessPrinter, AQueueThatRefusesJobsIsBlockedBeforeLp) {
  ASSERT_TRUE(queue->acceptJobs(false));
  const QList<LocalPrinter> printers = await(service.discover({}));
  ASSERT_NE(findNamed(printers, queue->name()), nullptr);
  EXPECT_EQ(PrinterCondition::of(findNamed(printers, queue->name())), PrinterCondition::blocked(kNotAccepting));
  EXPECT_EQ(await(print(queue->name(), threePages())), PrintResult::unprinted(kNotAccepting));
  EXPECT_FALSE(cupsJob.has_value());
}

// CUPS stops the job at once and goes on with the queue's other jobs.
TEST_F(DriverlessPrinter, ADocumentTheFiltersCannotReadFailsAtOnce) {
  EXPECT_EQ(await(print(queue->name(), kBrokenPdf), kJobPatience), PrintResult::notKnown(kCouldNotPrintDocument));
  EXPECT_EQ(jobState(), "canceled");
  EXPECT_EQ(printer.jobsPrinted(), 0);
}

// A printer without PDF refuses the PDF a raw queue hands it as it is;
// CUPS completes the job all the same, with the backend's words in its record.
TEST_F(NetworkPrinter, ADocumentThePrinterRefusedIsNotDone) {
  harness::IppPrinter rasterOnly("SendoraRaster", harness::IppPrinter::Formats::rasterOnly);
  ASSERT_TRUE(rasterOnly.isReady());
  const TestQueue raw("SendoraRaw", rasterOnly.uri());
  ASSERT_TRUE(raw.isReady());
  EXPECT_EQ(await(print(raw.name(), threePages()), kJobPatience), PrintResult::notKnown(kEndedWithErrors));
  EXPECT_EQ(jobState(), "completed");
  EXPECT_EQ(rasterOnly.jobsPrinted(), 0);
}

TEST_F(DriverlessPrinter, AJobThePrinterLostHalfWayIsNotDone) {
  EXPECT_EQ(loseAJob(), PrintResult::notKnown(kNotConfirmed));
  EXPECT_EQ(jobState(), "completed");
  EXPECT_EQ(printer.jobsPrinted(), 0);
}

// CUPS keeps its notes of the lost job on the queue: the printer is ready,
// and the next job prints, is done, and hears no waiting text.
TEST_F(DriverlessPrinter, ThePrintSystemsNotesAfterALostJobLeaveThePrinterReady) {
  loseAJob();
  ASSERT_TRUE(runUntil([this] { return CupsProbe::alerts(queue->name()).contains("cups-ipp-missing-job-history"); }));
  const QList<LocalPrinter> printers = await(service.discover({}));
  ASSERT_NE(findNamed(printers, queue->name()), nullptr);
  EXPECT_EQ(findNamed(printers, queue->name())->state, "idle");
  EXPECT_EQ(PrinterCondition::of(findNamed(printers, queue->name())), PrinterCondition::ready());
  offers.clear();
  EXPECT_EQ(await(print(queue->name(), threePages()), kJobPatience), kDone);
  EXPECT_TRUE(offers.isEmpty()) << offers.join(" | ").toStdString();
}

// Switched off, the printer is offline for as long as the job waits, in
// every report, whichever words CUPS has for it at the moment.
TEST_F(DriverlessPrinter, AnAbsentPrinterIsOfflineSteadily) {
  printer.stop();
  auto printing = print(queue->name(), threePages());
  ASSERT_TRUE(runUntil([this] { return !offers.isEmpty(); })) << jobState().toStdString();
  runUntil([] { return false; }, kThreeReports);
  stop.request_stop();
  EXPECT_THROW(await(std::move(printing)), Cancelled);
  ASSERT_FALSE(offers.isEmpty());
  EXPECT_THAT(offers, ::testing::Each(QString(kOffline)));
}

// A computer without a single queue: CUPS lists the printer it found on
// the network, and makes a queue for it when the job comes.
TEST_F(NetworkPrinter, OnAComputerWithoutQueuesIsReadyAndPrints) {
  const harness::EmptyPrintSystem system;
  ASSERT_TRUE(system.isReady());
  // The runner takes the environment it hands the tools when it is made.
  service = harness::quickPrinting();
  ASSERT_TRUE(runUntil([this] { return CupsProbe::destinations().contains(printer.name()); }))
      << CupsProbe::destinations().join(' ').toStdString();
  const QList<LocalPrinter> printers = await(service.discover({}));
  ASSERT_EQ(printers.size(), 1);
  EXPECT_EQ(printers[0].name, printer.name());
  EXPECT_EQ(printers[0].state, "idle");
  EXPECT_EQ(printers[0].connection, "network");
  EXPECT_EQ(PrinterCondition::of(&printers[0]), PrinterCondition::ready());
  EXPECT_EQ(await(print(printer.name(), threePages()), kJobPatience), kDone);
  EXPECT_EQ(printer.jobsPrinted(), 1);
}

// CUPS lists a printer it found on the network beside the queue a person
// made for it by its DNS-SD name; it is one printer, listed as the queue.
TEST_F(NetworkPrinter, WithAQueueOfItsOwnIsListedOnce) {
  const TestQueue found("SendoraFound", "dnssd://" + printer.name() + "._ipp._tcp.local/");
  ASSERT_TRUE(found.isReady());
  ASSERT_TRUE(runUntil([this] { return CupsProbe::destinations().contains(printer.name()); }))
      << CupsProbe::destinations().join(' ').toStdString();
  QStringList names;
  for (const LocalPrinter& listed : await(service.discover({}))) names.append(listed.name);
  EXPECT_TRUE(names.contains(found.name())) << names.join(' ').toStdString();
  EXPECT_FALSE(names.contains(printer.name())) << names.join(' ').toStdString();
}
