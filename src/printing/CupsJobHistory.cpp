#include "printing/CupsJobHistory.h"

#include <cups/cups.h>

#include <functional>
#include <memory>

#include "support/BlockingPool.h"

namespace sendora {
namespace {

constexpr auto kIppScheme = "ipp";
constexpr auto kLocalHost = "localhost";
constexpr auto kPrinterResource = "/printers/%s";
constexpr auto kPrinterUri = "printer-uri";
constexpr auto kJobId = "job-id";
constexpr auto kRequestingUser = "requesting-user-name";
constexpr auto kRequestedAttributes = "requested-attributes";
constexpr auto kJobState = "job-state";
constexpr auto kRootResource = "/";

struct IppDeleter {
  void operator()(ipp_t* message) const { ippDelete(message); }
};
using IppMessage = std::unique_ptr<ipp_t, IppDeleter>;

JobHistory::Ending endingOf(int state) {
  switch (state) {
    case IPP_JSTATE_COMPLETED:
      return JobHistory::Ending::printed;
    case IPP_JSTATE_CANCELED:
      return JobHistory::Ending::cancelled;
    case IPP_JSTATE_ABORTED:
      return JobHistory::Ending::aborted;
    default:
      return JobHistory::Ending::unknown;
  }
}

}  // namespace

QCoro::Task<JobHistory::Ending> CupsJobHistory::ending(QString id, QString queue, std::stop_token token) {
  bool isNumber = false;
  const int jobNumber = id.sliced(id.lastIndexOf(u'-') + 1).toInt(&isNumber);
  if (!isNumber) co_return Ending::unknown;
  // Named first: GCC 12 mishandles a lambda converted inside an awaited call.
  const std::function<Ending()> work = [queue = queue.toUtf8(), jobNumber] { return query(queue, jobNumber); };
  const Ending ending = co_await BlockingPool::run(work, token);
  co_return ending;
}

JobHistory::Ending CupsJobHistory::query(const QByteArray& queue, int jobNumber) {
  char printerUri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, printerUri, sizeof printerUri, kIppScheme, nullptr, kLocalHost, ippPort(),
                   kPrinterResource, queue.constData());
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, kPrinterUri, nullptr, printerUri);
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, kJobId, jobNumber);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, kRequestingUser, nullptr, cupsUser());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, kRequestedAttributes, nullptr, kJobState);
  // cupsDoRequest takes the request and frees it.
  const IppMessage response(cupsDoRequest(CUPS_HTTP_DEFAULT, request, kRootResource));
  if (!response || ippGetStatusCode(response.get()) > IPP_STATUS_OK_CONFLICTING) return Ending::unknown;
  ipp_attribute_t* state = ippFindAttribute(response.get(), kJobState, IPP_TAG_ENUM);
  return state == nullptr ? Ending::unknown : endingOf(ippGetInteger(state, 0));
}

}  // namespace sendora
