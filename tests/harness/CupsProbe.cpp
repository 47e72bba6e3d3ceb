/*
 * Asks the running CUPS about its queues and jobs in two ways: lpstat, run as a child process,
 * gives destinations and alerts, while IPP requests through libcups give the attributes of one job
 * or queue. Every IPP query passes through one template that builds the request, sends it and
 * returns null on failure. Callers copy what they need into plain values before the response is
 * freed.
 */
#include "harness/CupsProbe.h"

#include <cups/cups.h>

#include <QProcess>
#include <cstddef>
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
constexpr const char* kJobAsked[] = {kJobState, kJobStateReasons, kCopies, kImpressionsCompleted};
constexpr auto kQueueUri = "ipp://localhost/printers/%1";
constexpr auto kModel = "printer-make-and-model";
constexpr auto kFormats = "document-format-supported";
constexpr const char* kQueueAsked[] = {kModel, kFormats};

using Response = std::unique_ptr<ipp_t, decltype(&ippDelete)>;

// A failed command yields no lines, just like one that printed nothing.
QStringList lines(const std::optional<QString>& output) {
  return output.value_or(QString()).split('\n', Qt::SkipEmptyParts);
}

// Gives 0 for a missing attribute, which callers can't tell from a real 0.
int integer(ipp_t* record, const char* name) {
  ipp_attribute_t* attribute = ippFindAttribute(record, name, IPP_TAG_INTEGER);
  return attribute ? ippGetInteger(attribute, 0) : 0;
}

QStringList strings(ipp_t* record, const char* name, ipp_tag_t tag) {
  ipp_attribute_t* attribute = ippFindAttribute(record, name, tag);
  QStringList values;
  // The test for null sits in the loop condition, so a missing attribute gives an empty list.
  for (int i = 0; attribute && i < ippGetCount(attribute); ++i) values << ippGetString(attribute, i, nullptr);
  return values;
}

// cupsd's record of the object at `uri` (an operation attribute named
// `uriName`), as much of it as `asked` names; null when cupsd has none.
template <std::size_t N>
Response record(ipp_op_t operation, const char* uriName, const QString& uri, const char* const (&asked)[N]) {
  ipp_t* request = ippNewRequest(operation);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, uriName, nullptr, uri.toUtf8().constData());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  // N comes from the array's own size, so a name added to the array is asked for without further
  // change.
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", N, nullptr, asked);
  // cupsDoRequest frees the request itself, so only the response needs an owner here.
  Response response(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/"), &ippDelete);
  // Statuses up to this one are IPP's successes; errors such as "not found" have higher values and
  // become null.
  if (response && ippGetStatusCode(response.get()) > IPP_STATUS_OK_CONFLICTING) response.reset();
  return response;
}

}  // namespace

std::optional<QString> CupsProbe::run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  // False both when the program could not start and when it outlasts the 30 seconds. In the second
  // case the child is still running, so it is killed and waited for before the QProcess goes.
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
    // "Alerts: media-empty toner-low" gives two reasons; "Alerts: none" gives an empty list, as
    // does output without such a line.
    const QStringList reasons = trimmed.mid(qstrlen(kAlerts)).split(' ', Qt::SkipEmptyParts);
    return reasons == QStringList{kNoAlerts} ? QStringList() : reasons;
  }
  return {};
}

std::optional<CupsProbe::Job> CupsProbe::job(int number) {
  const Response response = record(IPP_OP_GET_JOB_ATTRIBUTES, "job-uri", QString(kJobUri).arg(number), kJobAsked);
  if (!response) return std::nullopt;
  Job job;
  if (ipp_attribute_t* state = ippFindAttribute(response.get(), kJobState, IPP_TAG_ENUM)) {
    // Turns the number into its IPP keyword, for example 9 into "completed".
    job.state = ippEnumString(kJobState, ippGetInteger(state, 0));
  }
  job.reasons = strings(response.get(), kJobStateReasons, IPP_TAG_KEYWORD);
  job.copies = integer(response.get(), kCopies);
  job.impressionsCompleted = integer(response.get(), kImpressionsCompleted);
  return job;
}

std::optional<CupsProbe::Queue> CupsProbe::queue(const QString& name) {
  const Response response =
      record(IPP_OP_GET_PRINTER_ATTRIBUTES, "printer-uri", QString(kQueueUri).arg(name), kQueueAsked);
  if (!response) return std::nullopt;
  const QStringList model = strings(response.get(), kModel, IPP_TAG_TEXT);
  // value(0) gives an empty string when cupsd names no model.
  return Queue{model.value(0), strings(response.get(), kFormats, IPP_TAG_MIMETYPE)};
}

}  // namespace sendora::harness
