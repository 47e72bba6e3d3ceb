#pragma once

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "harness/CupsModel.h"
#include "harness/ScriptedRunner.h"
#include "printing/JobHistory.h"

namespace sendora::harness {

// The model behind the seams of a unit test: a scripted runner and a job
// history that answer from it at once. `cups` outlives both.

// A command the model does not know fails the test.
inline std::shared_ptr<testing::ScriptedRunner> runnerAnswering(CupsModel& cups) {
  return std::make_shared<testing::ScriptedRunner>([&cups](const QStringList& command) {
    if (CupsModel::toolOf(command) == CupsModel::Tool::unknown) {
      ADD_FAILURE() << "unexpected command " << command.join(' ').toStdString();
    }
    return cups.answer(command);
  });
}

// A test may give answers first, for records the model does not come to by itself.
class CupsModelHistory : public JobHistory {
 public:
  explicit CupsModelHistory(const CupsModel& cups) : cups_(cups) {}

  QCoro::Task<Stage> stage(QString id, QString, std::stop_token) override {
    asked.append(id);
    co_return answers.isEmpty() ? cups_.stage(id) : answers.takeFirst();
  }

  // CUPS's whole record of the job as a real CUPS kept it (a fixture), as it
  // stands and as it ended, given in place of the stage alone.
  QCoro::Task<Record> record(QString id, QString queue, std::stop_token token) override {
    if (!kept) co_return co_await JobHistory::record(id, queue, token);
    asked.append(id);
    co_return *kept;
  }

  // None while `listsNoJobs`: CUPS cannot be asked.
  QCoro::Task<Listing> jobsOf(QString queue, std::stop_token) override {
    if (beforeListing) beforeListing();
    if (listsNoJobs) co_return std::nullopt;
    co_return cups_.listed(queue);
  }

  bool listsNoJobs = false;
  // Runs as the list is asked for, before it is read.
  std::function<void()> beforeListing;
  // Given in turn before the model's own record.
  QList<Stage> answers;
  std::optional<Record> kept;
  // The jobs asked about, in order.
  QStringList asked;

 private:
  const CupsModel& cups_;
};

}  // namespace sendora::harness
