/*
 * Gives defaults to a history that can tell no more than a job's stage, and draws conclusions from
 * job listings and records. The defaults report no listing and no release, so the static
 * judgements answer "not known" for such a history. Those judgements work on the listing they are
 * handed and ask CUPS nothing.
 */
#include "printing/JobHistory.h"

#include <algorithm>
#include <cmath>

#include "support/Text.h"

namespace sendora {
namespace {

constexpr auto kCompletedWithErrors = "job-completed-with-errors";

// An unknown stage counts as not ended, so it is no evidence of how far back a listing goes.
bool hasEnded(JobHistory::Stage stage) {
  switch (stage) {
    case JobHistory::Stage::printed:
    case JobHistory::Stage::cancelled:
    case JobHistory::Stage::cancelledWhilePrinting:
    case JobHistory::Stage::aborted:
    case JobHistory::Stage::abortedWhilePrinting:
      return true;
    case JobHistory::Stage::waiting:
    case JobHistory::Stage::printing:
    case JobHistory::Stage::unknown:
      return false;
  }
  return false;
}

}  // namespace

QCoro::Task<JobHistory::Record> JobHistory::record(QString id, QString queue, std::stop_token token) {
  const Stage known = co_await stage(std::move(id), std::move(queue), token);
  // With the reasons and the message empty, endedWithErrors() and lostByThePrinter() are both
  // false for this record.
  co_return Record{.stage = known, .isStopped = false, .reasons = {}, .printerReasons = {}, .printerMessage = {}};
}

// No listing differs from an empty one: identify() reads an empty list as proof that the job is
// gone.
QCoro::Task<JobHistory::Listing> JobHistory::jobsOf(QString, std::stop_token) { co_return std::nullopt; }

QCoro::Task<bool> JobHistory::release(QString, QString, std::stop_token) { co_return false; }

JobHistory::Sighting JobHistory::look(const Listing& jobs, const QString& title, const QString& heldTitle,
                                      double since) {
  if (!jobs) return {};
  // CUPS stamps a job in whole seconds: one made in the second of `since` reads as earlier.
  const double earliest = std::floor(since);
  const auto found = std::find_if(jobs->begin(), jobs->end(), [&](const Listed& job) {
    return job.createdAt >= earliest && (job.title == heldTitle || job.title == title);
  });
  if (found != jobs->end()) return {Sighting::Kind::found, found->id, found->title == heldTitle};
  // With `since` 100.7, `earliest` is 100: a printed job stamped 99 shows the history reaches
  // back, one stamped 100 does not. A job still waiting since 99 proves nothing, as it has not
  // ended. An empty list gives notKnown.
  const bool reachesBack = std::any_of(
      jobs->begin(), jobs->end(), [&](const Listed& job) { return job.createdAt < earliest && hasEnded(job.stage); });
  return {reachesBack ? Sighting::Kind::absent : Sighting::Kind::notKnown, {}, false};
}

JobHistory::Sighting JobHistory::identify(const Listing& jobs, const QString& id, const QString& title,
                                          const QString& heldTitle, double namedBy) {
  if (!jobs) return {};
  // CUPS stamps a job in whole seconds: one made in the second of `namedBy` reads as later.
  const double latest = std::ceil(namedBy);
  // The id alone is not enough, since it may have been given again. With `namedBy` 200.3 a job
  // stamped 201 still matches, and one stamped 202 does not.
  const auto same = std::find_if(jobs->begin(), jobs->end(), [&](const Listed& job) {
    return job.id == id && (job.title == heldTitle || job.title == title) && job.createdAt <= latest;
  });
  if (same != jobs->end()) return {Sighting::Kind::found, id, same->title == heldTitle};
  return {Sighting::Kind::absent, {}, false};
}

bool JobHistory::Record::endedWithErrors() const {
  // The message is lowercased first, so these words must stay in lower case to match.
  return reasons.contains(kCompletedWithErrors) ||
         text::containsAny(text::lowercased(printerMessage),
                           {"unable", "error", "failed", "cannot", "could not", "not accepted"});
}

bool JobHistory::Record::lostByThePrinter() const { return printerReasons.contains(kMissingJobHistory); }

}  // namespace sendora
