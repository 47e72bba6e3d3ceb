#include <gtest/gtest.h>

#include <QtGlobal>
#include <chrono>

#include "Await.h"
#include "harness/HostileServer.h"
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

}  // namespace
}  // namespace sendora
