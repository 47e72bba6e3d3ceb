#pragma once

#include <QJsonObject>
#include <QString>
#include <algorithm>

#include "support/JsonReader.h"

namespace sendora {

// One local CUPS destination as the agent uploads, shows and prints to it.
struct LocalPrinter {
  static constexpr auto kStateIdle = "idle";
  static constexpr auto kStatePrinting = "printing";
  static constexpr auto kStateProblem = "problem";

  QString name;
  QString displayName;
  bool isDefault = false;
  QString state;  // "idle", "printing" or "problem"
  QString makeModel;
  QString stateReason;
  QString connection;  // "usb", "bluetooth", "network" or "other"

  bool operator==(const LocalPrinter&) const = default;

  // The JSON form: all seven members, always written.
  QJsonObject toJson() const;
  // Needs all seven members with their JSON types; throws DecodingError.
  static LocalPrinter fromJson(const JsonReader& json);
};

// The printer called exactly `name` in `printers` (a list of LocalPrinter,
// const or not), or null.
template <typename Printers>
auto findNamed(Printers& printers, const QString& name) -> decltype(&*printers.begin()) {
  const auto found = std::find_if(printers.begin(), printers.end(), [&](const auto& p) { return p.name == name; });
  return found == printers.end() ? nullptr : &*found;
}

}  // namespace sendora
