/*
 * Turns a job's JSON body into a PrintJob, reading each field through one JsonReader.
 */
#include "client/PrintJob.h"

#include "support/JsonReader.h"

namespace sendora {
namespace {

constexpr auto kJobId = "jobId";
constexpr auto kPrinterName = "printerName";
constexpr auto kTitle = "title";
constexpr auto kCopies = "copies";
constexpr auto kDocumentUrl = "documentUrl";

}  // namespace

PrintJob PrintJob::decode(const QByteArray& body) {
  const JsonReader json = JsonReader::fromBytes(body);
  // Values fill the struct by position, so their order must follow the member declarations.
  return PrintJob{json.integer(kJobId), json.string(kPrinterName), json.string(kTitle), json.integer(kCopies),
                  json.url(kDocumentUrl)};
}

}  // namespace sendora
