#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "client/HttpRequest.h"
#include "client/HttpResponse.h"

namespace sendora::simulation {

// The service as the agent meets it: jobs queued for the device, handed out
// by the long poll, handed out again when no final report came within a
// while, and the reports it receives. Requests may fail before or after the
// service acts on them, and the service may hand a job out twice in a row,
// or once more after it ended.
class ServiceModel {
 public:
  static constexpr auto kOrigin = "http://127.0.0.1:9";
  // A job whose final report has not come this long after it was handed out
  // is handed out again.
  static constexpr double kRedeliveryAfter = 120;

  struct Job {
    qint64 id = 0;
    QStringList reports;
    // When it was last handed out or reported on.
    std::optional<double> handedOutAt;
    int handOuts = 0;
    // The first final state reported, and how many hand-outs there had been then.
    std::optional<QString> finalState;
    int finalHandOuts = 0;
    // To be handed out once more although it ended.
    bool again = false;
  };

  // How reports fare while the fault lasts.
  enum class ReportFault { none, lostBeforeArriving, lostAfterArriving };

  // Checks each final report as it arrives; returns the evidence of a broken promise, if any.
  using ReportCheck = std::function<std::optional<QString>(qint64 job, const QString& state, const QString& message)>;
  using Trace = std::function<void(const QString& line)>;

  explicit ServiceModel(Trace trace) : trace_(std::move(trace)) {}

  void submit(qint64 id);
  // Answers a request of the device that reached the service at `now`.
  HttpResponse answer(const HttpRequest& request, double now);
  bool hasJobToHandOut(double now) const;

  void setReportFault(ReportFault fault, double until) {
    reportFault_ = fault;
    reportFaultUntil_ = until;
  }
  ReportFault reportFault(double now) const { return now < reportFaultUntil_ ? reportFault_ : ReportFault::none; }
  void setRevoked(bool revoked) { revoked_ = revoked; }
  // A job that ended is handed out once more: its id, if any ended.
  std::optional<qint64> handOutAnEndedJob();
  // The next hand-out is given twice in a row.
  void repeatNextHandOut() { repeatNext_ = true; }
  void setReportCheck(ReportCheck check) { check_ = std::move(check); }
  // Told when a job that ended is handed out again.
  void setEndedJobHandedOut(std::function<void(qint64 job)> told) { endedJobHandedOut_ = std::move(told); }

  const std::map<qint64, Job>& jobs() const { return jobs_; }
  const QStringList& violations() const { return violations_; }

 private:
  // The job to hand out now, if any; marks it handed out.
  std::optional<qint64> handOut(double now);
  // Counts a hand-out of `job`; its id.
  qint64 handedOut(Job& job);
  // Whether the job is to be handed out at `now`.
  static bool isDue(const Job& job, double now);
  HttpResponse report(qint64 id, const QByteArray& body, double now);
  static HttpResponse status(int code);
  HttpResponse jobAnswer(qint64 id) const;

  Trace trace_;
  std::map<qint64, Job> jobs_;
  ReportFault reportFault_ = ReportFault::none;
  double reportFaultUntil_ = 0;
  bool revoked_ = false;
  bool repeatNext_ = false;
  std::optional<qint64> repeating_;
  ReportCheck check_;
  std::function<void(qint64 job)> endedJobHandedOut_;
  QStringList violations_;
};

}  // namespace sendora::simulation
