#pragma once

#include <QJsonObject>
#include <QString>

#include "support/JsonReader.h"

namespace sendora {

// One local CUPS destination as the agent uploads, shows and prints to it.
struct LocalPrinter {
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

}  // namespace sendora
