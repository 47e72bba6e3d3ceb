/*
 * Translates between the service's JSON and the agent's records. Each decode() reads its fields
 * through a JsonReader, and the body builders collect theirs in a JSON object that encoded()
 * writes without extra whitespace. Decoding settles only that the fields are there and of the
 * right kind; what AppVersionInfo says has to pass validate() as well before it is relied on. Job
 * titles, device names and status messages are shortened on the way through.
 */
#include "client/WireMessages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "client/AgentError.h"
#include "client/UrlRules.h"
#include "support/JsonReader.h"
#include "support/SemanticVersion.h"
#include "support/Text.h"

namespace sendora {
namespace {

constexpr auto kLinkId = "linkId";
constexpr auto kLinkUrl = "linkUrl";
constexpr auto kPollToken = "pollToken";
constexpr auto kExpiresIn = "expiresIn";

constexpr auto kState = "state";
constexpr auto kApproved = "approved";
constexpr auto kDeviceId = "deviceId";
constexpr auto kDeviceToken = "deviceToken";

constexpr auto kJobId = "jobId";
constexpr auto kPrinterName = "printerName";
constexpr auto kTitle = "title";
constexpr auto kCopies = "copies";
constexpr auto kDocumentUrl = "documentUrl";

constexpr auto kLatestVersion = "latestVersion";
constexpr auto kMinimumVersion = "minimumVersion";
constexpr auto kDownloadUrl = "downloadUrl";
constexpr auto kReleaseNotes = "releaseNotes";

// A version that does not parse ends in the same error as versions out of order, so whoever calls
// validate() handles one kind of bad answer.
SemanticVersion parsedOrInvalid(const QString& text) {
  const std::optional<SemanticVersion> version = SemanticVersion::parse(text);
  if (!version) throw AgentError::invalidResponse();
  return *version;
}

constexpr auto kDeviceName = "deviceName";
constexpr auto kPlatform = "platform";
constexpr auto kPlatformValue = "mac";
constexpr auto kAppVersion = "appVersion";
constexpr auto kPrinters = "printers";
constexpr auto kMessage = "message";

QByteArray encoded(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

}  // namespace

LinkStart LinkStart::decode(const QByteArray& body) {
  const JsonReader json = JsonReader::fromBytes(body);
  // The values fill the members by position, so this order has to follow the struct's declaration.
  // The id and the token are both strings: swapped, they would still compile.
  return LinkStart{json.string(kLinkId), json.url(kLinkUrl), json.string(kPollToken), json.integer(kExpiresIn)};
}

QByteArray LinkStart::pollBody() const { return encoded(QJsonObject{{kLinkId, linkId}, {kPollToken, pollToken}}); }

LinkPoll LinkPoll::decode(const QByteArray& body) {
  const JsonReader json = JsonReader::fromBytes(body);
  return LinkPoll{json.optionalString(kState), json.optionalBoolean(kApproved), json.optionalString(kDeviceId),
                  json.optionalString(kDeviceToken)};
}

PrintJob PrintJob::decode(const QByteArray& body) {
  const JsonReader json = JsonReader::fromBytes(body);
  // A title is for people, as the other free texts are: shortened here, CUPS,
  // the window and the journal all see the same one, and no title outgrows
  // what a command line takes.
  return PrintJob{json.integer(kJobId), json.string(kPrinterName), text::contractString(json.string(kTitle)),
                  json.integer(kCopies), json.url(kDocumentUrl)};
}

AppVersionInfo AppVersionInfo::decode(const QByteArray& body) {
  const JsonReader json = JsonReader::fromBytes(body);
  return AppVersionInfo{json.string(kLatestVersion), json.string(kMinimumVersion), json.url(kDownloadUrl),
                        json.optionalString(kReleaseNotes)};
}

// Equal versions pass: latest 2.1.0 with minimum 2.1.0 is accepted, latest 2.0.0 with minimum
// 2.1.0 is not. The URL is looked at last, so an answer that is wrong in both respects is reported
// as invalidResponse.
void AppVersionInfo::validate() const {
  const SemanticVersion latest = parsedOrInvalid(latestVersion);
  const SemanticVersion minimum = parsedOrInvalid(minimumVersion);
  if (latest < minimum) throw AgentError::invalidResponse();
  if (!urlrules::isSafe(downloadUrl)) throw AgentError::unsafeURL();
}

namespace requestbody {

QByteArray linkStart(const QString& deviceName, const QString& appVersion) {
  return encoded(QJsonObject{
      {kDeviceName, text::contractString(deviceName)}, {kPlatform, kPlatformValue}, {kAppVersion, appVersion}});
}

// An empty list still yields a body, {"printers":[]}, rather than one without the key.
QByteArray printersUpload(const QList<LocalPrinter>& printers) {
  QJsonArray array;
  for (const LocalPrinter& printer : printers) array.append(printer.toJson());
  return encoded(QJsonObject{{kPrinters, array}});
}

QByteArray jobStatus(JobState state, const std::optional<QString>& message) {
  QJsonObject object{{kState, wireText(state)}};
  // Tests whether a message is set, not whether it has text: an empty one still puts the key in
  // the body.
  if (message) object.insert(kMessage, text::contractString(*message));
  return encoded(object);
}

}  // namespace requestbody

}  // namespace sendora
