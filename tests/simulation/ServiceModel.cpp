/*
 * Plays the print service against which the agent is tested, deciding each step from the clock
 * reading passed in as `now`. Jobs enter through submit() and leave through answer(), which sends
 * a poll to handOut() and a status report to report(). Both work on the same job entries: a
 * hand-out or a report restarts the redelivery wait, and the first final report takes the job out
 * of normal delivery. Contradictory final reports and whatever the installed check finds gather in
 * violations_.
 */
#include "simulation/ServiceModel.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <utility>

namespace sendora::simulation {
namespace {

constexpr auto kJobsPrefix = "/agent/jobs/";
constexpr auto kStatusSuffix = "/status";
constexpr auto kDocumentSuffix = "/document";
constexpr auto kDocument = "%PDF-1.4 simulated document";
constexpr int kOk = 200;
constexpr int kNotFound = 404;
constexpr int kUnauthorized = 401;

bool isFinal(const QString& state) { return state == "done" || state == "failed"; }

}  // namespace

void ServiceModel::submit(qint64 id) {
  // Only the id is set, so submitting a known id again keeps its reports, hand-out count and final
  // state.
  jobs_[id].id = id;
  trace_(QString("service: job %1 queued").arg(id));
}

bool ServiceModel::isDue(const Job& job, double now) {
  // A job marked `again` is due even though it ended. Otherwise the wait counts from the last
  // contact: handed out at 10 it is due again at 130, but a non-final report at 50 moves that to
  // 170.
  if (job.again) return true;
  return !job.finalState && (!job.handedOutAt || now - *job.handedOutAt >= kRedeliveryAfter);
}

bool ServiceModel::hasJobToHandOut(double now) const {
  return repeating_ ||
         std::any_of(jobs_.begin(), jobs_.end(), [now](const auto& entry) { return isDue(entry.second, now); });
}

std::optional<qint64> ServiceModel::handOutAnEndedJob() {
  for (auto& [id, job] : jobs_) {
    if (!job.finalState || job.again) continue;
    // The mark makes the next call pass over this job, so successive calls pick different ended
    // jobs, lowest id first.
    job.again = true;
    trace_(QString("service: job %1, which ended, is due to be handed out again").arg(id));
    return id;
  }
  return std::nullopt;
}

std::optional<qint64> ServiceModel::handOut(double now) {
  // The repeat is cleared as it is taken, so it happens once. It goes ahead of every due job and
  // leaves handedOutAt as the first of the two hand-outs set it.
  if (const std::optional<qint64> repeated = std::exchange(repeating_, std::nullopt)) {
    trace_(QString("service: hands out job %1 again at once").arg(*repeated));
    return handedOut(jobs_.at(*repeated));
  }
  for (auto& [id, job] : jobs_) {
    if (!isDue(job, now)) continue;
    job.handedOutAt = now;
    job.again = false;
    trace_(QString("service: hands out job %1 (time %2)").arg(id).arg(job.handOuts + 1));
    // The request is used up only by a real hand-out; a poll that finds nothing due leaves it
    // armed.
    if (std::exchange(repeatNext_, false)) repeating_ = id;
    return handedOut(job);
  }
  return std::nullopt;
}

qint64 ServiceModel::handedOut(Job& job) {
  ++job.handOuts;
  if (job.finalState && endedJobHandedOut_) endedJobHandedOut_(job.id);
  return job.id;
}

HttpResponse ServiceModel::answer(const HttpRequest& request, double now) {
  if (revoked_) return status(kUnauthorized);
  const QString path = request.url.path();
  if (path == "/agent/jobs/next") {
    const std::optional<qint64> job = handOut(now);
    return job ? jobAnswer(*job) : status(204);
  }
  if (path.startsWith(kJobsPrefix) && path.endsWith(kStatusSuffix)) {
    // "/agent/jobs/42/status" loses 12 characters in front and 7 behind, leaving "42". Text that
    // is no number becomes 0.
    const QString id = path.mid(QString(kJobsPrefix).size()).chopped(QString(kStatusSuffix).size());
    return report(id.toLongLong(), request.body.value_or(QByteArray()), now);
  }
  if (path.startsWith(kJobsPrefix) && path.endsWith(kDocumentSuffix)) {
    HttpResponse document = status(kOk);
    document.headers = {{"Content-Type", "application/pdf"}};
    document.body = kDocument;
    return document;
  }
  return status(path == "/agent/heartbeat" || path == "/agent/printers" ? kOk : kNotFound);
}

HttpResponse ServiceModel::report(qint64 id, const QByteArray& body, double now) {
  const auto found = jobs_.find(id);
  if (found == jobs_.end()) return status(kNotFound);
  Job& job = found->second;
  // A body that is not a JSON object gives an empty state, which is still recorded and still
  // restarts the redelivery wait.
  const QJsonObject object = QJsonDocument::fromJson(body).object();
  const QString state = object.value("state").toString();
  const QString message = object.value("message").toString();
  job.reports.append(message.isEmpty() ? state : state + ": " + message);
  // The service hears from the device about the job: no need to hand it out again yet.
  job.handedOutAt = now;
  trace_(QString("service: job %1 reported %2").arg(id).arg(job.reports.back()));
  if (!isFinal(state)) return status(kOk);
  if (!job.finalState) {
    job.finalState = state;
    // A different final state breaks a promise only if no hand-out came in between: "failed" after
    // "done" is noted while the count is still 1, but accepted once a second hand-out makes it 2.
    job.finalHandOuts = job.handOuts;
  } else if (*job.finalState != state && job.handOuts == job.finalHandOuts) {
    violations_.append(QString("job %1 reported %2 after %3").arg(id).arg(state, *job.finalState));
  }
  if (check_) {
    if (const std::optional<QString> broken = check_(id, state, message)) violations_.append(*broken);
  }
  return status(kOk);
}

HttpResponse ServiceModel::status(int code) {
  HttpResponse response;
  response.status = code;
  return response;
}

HttpResponse ServiceModel::jobAnswer(qint64 id) const {
  const QJsonObject job{{"jobId", id},
                        {"printerName", "Office"},
                        {"title", QString("Job %1").arg(id)},
                        {"copies", 1},
                        {"documentUrl", QString(kOrigin) + QString("/agent/jobs/%1/document").arg(id)}};
  HttpResponse answer = status(kOk);
  answer.headers = {{"Content-Type", "application/json"}};
  answer.body = QJsonDocument(job).toJson(QJsonDocument::Compact);
  return answer;
}

}  // namespace sendora::simulation
