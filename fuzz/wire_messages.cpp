// The service's answers: the first byte picks the record, the rest is the body.
#include <QJsonDocument>
#include <QJsonObject>

#include "FuzzInput.h"
#include "client/AgentError.h"
#include "client/UrlRules.h"
#include "client/WireMessages.h"
#include "support/DecodingError.h"
#include "support/SemanticVersion.h"

namespace {

using namespace sendora;
using fuzz::require;

void decodeLinkStart(const QByteArray& body) {
  const LinkStart start = LinkStart::decode(body);
  // The body is parsed back instead of compared as bytes, so key order and escaping do not matter.
  // A missing key reads as an empty string and would pass only if the field itself is empty.
  const QJsonObject poll = QJsonDocument::fromJson(start.pollBody()).object();
  require(poll.value("linkId").toString() == start.linkId && poll.value("pollToken").toString() == start.pollToken,
          "the poll body carries the link it polls");
}

void decodePrintJob(const QByteArray& body) {
  require(PrintJob::decode(body).documentUrl.isValid(), "a job's document URL is valid");
}

// Only versions that parse, in order, and a safe download pass.
void validateAppVersionInfo(const QByteArray& body) {
  // Decoding stays outside the try: a DecodingError goes on to the entry point's handler, and only
  // a refusal by validate() ends here.
  const AppVersionInfo info = AppVersionInfo::decode(body);
  try {
    info.validate();
  } catch (const AgentError&) {
    return;
  }
  const std::optional<SemanticVersion> latest = SemanticVersion::parse(info.latestVersion);
  const std::optional<SemanticVersion> minimum = SemanticVersion::parse(info.minimumVersion);
  // The two presence tests come first because the comparison dereferences both. Equal versions are
  // in order, so 2.0.0 for both passes.
  require(latest && minimum && !(*latest < *minimum), "valid versions parse and are in order");
  require(urlrules::isSafe(info.downloadUrl), "a valid download URL is safe");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The empty input has already returned, so size - 1 cannot wrap around. A single byte gives an
  // empty body.
  const QByteArray body = fuzz::bytes(data + 1, size - 1);
  try {
    // The remainder maps each first byte to a record: 6 gives 2, a print job.
    switch (data[0] % 4) {
      case 0:
        decodeLinkStart(body);
        break;
      case 1:
        // The result is dropped because the check is only that decoding returns or throws
        // DecodingError; another exception type would leave this function uncaught.
        LinkPoll::decode(body);
        break;
      case 2:
        decodePrintJob(body);
        break;
      default:
        validateAppVersionInfo(body);
        break;
    }
  } catch (const DecodingError&) {
  }
  return 0;
}
