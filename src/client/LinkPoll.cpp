/*
 * Decodes a poll answer without judging it: a missing field stays absent instead of failing, so
 * callers must check each member before they use it.
 */
#include "client/LinkPoll.h"

#include "support/JsonReader.h"

namespace sendora {
namespace {

constexpr auto kState = "state";
constexpr auto kApproved = "approved";
constexpr auto kDeviceId = "deviceId";
constexpr auto kDeviceToken = "deviceToken";

}  // namespace

LinkPoll LinkPoll::decode(const QByteArray& body) {
  const JsonReader json = JsonReader::fromBytes(body);
  return LinkPoll{json.optionalString(kState), json.optionalBoolean(kApproved), json.optionalString(kDeviceId),
                  json.optionalString(kDeviceToken)};
}

}  // namespace sendora
