#include "printing/JobHistory.h"

#include "support/Text.h"

namespace sendora {
namespace {

constexpr auto kCompletedWithErrors = "job-completed-with-errors";

}  // namespace

QCoro::Task<JobHistory::Record> JobHistory::record(QString id, QString queue, std::stop_token token) {
  const Stage known = co_await stage(std::move(id), std::move(queue), token);
  co_return Record{.stage = known, .isStopped = false, .reasons = {}, .printerReasons = {}, .printerMessage = {}};
}

bool JobHistory::Record::endedWithErrors() const {
  return reasons.contains(kCompletedWithErrors) ||
         text::containsAny(text::lowercased(printerMessage),
                           {"unable", "error", "failed", "cannot", "could not", "not accepted"});
}

bool JobHistory::Record::lostByThePrinter() const { return printerReasons.contains(kMissingJobHistory); }

}  // namespace sendora
