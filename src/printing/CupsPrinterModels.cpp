#include "printing/CupsPrinterModels.h"

#include <cups/cups.h>

#include <functional>
#include <iterator>

#include "printing/CupsConnection.h"
#include "support/BlockingPool.h"

namespace sendora {
namespace {

constexpr auto kPrinterName = "printer-name";
constexpr auto kMakeAndModel = "printer-make-and-model";
constexpr auto kRequestingUser = "requesting-user-name";
constexpr auto kRequestedAttributes = "requested-attributes";
constexpr const char* kAskedAttributes[] = {kPrinterName, kMakeAndModel};

// The answer lists one group of attributes per printer, in the order asked.
QHash<QString, QString> modelsOf(ipp_t* response) {
  QHash<QString, QString> models;
  QString name, model;
  const auto keep = [&] {
    if (!name.isEmpty() && !model.isEmpty()) models.insert(name, model);
    name.clear();
    model.clear();
  };
  for (ipp_attribute_t* attribute = ippFirstAttribute(response); attribute != nullptr;
       attribute = ippNextAttribute(response)) {
    const char* attributeName = ippGetName(attribute);
    if (attributeName == nullptr) {
      keep();
    } else if (qstrcmp(attributeName, kPrinterName) == 0) {
      name = QString::fromUtf8(ippGetString(attribute, 0, nullptr));
    } else if (qstrcmp(attributeName, kMakeAndModel) == 0) {
      model = QString::fromUtf8(ippGetString(attribute, 0, nullptr));
    }
  }
  keep();
  return models;
}

}  // namespace

QCoro::Task<QHash<QString, QString>> CupsPrinterModels::read(std::stop_token token) {
  // Named first: GCC 12 mishandles a lambda converted inside an awaited call.
  const std::function<QHash<QString, QString>()> work = [] { return query(); };
  const QHash<QString, QString> models = co_await BlockingPool::run(work, token);
  co_return models;
}

QHash<QString, QString> CupsPrinterModels::query() {
  // Every queue's name and make and model.
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, kRequestingUser, nullptr, cupsUser());
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, kRequestedAttributes, std::size(kAskedAttributes), nullptr,
                kAskedAttributes);
  // The server the command-line tools use, with the time limits of every request.
  const CupsConnection::Message response = CupsConnection().perform(request);
  return response ? modelsOf(response.get()) : QHash<QString, QString>();
}

}  // namespace sendora
