#include "printing/CupsDestinations.h"

#include <cups/cups.h>

#include <QByteArray>
#include <QHash>
#include <functional>
#include <iterator>

#include "printing/CupsConnection.h"
#include "support/BlockingPool.h"

namespace sendora {
namespace {

constexpr auto kPrinterName = "printer-name";
constexpr auto kMakeAndModel = "printer-make-and-model";
constexpr auto kInfo = "printer-info";
constexpr auto kDeviceUri = "device-uri";
constexpr auto kQueueUri = "printer-uri-supported";
constexpr auto kAcceptingJobs = "printer-is-accepting-jobs";
constexpr auto kTrue = "true";
constexpr auto kFalse = "false";
constexpr auto kRequestingUser = "requesting-user-name";
constexpr auto kRequestedAttributes = "requested-attributes";
constexpr const char* kAskedAttributes[] = {kPrinterName, kMakeAndModel, kInfo, kDeviceUri, kQueueUri, kAcceptingJobs};

// A destination's attributes by name, each by its first value, written as
// in a destination's options, so that one reading serves both answers.
using Attributes = QHash<QByteArray, QByteArray>;

DestinationRecord recordOf(const Attributes& attributes) {
  const auto text = [&](const char* name) { return QString::fromUtf8(attributes.value(name)); };
  return DestinationRecord{.makeModel = text(kMakeAndModel),
                           .info = text(kInfo),
                           .deviceUri = text(kDeviceUri),
                           .isQueue = attributes.contains(kQueueUri),
                           .isAcceptingJobs = attributes.value(kAcceptingJobs) != kFalse};
}

// The answer lists one group of attributes per printer, in the order asked.
DestinationRecords recordsOf(ipp_t* response) {
  DestinationRecords records;
  Attributes attributes;
  const auto keep = [&] {
    const QByteArray name = attributes.value(kPrinterName);
    if (!name.isEmpty()) records.insert(QString::fromUtf8(name), recordOf(attributes));
    attributes.clear();
  };
  for (ipp_attribute_t* attribute = ippFirstAttribute(response); attribute != nullptr;
       attribute = ippNextAttribute(response)) {
    const char* name = ippGetName(attribute);
    if (name == nullptr) {
      keep();
      continue;
    }
    const bool isBoolean = ippGetValueTag(attribute) == IPP_TAG_BOOLEAN;
    attributes.insert(name, isBoolean ? QByteArray(ippGetBoolean(attribute, 0) ? kTrue : kFalse)
                                      : QByteArray(ippGetString(attribute, 0, nullptr)));
  }
  keep();
  return records;
}

}  // namespace

QCoro::Task<DestinationRecords> CupsDestinations::read(Scope scope, std::stop_token token) {
  // Named first: GCC 12 mishandles a lambda converted inside an awaited call.
  const std::function<DestinationRecords()> work = scope == Scope::queues ? queues : queuesAndNetwork;
  const DestinationRecords records = co_await BlockingPool::run(work, token);
  co_return records;
}

DestinationRecords CupsDestinations::queues() {
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, kRequestingUser, nullptr, cupsUser());
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, kRequestedAttributes, std::size(kAskedAttributes), nullptr,
                kAskedAttributes);
  // The server the command-line tools use, with the time limits of every request.
  const CupsConnection::Message response = CupsConnection().perform(request);
  return response ? recordsOf(response.get()) : DestinationRecords();
}

DestinationRecords CupsDestinations::queuesAndNetwork() {
  const CupsConnection::Destinations destinations = CupsConnection().destinations();
  DestinationRecords records;
  for (int index = 0; index < destinations.get_deleter().count; ++index) {
    const cups_dest_t& destination = destinations[index];
    // An instance (lpoptions' "queue/name") is a set of options, not a destination lpstat lists.
    if (destination.instance != nullptr) continue;
    Attributes attributes;
    for (int option = 0; option < destination.num_options; ++option) {
      attributes.insert(destination.options[option].name, destination.options[option].value);
    }
    records.insert(QString::fromUtf8(destination.name), recordOf(attributes));
  }
  return records;
}

}  // namespace sendora
