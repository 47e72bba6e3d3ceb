#include "harness/CupsProbe.h"

#include <cups/cups.h>

#include <QProcess>
#include <iterator>
#include <memory>

namespace sendora::harness {
namespace {

constexpr int kCommandMs = 30'000;
constexpr auto kAlerts = "Alerts:";
constexpr auto kNoAlerts = "none";
constexpr auto kJobUri = "ipp://localhost/jobs/%1";
constexpr auto kJobState = "job-state";
constexpr auto kJobStateReasons = "job-state-reasons";
constexpr auto kCopies = "copies";
constexpr auto kImpressionsCompleted = "job-impressions-completed";
constexpr const char* kAsked[] = {kJobState, kJobStateReasons, kCopies, kImpressionsCompleted};

QStringList lines(const std::optional<QString>& output) {
  return output.value_or(QString()).split('\n', Qt::SkipEmptyParts);
}

int integer(ipp_t* record, const char* name) {
  ipp_attribute_t* attribute = ippFindAttribute(record, name, IPP_TAG_INTEGER);
  return attribute ? ippGetInteger(attribute, 0) : 0;
}

}  // namespace

std::optional<QString> CupsProbe::run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(kCommandMs) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    process.kill();
    process.waitForFinished(kCommandMs);
    return std::nullopt;
  }
  return QString::fromUtf8(process.readAllStandardOutput());
}

QStringList CupsProbe::destinations() { return lines(run("lpstat", {"-e"})); }

QStringList CupsProbe::alerts(const QString& queue) {
  for (const QString& line : lines(run("lpstat", {"-l", "-p", queue}))) {
    const QString trimmed = line.trimmed();
    if (!trimmed.startsWith(kAlerts)) continue;
    const QStringList reasons = trimmed.mid(qstrlen(kAlerts)).split(' ', Qt::SkipEmptyParts);
    return reasons == QStringList{kNoAlerts} ? QStringList() : reasons;
  }
  return {};
}

std::optional<CupsProbe::Job> CupsProbe::job(int number) {
  // Every attribute CUPS keeps of the job that the tests read.
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr,
               QString(kJobUri).arg(number).toUtf8().constData());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", std::size(kAsked), nullptr,
                kAsked);
  const std::unique_ptr<ipp_t, decltype(&ippDelete)> response(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/"),
                                                              &ippDelete);
  if (!response || ippGetStatusCode(response.get()) > IPP_STATUS_OK_CONFLICTING) return std::nullopt;
  Job job;
  if (ipp_attribute_t* state = ippFindAttribute(response.get(), kJobState, IPP_TAG_ENUM)) {
    job.state = ippEnumString(kJobState, ippGetInteger(state, 0));
  }
  if (ipp_attribute_t* reasons = ippFindAttribute(response.get(), kJobStateReasons, IPP_TAG_KEYWORD)) {
    for (int i = 0; i < ippGetCount(reasons); ++i) job.reasons << ippGetString(reasons, i, nullptr);
  }
  job.copies = integer(response.get(), kCopies);
  job.impressionsCompleted = integer(response.get(), kImpressionsCompleted);
  return job;
}

}  // namespace sendora::harness
