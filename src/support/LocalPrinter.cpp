/*
 * Converts a printer to and from JSON, using one set of member names for both directions so that
 * fromJson can read what toJson writes.
 */
#include "support/LocalPrinter.h"

namespace sendora {
namespace {

constexpr auto kName = "name";
constexpr auto kDisplayName = "displayName";
constexpr auto kIsDefault = "isDefault";
constexpr auto kState = "state";
constexpr auto kMakeModel = "makeModel";
constexpr auto kStateReason = "stateReason";
constexpr auto kConnection = "connection";

}  // namespace

QJsonObject LocalPrinter::toJson() const {
  return QJsonObject{{kName, name},           {kDisplayName, displayName}, {kIsDefault, isDefault},  {kState, state},
                     {kMakeModel, makeModel}, {kStateReason, stateReason}, {kConnection, connection}};
}

LocalPrinter LocalPrinter::fromJson(const JsonReader& json) {
  // The values fill the struct by position, so they must follow the order of its fields; two
  // swapped strings would still compile.
  return LocalPrinter{json.string(kName),      json.string(kDisplayName), json.boolean(kIsDefault), json.string(kState),
                      json.string(kMakeModel), json.string(kStateReason), json.string(kConnection)};
}

}  // namespace sendora
