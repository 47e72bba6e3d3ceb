#include <gtest/gtest.h>

#include <QtGlobal>
#include <chrono>

#include "Await.h"
#include "harness/HostileServer.h"
#include "harness/IppRecord.h"
#include "printing/CupsJobHistory.h"

namespace sendora {
namespace {

constexpr std::chrono::milliseconds kLimit{300};
// Far below the minute libcups would wait on its own.
constexpr std::chrono::seconds kPatience{20};

// A print server that takes the connection and never answers must hold
// neither a job, a stop nor the exit: each request has its own time limit.
TEST(CupsJobHistory, AServerThatNeverAnswersEndsTheQueryAtItsTimeLimit) {
  const testing::HostileServer silent(testing::HostileServer::Answer::silence);
  qputenv("CUPS_SERVER", QByteArray("127.0.0.1:") + QByteArray::number(silent.port()));
  CupsJobHistory history(kLimit);
  EXPECT_EQ(testing::await(history.stage("Office-1", "Office", {}), kPatience), JobHistory::Stage::unknown);
  qunsetenv("CUPS_SERVER");
}

JobHistory::Record recordOf(const char* fixture) {
  return CupsJobHistory::recordOf(
      harness::ippRecordFromFixture(QString(SENDORA_FIXTURES_DIR "/jobs/") + fixture).get());
}

// What CUPS 2.4 answered for jobs that went each way, as the agent reads it.
TEST(CupsJobHistory, ReadsHowAJobWentFromItsRecord) {
  const struct {
    const char* fixture;
    JobHistory::Stage stage;
    bool stopped;
    bool endedWithErrors;
    bool lost;
  } cases[] = {
      {"printed.txt", JobHistory::Stage::printed, false, false, false},
      // A filter could not read the document; the queue went on with other jobs.
      {"filter-stopped.txt", JobHistory::Stage::printing, true, true, false},
      // Completed with nothing but the printer's refusal in its record.
      {"refused-document.txt", JobHistory::Stage::printed, false, true, false},
      // The printer restarted half-way and forgot the job.
      {"lost-by-printer.txt", JobHistory::Stage::printed, false, false, true},
  };
  for (const auto& row : cases) {
    const JobHistory::Record record = recordOf(row.fixture);
    EXPECT_EQ(record.stage, row.stage) << row.fixture;
    EXPECT_EQ(record.isStopped, row.stopped) << row.fixture;
    EXPECT_EQ(record.endedWithErrors(), row.endedWithErrors) << row.fixture;
    EXPECT_EQ(record.lostByThePrinter(), row.lost) << row.fixture;
  }
  EXPECT_EQ(recordOf("refused-document.txt").printerMessage, "Unable to add document to print job.");
  EXPECT_EQ(recordOf("lost-by-printer.txt").printerReasons,
            (QStringList{"cups-ipp-conformance-failure-report", "cups-ipp-missing-job-history"}));
  EXPECT_EQ(recordOf("printed.txt").printerReasons, QStringList{});
  EXPECT_EQ(CupsJobHistory::recordOf(nullptr), JobHistory::Record{});
}

}  // namespace
}  // namespace sendora
