/*
 * Builds JSON request bodies as compact UTF-8 bytes. Each builder fills a QJsonObject and hands it
 * to encoded; the device name and the message pass through text::contractString first, while the
 * app version goes in as given.
 */
#include "client/RequestBody.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "support/Text.h"

namespace sendora::requestbody {
namespace {

constexpr auto kDeviceName = "deviceName";
constexpr auto kPlatform = "platform";
constexpr auto kPlatformValue = "mac";
constexpr auto kAppVersion = "appVersion";
constexpr auto kPrinters = "printers";
constexpr auto kState = "state";
constexpr auto kMessage = "message";

QByteArray encoded(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

}  // namespace

QByteArray linkStart(const QString& deviceName, const QString& appVersion) {
  return encoded(QJsonObject{
      {kDeviceName, text::contractString(deviceName)}, {kPlatform, kPlatformValue}, {kAppVersion, appVersion}});
}

QByteArray printersUpload(const QList<LocalPrinter>& printers) {
  QJsonArray array;
  // An empty list still yields the key, with an empty array: {"printers":[]}.
  for (const LocalPrinter& printer : printers) array.append(printer.toJson());
  return encoded(QJsonObject{{kPrinters, array}});
}

QByteArray jobStatus(JobState state, const std::optional<QString>& message) {
  QJsonObject object{{kState, wireText(state)}};
  // Only nullopt drops the key; a message that is present but empty is still inserted.
  if (message) object.insert(kMessage, text::contractString(*message));
  return encoded(object);
}

}  // namespace sendora::requestbody
