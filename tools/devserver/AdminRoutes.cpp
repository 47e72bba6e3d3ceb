/*
 * Translates admin requests into calls on the shared ServiceState and FaultPlan, and answers in
 * JSON. install wraps each handler in a loopback check, so the handlers themselves do not repeat
 * it. Refusals are thrown as RequestError with a status and a text rather than written to the
 * response. The state and the plan are held by reference and the installed routes capture this
 * object, so all three must outlive the route table's use.
 */
#include "devserver/AdminRoutes.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>

#include "devserver/AgentRoutes.h"
#include "devserver/HttpJson.h"
#include "devserver/RequestError.h"

namespace devserver {
namespace {

constexpr auto kLoopbackOnly = "the admin API answers loopback clients only";
constexpr auto kPrinterRequired = "the query must name a printer";
constexpr auto kBadCopies = "copies must be a whole number";
constexpr auto kUnknownQuery = "the query takes printer, title, copies and device only";
constexpr auto kDefaultTitle = "Document";
constexpr auto kDocumentPart = "document";
constexpr auto kTitlePart = "title";
constexpr auto kNoDocumentPart = "a multipart body must hold a document part";

const QStringList kFaultMembers{"kind", "prefix", "count", "status", "retryAfter", "seconds", "location", "mediaType"};
// enqueueJob refuses any key outside this set, so a new query parameter has to be added here and
// to the text of kUnknownQuery.
const std::set<std::string> kJobQueryKeys{"printer", "title", "copies", "device"};

qint64 copiesOf(const httplib::Request& request) {
  if (!request.has_param("copies")) return 1;
  const std::string text = request.get_param_value("copies");
  qint64 copies = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), copies);
  // from_chars stops at the first character that does not fit, so the end must be compared too:
  // "3x" parses as 3 but stops before the x and is refused. A number too large for qint64 sets the
  // error. Only the form is checked, so "0" and "-2" pass.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) throw RequestError(400, kBadCopies);
  return copies;
}

// The body, or the document part of a multipart body.
std::string documentOf(const httplib::Request& request) {
  // For a multipart request httplib stores the parts apart from the raw body, hence the separate
  // lookup below.
  if (!request.is_multipart_form_data()) return request.body;
  if (!request.has_file(kDocumentPart)) throw RequestError(400, kNoDocumentPart);
  return request.get_file_value(kDocumentPart).content;
}

// A multipart body's title part carries what no request line could; else
// the query names the title, or the default stands.
std::string titleOf(const httplib::Request& request) {
  // Presence decides, not content: an empty title part, or "title=" in the query, gives an empty
  // title instead of the default.
  if (request.has_file(kTitlePart)) return request.get_file_value(kTitlePart).content;
  return request.has_param("title") ? request.get_param_value("title") : std::string(kDefaultTitle);
}

}  // namespace

AdminRoutes::AdminRoutes(ServiceState& state, FaultPlan& faults) : state_(state), faults_(faults) {}

void AdminRoutes::install(RouteTable& routes) {
  const auto bind = [this](void (AdminRoutes::*member)(const httplib::Request&, httplib::Response&)) {
    return [this, member](const httplib::Request& request, httplib::Response& response) {
      // The check runs on each request before the member is called, so a refused client never
      // reaches the state or the faults.
      if (!isLoopback(request.remote_addr)) throw RequestError(403, kLoopbackOnly);
      (this->*member)(request, response);
    };
  };
  routes.get("/admin/state", bind(&AdminRoutes::state));
  // The first group becomes matches[1], the id, and the second matches[2], the verb. Ids match in
  // lowercase hex only.
  routes.post("/admin/links/([0-9a-f]+)/(approve|deny)", bind(&AdminRoutes::decideLink));
  routes.post("/admin/jobs", bind(&AdminRoutes::enqueueJob));
  routes.post("/admin/jobs/([0-9]+)/redeliver", bind(&AdminRoutes::redeliverJob));
  routes.post("/admin/devices/([0-9a-f]+)/revoke", bind(&AdminRoutes::revokeDevice));
  routes.post("/admin/faults", bind(&AdminRoutes::addFault));
  routes.del("/admin/faults", bind(&AdminRoutes::clearFaults));
}

bool AdminRoutes::isLoopback(const std::string& address) {
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, address.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  // A dual-stack socket reports an IPv4 client as ::ffff:127.0.0.1. Bytes 12 to 15 hold the IPv4
  // address in network order, so byte 12 is its first octet and needs no swap.
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

void AdminRoutes::state(const httplib::Request&, httplib::Response& response) {
  QJsonObject snapshot = state_.snapshot();
  snapshot.insert("faults", faults_.pending());
  HttpJson::send(response, snapshot);
}

void AdminRoutes::decideLink(const httplib::Request& request, httplib::Response& response) {
  // The route admits only "approve" or "deny", so whatever is not "approve" here is a denial.
  state_.decideLink(request.matches[1].str(), request.matches[2].str() == "approve");
  HttpJson::send(response, QJsonObject());
}

void AdminRoutes::enqueueJob(const httplib::Request& request, httplib::Response& response) {
  HttpJson::requireBodyWithin(request, kDocumentLimit);
  for (const auto& [key, value] : request.params) {
    if (!kJobQueryKeys.contains(key)) throw RequestError(400, kUnknownQuery);
  }
  const std::string printer = request.get_param_value("printer");
  // A missing parameter reads as an empty string, so this one test covers both no printer and
  // "printer=".
  if (printer.empty()) throw RequestError(400, kPrinterRequired);
  // The helpers may throw, and they run before the state is touched, so a bad request queues
  // nothing. The device stays unset unless the query names one.
  ServiceState::NewJob job{std::nullopt, QString::fromStdString(printer), QString::fromStdString(titleOf(request)),
                           copiesOf(request), documentOf(request)};
  if (request.has_param("device")) job.deviceId = request.get_param_value("device");
  const qint64 jobId = state_.enqueueJob(std::move(job));
  HttpJson::send(response, QJsonObject{{"jobId", jobId}});
}

void AdminRoutes::redeliverJob(const httplib::Request& request, httplib::Response& response) {
  // The route accepts digit strings of any length; pathJobId answers 404 for an id that does not
  // fit.
  state_.redeliverJob(AgentRoutes::pathJobId(request));
  HttpJson::send(response, QJsonObject());
}

void AdminRoutes::revokeDevice(const httplib::Request& request, httplib::Response& response) {
  state_.revokeDevice(request.matches[1].str());
  HttpJson::send(response, QJsonObject());
}

void AdminRoutes::addFault(const httplib::Request& request, httplib::Response& response) {
  // Body and fault are parsed in full before add runs, so a failure in either leaves the plan as
  // it was.
  faults_.add(FaultPlan::fromJson(HttpJson::body(request, kFaultMembers)));
  HttpJson::send(response, QJsonObject());
}

void AdminRoutes::clearFaults(const httplib::Request&, httplib::Response& response) {
  faults_.clear();
  HttpJson::send(response, QJsonObject());
}

}  // namespace devserver
