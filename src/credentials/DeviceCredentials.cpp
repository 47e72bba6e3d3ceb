/*
 * Turns device credentials into compact JSON and back, with both directions sharing the same key
 * constants.
 */
#include "credentials/DeviceCredentials.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "support/JsonReader.h"

namespace sendora {
namespace {

constexpr auto kDeviceId = "deviceId";
constexpr auto kDeviceToken = "deviceToken";
constexpr auto kDeviceName = "deviceName";

}  // namespace

QByteArray DeviceCredentials::toStoredForm() const {
  const QJsonObject object{{kDeviceId, deviceId}, {kDeviceToken, deviceToken}, {kDeviceName, deviceName}};
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

DeviceCredentials DeviceCredentials::fromStoredForm(const QByteArray& bytes) {
  const JsonReader json = JsonReader::fromBytes(bytes);
  // Braces evaluate left to right, so when several members are at fault the error is about the
  // first in this order.
  return DeviceCredentials{json.string(kDeviceId), json.string(kDeviceToken), json.string(kDeviceName)};
}

}  // namespace sendora
