/*
 * Answers the HTTP requests of a print agent: linking a device, looking up versions, uploading
 * printers, heartbeats, and fetching and reporting on jobs. The handlers check the headers first,
 * then body or query, and hand accepted values to the shared ServiceState. A failed check throws a
 * RequestError with its HTTP status, which ends the handler before the state call that does its
 * work. Linking and version requests go through anonymous(), the others through authorized(),
 * which turns the token into the device id their state calls need. URLs that point back at this
 * server are built on the origin that originOf() picks.
 */
#include "devserver/AgentRoutes.h"

#include <QJsonArray>
#include <QSet>
#include <charconv>

#include "devserver/HttpJson.h"
#include "devserver/RequestError.h"
#include "support/JsonReader.h"

namespace devserver {
namespace {

constexpr auto kVersionHeader = "X-Sendora-App-Version";
constexpr auto kAuthorizationHeader = "Authorization";
constexpr auto kBearerPrefix = "Bearer ";
constexpr auto kPdfMediaType = "application/pdf";
constexpr auto kPlatform = "mac";
// The number also stands in the text of kTooManyPrinters, so the two change together.
constexpr int kMaxPrinters = 20;
constexpr int kPrinterMembers = 7;

constexpr auto kMissingVersion = "the X-Sendora-App-Version header is required";
constexpr auto kUnexpectedAuthorization = "this request takes no Authorization header";
constexpr auto kUnauthorized = "a current device token is required";
constexpr auto kWrongPlatform = "\"platform\" must be \"mac\"";
constexpr auto kVersionMismatch = "\"appVersion\" must equal the X-Sendora-App-Version header";
constexpr auto kBadDeviceName = "\"deviceName\" must be 1 to 200 UTF-16 code units";
constexpr auto kBadMessage = "\"message\" must be at most 200 UTF-16 code units";
constexpr auto kBadState = "\"state\" must be printing, done or failed";
constexpr auto kPrintersNotArray = "\"printers\" must be an array";
constexpr auto kTooManyPrinters = "\"printers\" must hold at most 20 printers";
constexpr auto kBadPrinter = "each printer must have exactly its seven members";
constexpr auto kBadPrinterState = "a printer \"state\" must be idle, printing or problem";
constexpr auto kBadConnection = "a printer \"connection\" must be usb, bluetooth, network or other";
constexpr auto kDuplicatePrinter = "printer names must be unique";
constexpr auto kBadWait = "the only query is wait, a whole number of seconds";
constexpr auto kUnexpectedQuery = "this request takes no query";
constexpr auto kUnknownJob = "no such job";
constexpr auto kNoVersion = "no agent version is configured";
constexpr auto kHostHeader = "Host";
constexpr auto kSchemeEnd = "://";
// IPv6 stands in brackets, as a Host header writes it; originOf() compares each name with the port
// appended.
constexpr const char* kLoopbackNames[] = {"localhost", "127.0.0.1", "[::1]"};

const QStringList kLinkStartMembers{"deviceName", "platform", "appVersion"};
const QStringList kLinkPollMembers{"linkId", "pollToken"};
const QStringList kPrintersMembers{"printers"};
const QStringList kStatusMembers{"state", "message"};
// The longest free text an agent may send, in UTF-16 code units.
constexpr qsizetype kLongestText = 200;
const QSet<QString> kPrinterStates{"idle", "printing", "problem"};
const QSet<QString> kConnections{"usb", "bluetooth", "network", "other"};

void requireNoQuery(const httplib::Request& request) {
  if (!request.params.empty()) throw RequestError(400, kUnexpectedQuery);
}

// The hold asked for in `wait`, zero when there is no query. The whole value must be digits that
// fit an unsigned int: "20" becomes 20000 ms, while "", "-1", "20s" and "4294967296" are refused,
// as is a second parameter, even another `wait`.
std::chrono::milliseconds requestedHold(const httplib::Request& request) {
  if (request.params.empty()) return {};
  if (request.params.size() != 1 || !request.has_param("wait")) throw RequestError(400, kBadWait);
  const std::string text = request.get_param_value("wait");
  unsigned int seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) throw RequestError(400, kBadWait);
  return std::chrono::seconds(seconds);
}

}  // namespace

AgentRoutes::AgentRoutes(ServiceState& state, FaultPlan& faults, const DevServerOptions& options,
                         const std::string& origin)
    : state_(state), faults_(faults), options_(options), origin_(origin) {}

void AgentRoutes::install(RouteTable& routes) {
  // Turns a member function into a handler the table can keep. The member pointer is captured by
  // value because the handler outlives this call; `this` is a plain pointer, so the object must
  // live as long as the routes.
  const auto bind = [this](void (AgentRoutes::*member)(const httplib::Request&, httplib::Response&)) {
    return [this, member](const httplib::Request& request, httplib::Response& response) {
      (this->*member)(request, response);
    };
  };
  routes.post("/agent/link/start", bind(&AgentRoutes::startLink));
  routes.post("/agent/link/poll", bind(&AgentRoutes::pollLink));
  routes.get("/agent/app-version", bind(&AgentRoutes::appVersion));
  routes.put("/agent/printers", bind(&AgentRoutes::uploadPrinters));
  routes.post("/agent/heartbeat", bind(&AgentRoutes::heartbeat));
  routes.get("/agent/jobs/next", bind(&AgentRoutes::nextJob));
  routes.get(R"(/agent/jobs/(\d+)/document)", bind(&AgentRoutes::document));
  routes.post(R"(/agent/jobs/(\d+)/status)", bind(&AgentRoutes::status));
}

void AgentRoutes::startLink(const httplib::Request& request, httplib::Response& response) {
  // Kept to compare with the body: header and "appVersion" must be the same text, so "1.2" and
  // "1.2.0" do not agree.
  const std::string version = anonymous(request);
  const sendora::JsonReader reader(HttpJson::body(request, kLinkStartMembers));
  const QString deviceName = reader.string("deviceName");
  if (deviceName.isEmpty()) throw RequestError(400, kBadDeviceName);
  requireShortText(deviceName, kBadDeviceName);
  if (reader.string("platform") != kPlatform) throw RequestError(400, kWrongPlatform);
  if (reader.string("appVersion").toStdString() != version) throw RequestError(400, kVersionMismatch);

  const ServiceState::NewLink link = state_.startLink(deviceName);
  HttpJson::send(response, QJsonObject{{"linkId", QString::fromStdString(link.linkId)},
                                       {"linkUrl", QString::fromStdString(originOf(request) + "/link/" + link.linkId)},
                                       {"pollToken", QString::fromStdString(link.pollToken)},
                                       {"expiresIn", link.expiresIn}});
}

void AgentRoutes::pollLink(const httplib::Request& request, httplib::Response& response) {
  anonymous(request);
  const sendora::JsonReader reader(HttpJson::body(request, kLinkPollMembers));
  const ServiceState::PollAnswer answer =
      state_.pollLink(reader.string("linkId").toStdString(), reader.string("pollToken").toStdString());
  QJsonObject body{{"state", answer.state}};
  // Approval is sent together with a token; without one the agent gets the state alone. The id is
  // read without a check of its own, so ServiceState must set it whenever it sets the token.
  if (answer.deviceToken) {
    body.insert("approved", true);
    body.insert("deviceId", QString::fromStdString(*answer.deviceId));
    body.insert("deviceToken", QString::fromStdString(*answer.deviceToken));
  }
  HttpJson::send(response, body);
}

void AgentRoutes::appVersion(const httplib::Request& request, httplib::Response& response) {
  anonymous(request);
  HttpJson::requireNoBody(request);
  requireNoQuery(request);
  // Looked at after the request checks, so a malformed request is refused as such even when no
  // version is configured.
  if (!options_.appVersion) throw RequestError(404, kNoVersion);
  const AppVersionAnswer& answer = *options_.appVersion;
  QJsonObject body{{"latestVersion", QString::fromStdString(answer.latestVersion)},
                   {"minimumVersion", QString::fromStdString(answer.minimumVersion)},
                   {"downloadUrl", QString::fromStdString(answer.downloadUrl)}};
  if (answer.releaseNotes) body.insert("releaseNotes", QString::fromStdString(*answer.releaseNotes));
  HttpJson::send(response, body);
}

void AgentRoutes::uploadPrinters(const httplib::Request& request, httplib::Response& response) {
  const std::string deviceId = authorized(request);
  const QJsonObject body = HttpJson::body(request, kPrintersMembers);
  if (!body.value("printers").isArray()) throw RequestError(400, kPrintersNotArray);
  const QJsonArray printers = body.value("printers").toArray();
  if (printers.size() > kMaxPrinters) throw RequestError(400, kTooManyPrinters);
  QSet<QString> names;
  QJsonArray checked;
  for (const QJsonValue& printer : printers) {
    checked.append(checkedPrinter(printer));
    names.insert(printer.toObject().value("name").toString());
  }
  // A repeated name enters the set once: names A, B, A leave two entries for three printers, and
  // the upload is refused before anything is stored. An empty list passes, 0 against 0.
  if (names.size() != printers.size()) throw RequestError(400, kDuplicatePrinter);
  state_.storePrinters(deviceId, checked);
  HttpJson::send(response, QJsonObject());
}

void AgentRoutes::heartbeat(const httplib::Request& request, httplib::Response& response) {
  const std::string deviceId = authorized(request);
  HttpJson::requireNoBody(request);
  requireNoQuery(request);
  state_.recordHeartbeat(deviceId);
  HttpJson::send(response, QJsonObject());
}

void AgentRoutes::nextJob(const httplib::Request& request, httplib::Response& response) {
  const std::string deviceId = authorized(request);
  HttpJson::requireNoBody(request);
  // The query is parsed before the call is made, so a bad `wait` is refused before a job is taken.
  // The call may hold this thread for the length of the wait.
  const auto job = state_.takeNextJob(deviceId, requestedHold(request));
  if (!job) {
    response.status = 204;
    return;
  }
  HttpJson::send(response, QJsonObject{{"jobId", job->jobId},
                                       {"printerName", job->printerName},
                                       {"title", job->title},
                                       {"copies", job->copies},
                                       {"documentUrl", QString::fromStdString(documentUrl(request, job->jobId))}});
}

void AgentRoutes::document(const httplib::Request& request, httplib::Response& response) {
  const std::string deviceId = authorized(request);
  HttpJson::requireNoBody(request);
  requireNoQuery(request);
  const auto bytes = state_.document(pathJobId(request), deviceId);
  // Taken last, so a request refused for its token or job does not use up the fault.
  // DevServer::applyFault does nothing for this kind, which leaves the changed media type to this
  // handler; the document's bytes go out unchanged.
  const auto fault = faults_.take(request.path, FaultPlan::Kind::mediaType);
  response.set_content(*bytes, fault ? fault->mediaType : kPdfMediaType);
}

void AgentRoutes::status(const httplib::Request& request, httplib::Response& response) {
  const std::string deviceId = authorized(request);
  requireNoQuery(request);
  const QJsonObject body = HttpJson::body(request, kStatusMembers);
  const sendora::JsonReader reader(body);
  const auto state = reportedStateFrom(reader.string("state"));
  if (!state) throw RequestError(400, kBadState);
  // The agent leaves the member out when it has no message; null is not that.
  std::optional<QString> message;
  // A missing member leaves `message` without a value, while "" is passed on as an empty text, so
  // recordStatus() can tell the two apart.
  if (body.contains("message")) {
    message = reader.string("message");
    requireShortText(*message, kBadMessage);
  }
  state_.recordStatus(pathJobId(request), deviceId, *state, message);
  HttpJson::send(response, QJsonObject());
}

std::string AgentRoutes::anonymous(const httplib::Request& request) {
  std::string version = versionHeader(request);
  if (request.has_header(kAuthorizationHeader)) throw RequestError(400, kUnexpectedAuthorization);
  return version;
}

std::string AgentRoutes::authorized(const httplib::Request& request) {
  // Called for its check alone. It comes first, so a request lacking both the version and the
  // token gets 400, not 401.
  versionHeader(request);
  const std::string header = request.get_header_value(kAuthorizationHeader);
  const std::string_view prefix = kBearerPrefix;
  // Takes exactly one header, the prefix with its capital and its space, and at least one
  // character after it. "Bearer abc" gives the token "abc" from position 7; the prefix alone is
  // refused.
  if (request.get_header_value_count(kAuthorizationHeader) != 1 || !header.starts_with(prefix) ||
      header.size() == prefix.size()) {
    throw RequestError(401, kUnauthorized);
  }
  return state_.deviceForToken(header.substr(prefix.size()));
}

std::string AgentRoutes::versionHeader(const httplib::Request& request) {
  const std::string version = request.get_header_value(kVersionHeader);
  // get_header_value() returns one value even when the header is repeated, so the count is checked
  // too.
  if (version.empty() || request.get_header_value_count(kVersionHeader) != 1) throw RequestError(400, kMissingVersion);
  return version;
}

QJsonValue AgentRoutes::checkedPrinter(const QJsonValue& value) {
  const sendora::JsonReader reader = sendora::JsonReader::element(value);
  for (const char* key : {"name", "displayName", "makeModel", "stateReason"}) reader.string(key);
  reader.boolean("isDefault");
  if (!kPrinterStates.contains(reader.string("state"))) throw RequestError(400, kBadPrinterState);
  if (!kConnections.contains(reader.string("connection"))) throw RequestError(400, kBadConnection);
  // An eighth member, which the reads above would not notice, makes the size 8 and is refused.
  if (value.toObject().size() != kPrinterMembers) throw RequestError(400, kBadPrinter);
  return value;
}

void AgentRoutes::requireShortText(const QString& text, const char* refusal) {
  // QString::size() counts UTF-16 code units, so a character outside the basic plane counts twice:
  // 100 such emoji fill the limit of 200, and one more is refused.
  if (text.size() > kLongestText) throw RequestError(400, refusal);
}

qint64 AgentRoutes::pathJobId(const httplib::Request& request) {
  const std::string digits = request.matches[1].str();
  qint64 jobId = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), jobId);
  // The agent routes let only digits through, so what fails here is size: 9223372036854775808 is
  // one past the largest qint64 and is answered as no such job.
  if (error != std::errc() || end != digits.data() + digits.size()) throw RequestError(404, kUnknownJob);
  return jobId;
}

std::string AgentRoutes::originOf(const httplib::Request& request) const {
  const std::string host = request.get_header_value(kHostHeader);
  // Cut at the last colon, since the scheme and an IPv6 host hold colons too. The result keeps its
  // colon, as in ":3873".
  const std::string port = origin_.substr(origin_.rfind(':'));
  // "http://" or "https://", as the server serves.
  const std::string scheme = origin_.substr(0, origin_.find(kSchemeEnd) + std::string_view(kSchemeEnd).size());
  for (const char* name : kLoopbackNames) {
    if (host == name + port) return scheme + host;
  }
  return origin_;
}

// The path must stay in step with the document route in install(); job 42 gives
// "/agent/jobs/42/document".
std::string AgentRoutes::documentUrl(const httplib::Request& request, qint64 jobId) const {
  return originOf(request) + "/agent/jobs/" + std::to_string(jobId) + "/document";
}

}  // namespace devserver
