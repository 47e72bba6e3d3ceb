/*
 * Reads and changes print jobs by building IPP requests and turning the answers into records,
 * listings and a yes or no. Each coroutine settles its arguments first, then hands BlockingPool a
 * closure that builds one request, sends it on a fresh CupsConnection and converts the response
 * before returning plain values. The three reads share one interpretation of job state: recordOf
 * serves both the answer about one job and, through listingOf, each job of a list. Ids take the
 * form queue-number: listings compose them, and lookups and releases take the number back out. The
 * closures carry copies only, so no state is shared between threads.
 */
#include "printing/CupsJobHistory.h"

#include <cups/cups.h>

#include <QStringList>
#include <functional>
#include <iterator>
#include <optional>

#include "support/BlockingPool.h"

namespace sendora {
namespace {

constexpr auto kIppScheme = "ipp";
constexpr auto kLocalHost = "localhost";
constexpr auto kPrinterResource = "/printers/%s";
constexpr auto kJobResource = "/jobs/%d";
constexpr auto kPrinterUri = "printer-uri";
constexpr auto kJobUri = "job-uri";
constexpr auto kJobHoldUntil = "job-hold-until";
constexpr auto kNoHold = "no-hold";
// The most bytes of a name that CUPS takes in a Set-Job-Attributes (lp's
// Create-Job is not held to it).
constexpr qsizetype kLongestName = IPP_MAX_NAME - 1;
constexpr auto kJobId = "job-id";
constexpr auto kRequestingUser = "requesting-user-name";
constexpr auto kRequestedAttributes = "requested-attributes";
constexpr auto kJobState = "job-state";
constexpr auto kTimeAtProcessing = "time-at-processing";
constexpr auto kJobStateReasons = "job-state-reasons";
constexpr auto kPrinterStateReasons = "job-printer-state-reasons";
constexpr auto kPrinterStateMessage = "job-printer-state-message";
// recordOf reads exactly these, so an attribute it newly needs must be asked for here too.
constexpr const char* kAskedAttributes[] = {kJobState, kTimeAtProcessing, kJobStateReasons, kPrinterStateReasons,
                                            kPrinterStateMessage};
constexpr auto kMyJobs = "my-jobs";
constexpr auto kWhichJobs = "which-jobs";
constexpr auto kAllJobs = "all";
constexpr auto kJobName = "job-name";
constexpr auto kTimeAtCreation = "time-at-creation";
// The last two are what recordOf derives a stage from; the reasons are not asked for, so only the
// stage of a listed job's record is meaningful.
constexpr const char* kListedAttributes[] = {kJobId, kJobName, kTimeAtCreation, kJobState, kTimeAtProcessing};
// What CUPS writes where a list of reasons is empty.
constexpr auto kNoReason = "none";

// A job the printer stopped on, or that was held, cancelled or aborted after
// it began, is no longer processing but may have put pages on paper: CUPS
// records the time it began (no value before that), and keeps it.
JobHistory::Stage stageOf(int state, bool hasStarted) {
  switch (state) {
    case IPP_JSTATE_PENDING:
    case IPP_JSTATE_HELD:
      // A job held again after it began therefore counts as printing, not waiting, as it may have
      // left pages behind.
      return hasStarted ? JobHistory::Stage::printing : JobHistory::Stage::waiting;
    case IPP_JSTATE_PROCESSING:
    case IPP_JSTATE_STOPPED:
      return JobHistory::Stage::printing;
    case IPP_JSTATE_COMPLETED:
      return JobHistory::Stage::printed;
    case IPP_JSTATE_CANCELED:
      return hasStarted ? JobHistory::Stage::cancelledWhilePrinting : JobHistory::Stage::cancelled;
    case IPP_JSTATE_ABORTED:
      return hasStarted ? JobHistory::Stage::abortedWhilePrinting : JobHistory::Stage::aborted;
    default:
      return JobHistory::Stage::unknown;
  }
}

// The keywords of `name` in `response`, "none" left out.
QStringList keywordsOf(ipp_t* response, const char* name) {
  QStringList keywords;
  // An attribute that is absent or not of keyword type gives an empty list, the same as a lone
  // "none".
  ipp_attribute_t* attribute = ippFindAttribute(response, name, IPP_TAG_KEYWORD);
  for (int index = 0; attribute != nullptr && index < ippGetCount(attribute); ++index) {
    const char* keyword = ippGetString(attribute, index, nullptr);
    if (keyword != nullptr && qstrcmp(keyword, kNoReason) != 0) keywords.append(QString::fromUtf8(keyword));
  }
  return keywords;
}

// The request's target: the queue on the server the tools use.
void addPrinterUri(ipp_t* request, const QByteArray& queue) {
  char printerUri[HTTP_MAX_URI];
  // The queue name is percent-encoded here, so a space or a non-ASCII letter in it still makes a
  // valid URI. The URI only names the target; which server is contacted is decided by
  // CupsConnection.
  httpAssembleURIf(HTTP_URI_CODING_ALL, printerUri, sizeof printerUri, kIppScheme, nullptr, kLocalHost, ippPort(),
                   kPrinterResource, queue.constData());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, kPrinterUri, nullptr, printerUri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, kRequestingUser, nullptr, cupsUser());
}

// The number of a "queue-number" id; none for a malformed one.
std::optional<int> numberOf(const QString& id) {
  bool isNumber = false;
  // Only the last hyphen counts, as queue names may hold hyphens: "Office-2-17" gives 17. Without
  // a hyphen lastIndexOf returns -1 and the whole text is tried as a number. "Office-" and a
  // number too large for int both give none.
  const int number = id.sliced(id.lastIndexOf(u'-') + 1).toInt(&isNumber);
  return isNumber ? std::optional(number) : std::nullopt;
}

// `title` in UTF-8, cut after its last whole character within what CUPS takes.
QByteArray nameOf(const QString& title) {
  QByteArray name = title.toUtf8();
  if (name.size() <= kLongestName) return name;
  // The byte at `end` is the first one dropped, so the cut is clean unless that byte continues a
  // character. With a two-byte "é" at offsets 254 and 255, byte 255 is a continuation, `end` moves
  // back to 254 and the whole letter goes.
  qsizetype end = kLongestName;
  // A byte 10xxxxxx continues the character before it.
  while (end > 0 && (static_cast<unsigned char>(name.at(end)) & 0xC0) == 0x80) --end;
  name.truncate(end);
  return name;
}

int integerOf(ipp_attribute_t* attribute) { return attribute == nullptr ? 0 : ippGetInteger(attribute, 0); }

}  // namespace

QCoro::Task<JobHistory::Stage> CupsJobHistory::stage(QString id, QString queue, std::stop_token token) {
  const Record known = co_await record(std::move(id), std::move(queue), token);
  co_return known.stage;
}

QCoro::Task<JobHistory::Record> CupsJobHistory::record(QString id, QString queue, std::stop_token token) {
  const std::optional<int> jobNumber = numberOf(id);
  // A malformed id gets the default record without any request being sent.
  if (!jobNumber) co_return Record{};
  // Named first: GCC 12 mishandles a lambda converted inside an awaited call.
  const std::function<Record()> work = [queue = queue.toUtf8(), jobNumber = *jobNumber, limit = limit_] {
    return query(queue, jobNumber, limit);
  };
  const Record known = co_await BlockingPool::run(work, token);
  co_return known;
}

JobHistory::Record CupsJobHistory::recordOf(ipp_t* response) {
  ipp_attribute_t* state = response == nullptr ? nullptr : ippFindAttribute(response, kJobState, IPP_TAG_ENUM);
  // Every later lookup relies on a response that is there, so this return must stay ahead of them.
  if (state == nullptr) return Record{};
  // Out of band (no value) until the job begins, so not found as an integer.
  ipp_attribute_t* startedAt = ippFindAttribute(response, kTimeAtProcessing, IPP_TAG_INTEGER);
  ipp_attribute_t* message = ippFindAttribute(response, kPrinterStateMessage, IPP_TAG_TEXT);
  const int stateValue = ippGetInteger(state, 0);
  // A start time of 0 counts as not begun. Processing and stopped jobs share the printing stage,
  // and isStopped is what tells them apart.
  return Record{
      .stage = stageOf(stateValue, startedAt != nullptr && ippGetInteger(startedAt, 0) > 0),
      .isStopped = stateValue == IPP_JSTATE_STOPPED,
      .reasons = keywordsOf(response, kJobStateReasons),
      .printerReasons = keywordsOf(response, kPrinterStateReasons),
      .printerMessage = message == nullptr ? QString() : QString::fromUtf8(ippGetString(message, 0, nullptr))};
}

QCoro::Task<JobHistory::Listing> CupsJobHistory::jobsOf(QString queue, std::stop_token token) {
  const std::function<Listing()> work = [queue, limit = limit_] { return list(queue.toUtf8(), limit); };
  const Listing listed = co_await BlockingPool::run(work, token);
  co_return listed;
}

QCoro::Task<bool> CupsJobHistory::release(QString id, QString title, std::stop_token token) {
  // Only the number is used: the job URI names the job without its queue.
  const std::optional<int> jobNumber = numberOf(id);
  if (!jobNumber) co_return false;
  const std::function<bool()> work = [jobNumber = *jobNumber, title = nameOf(title), limit = limit_] {
    return retitle(jobNumber, title, limit);
  };
  const bool released = co_await BlockingPool::run(work, token);
  co_return released;
}

// Each job's attributes follow one another in a job group of their own.
JobHistory::Listing CupsJobHistory::listingOf(ipp_t* response, const QString& queue) {
  // No answer stays distinct from an answer without jobs, which gives an empty list.
  if (response == nullptr) return std::nullopt;
  QList<Listed> jobs;
  // The loop header does not advance, because the inner loop already stops on the first attribute
  // past the job. Where two jobs follow one another, that is the nameless separator between their
  // groups, which the next pass skips.
  for (ipp_attribute_t* attribute = ippFirstAttribute(response); attribute != nullptr;) {
    if (ippGetGroupTag(attribute) != IPP_TAG_JOB) {
      attribute = ippNextAttribute(response);
      continue;
    }
    // Each job is copied into a message of its own because ippFindAttribute searches a whole
    // message and moves its current position. On `response` it would find the first job's values
    // every time and upset the ippNextAttribute walk.
    ipp_t* job = ippNew();
    for (; attribute != nullptr && ippGetGroupTag(attribute) == IPP_TAG_JOB; attribute = ippNextAttribute(response)) {
      ippCopyAttribute(job, attribute, 0);
    }
    ipp_attribute_t* name = ippFindAttribute(job, kJobName, IPP_TAG_NAME);
    // A missing number or creation time becomes 0 here, through integerOf.
    jobs.append(Listed{.id = QString("%1-%2").arg(queue).arg(integerOf(ippFindAttribute(job, kJobId, IPP_TAG_INTEGER))),
                       .title = name == nullptr ? QString() : QString::fromUtf8(ippGetString(name, 0, nullptr)),
                       .createdAt = double(integerOf(ippFindAttribute(job, kTimeAtCreation, IPP_TAG_INTEGER))),
                       .stage = recordOf(job).stage});
    ippDelete(job);
  }
  return jobs;
}

JobHistory::Listing CupsJobHistory::list(const QByteArray& queue, std::chrono::milliseconds limit) {
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
  addPrinterUri(request, queue);
  // Together with the requesting user's name this limits the list to that user's jobs, while "all"
  // below includes finished ones.
  ippAddBoolean(request, IPP_TAG_OPERATION, kMyJobs, 1);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, kWhichJobs, nullptr, kAllJobs);
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, kRequestedAttributes, std::size(kListedAttributes),
                nullptr, kListedAttributes);
  const CupsConnection::Message response = CupsConnection(limit).perform(request);
  return listingOf(response.get(), QString::fromUtf8(queue));
}

bool CupsJobHistory::retitle(int jobNumber, const QByteArray& title, std::chrono::milliseconds limit) {
  ipp_t* request = ippNewRequest(IPP_OP_SET_JOB_ATTRIBUTES);
  char jobUri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, jobUri, sizeof jobUri, kIppScheme, nullptr, kLocalHost, ippPort(), kJobResource,
                   jobNumber);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, kJobUri, nullptr, jobUri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, kRequestingUser, nullptr, cupsUser());
  ippAddString(request, IPP_TAG_JOB, IPP_TAG_NAME, kJobName, nullptr, title.constData());
  // Travels with the new name in one request, so no separate call is needed to let the job go.
  ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, kJobHoldUntil, nullptr, kNoHold);
  // The response's content is not needed: perform returns one only for a successful status,
  // including those where the server ignored or substituted attributes.
  return CupsConnection(limit).perform(request) != nullptr;
}

JobHistory::Record CupsJobHistory::query(const QByteArray& queue, int jobNumber, std::chrono::milliseconds limit) {
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  addPrinterUri(request, queue);
  // The number goes with the printer URI here, whereas retitle puts it into a job URI.
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, kJobId, jobNumber);
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, kRequestedAttributes, std::size(kAskedAttributes), nullptr,
                kAskedAttributes);
  const CupsConnection::Message response = CupsConnection(limit).perform(request);
  return recordOf(response.get());
}

}  // namespace sendora
