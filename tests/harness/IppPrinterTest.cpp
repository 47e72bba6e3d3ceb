// The harness's IPP printers against the tests' cupsd and DNS-SD: what the
// tests of real printers rely on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QThread>
#include <functional>
#include <optional>

#include "harness/CupsProbe.h"
#include "harness/IppPrinter.h"
#include "harness/TestQueue.h"

namespace sendora::harness {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

constexpr auto kThreePages = SENDORA_FIXTURES_DIR "/documents/three-pages.pdf";
// CUPS's backend asks the printer at intervals of up to eight seconds.
constexpr int kPatienceMs = 30'000;
constexpr int kPollMs = 50;

// Whether `holds` comes true within the patience, asked every few
// hundredths of a second.
bool eventually(const std::function<bool()>& holds) {
  const QDeadlineTimer deadline(kPatienceMs);
  while (!holds()) {
    if (deadline.hasExpired()) return false;
    QThread::msleep(kPollMs);
  }
  return true;
}

QString jobState(int number) {
  const std::optional<CupsProbe::Job> job = CupsProbe::job(number);
  return job ? job->state : QString();
}

class SimulatedPrinter : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString missing = IppPrinter::unavailableReason();
    if (!missing.isEmpty()) GTEST_SKIP() << "no IPP printers in this run: " << missing.toStdString();
    ASSERT_TRUE(printer.isReady()) << "ippeveprinter did not start";
  }

  IppPrinter printer;
};

// A driverless queue of the tests' cupsd in front of the printer.
class DriverlessQueue : public SimulatedPrinter {
 protected:
  void SetUp() override {
    SimulatedPrinter::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    queue.emplace("SendoraDriverless", printer.uri(), TestQueue::Driver::everywhere);
    ASSERT_TRUE(queue->isReady()) << "lpadmin -m everywhere made no queue";
  }

  std::optional<TestQueue> queue;
};

TEST_F(DriverlessQueue, PrintsEveryCopyOfEveryPage) {
  const std::optional<int> job = queue->print(kThreePages, 2);
  ASSERT_TRUE(job.has_value());
  ASSERT_TRUE(eventually([&] { return jobState(*job) == "completed"; })) << jobState(*job).toStdString();
  // The printer's own record: the three pages it was handed, twice.
  EXPECT_THAT(printer.printouts(), ElementsAre(IppPrinter::Printout{3, 2}));
  // CUPS's: its driver counts each page it passes on, with its copies; a
  // document sent past the driver counts as one page. The count may reach
  // the job's record after its state does.
  ASSERT_TRUE(eventually([&] { return CupsProbe::job(*job)->impressionsCompleted >= 6; }));
  const CupsProbe::Job record = *CupsProbe::job(*job);
  EXPECT_EQ(record.copies, 2);
  EXPECT_EQ(record.impressionsCompleted, 6);
}

TEST_F(DriverlessQueue, HoldsAJobProcessingUntilReleased) {
  ASSERT_TRUE(printer.hold());
  const std::optional<int> job = queue->print(kThreePages);
  ASSERT_TRUE(job.has_value());
  ASSERT_TRUE(eventually([&] { return jobState(*job) == "processing"; })) << jobState(*job).toStdString();
  // Long enough for the backend to have handed the job over and asked after it.
  const QDeadlineTimer held(2'000);
  while (!held.hasExpired()) {
    ASSERT_EQ(jobState(*job), "processing");
    QThread::msleep(kPollMs * 4);
  }
  EXPECT_EQ(printer.jobsPrinted(), 0);
  printer.release();
  EXPECT_TRUE(eventually([&] { return jobState(*job) == "completed"; })) << jobState(*job).toStdString();
  EXPECT_EQ(printer.jobsPrinted(), 1);
}

TEST_F(DriverlessQueue, ShowsAStateThePrinterReportsInTheQueuesAlerts) {
  ASSERT_TRUE(printer.hold());
  const std::optional<int> job = queue->print(kThreePages);
  ASSERT_TRUE(job.has_value());
  ASSERT_TRUE(printer.report("STATE: +media-empty"));
  // "media-empty-warning" while the printer works, "-error" or "-report" otherwise.
  const auto outOfPaper = [&] {
    return CupsProbe::alerts(queue->name()).filter(QRegularExpression("^media-empty-")).size() == 1;
  };
  EXPECT_TRUE(eventually(outOfPaper)) << CupsProbe::alerts(queue->name()).join(' ').toStdString();
  ASSERT_TRUE(printer.report("STATE: -media-empty"));
  printer.release();
  EXPECT_TRUE(eventually([&] { return jobState(*job) == "completed"; })) << jobState(*job).toStdString();
}

// Each state a printer test needs, from the print command to the printer's
// own record and back.
TEST_F(DriverlessQueue, ReportsEachStateAndTakesItBack) {
  ASSERT_TRUE(printer.hold());
  const std::optional<int> job = queue->print(kThreePages);
  ASSERT_TRUE(job.has_value());
  for (const QString state : {"media-jam", "cover-open", "media-empty", "paused", "toner-low"}) {
    // Reported as the printer works on the job.
    const QString reason = state + "-warning";
    ASSERT_TRUE(printer.report("STATE: +" + state));
    EXPECT_TRUE(eventually([&] { return printer.reasons().contains(reason); })) << state.toStdString();
    ASSERT_TRUE(printer.report("STATE: -" + state));
    EXPECT_TRUE(eventually([&] { return !printer.reasons().contains(reason); })) << state.toStdString();
  }
  printer.release();
  EXPECT_TRUE(eventually([&] { return jobState(*job) == "completed"; })) << jobState(*job).toStdString();
}

TEST_F(SimulatedPrinter, TellsOfLowTonerSetOnItsWebPage) {
  ASSERT_TRUE(printer.setTonerLevel(3));
  EXPECT_THAT(printer.reasons(), Contains("toner-low-report"));
  ASSERT_TRUE(printer.setTonerLevel(75));
  EXPECT_THAT(printer.reasons(), Not(Contains("toner-low-report")));
}

// A printer CUPS finds only through DNS-SD, as a computer without queues has
// them: listed without a queue, gone once it is switched off.
TEST_F(SimulatedPrinter, IsFoundThroughDnsSdAloneAndVanishesWhenStopped) {
  EXPECT_TRUE(eventually([&] { return CupsProbe::destinations().contains(printer.name()); }))
      << CupsProbe::destinations().join(' ').toStdString();
  printer.stop();
  EXPECT_TRUE(eventually([&] { return !CupsProbe::destinations().contains(printer.name()); }))
      << CupsProbe::destinations().join(' ').toStdString();
}

}  // namespace
}  // namespace sendora::harness
