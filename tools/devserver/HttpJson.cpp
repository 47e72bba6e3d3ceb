/*
 * Checks and parses request bodies and writes JSON answers. body runs its checks in a fixed order:
 * the declared type, the size, the parse, then the member names, so an oversized body is never
 * parsed. A failed check throws RequestError, so a caller that gets an object back can rely on its
 * form but still has to check which members are present and what types they have.
 */
#include "devserver/HttpJson.h"

#include <QJsonDocument>
#include <algorithm>

#include "devserver/RequestError.h"

namespace devserver {
namespace {

constexpr auto kJsonMediaType = "application/json";
constexpr auto kNotJson = "the body must be sent as application/json";
constexpr auto kUnexpectedBody = "this request takes no body";
constexpr auto kTooLarge = "the body is too large";
constexpr auto kNotObject = "the body must be one JSON object";
constexpr auto kUnknownMember = "the body holds a member this request does not take";

}  // namespace

void HttpJson::send(httplib::Response& response, const QJsonObject& body, int status) {
  response.status = status;
  response.set_content(QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(), kJsonMediaType);
}

void HttpJson::sendError(httplib::Response& response, int status, const std::string& message) {
  send(response, QJsonObject{{"error", QString::fromStdString(message)}}, status);
}

QJsonObject HttpJson::body(const httplib::Request& request, const QStringList& members, std::size_t limit) {
  if (mediaType(request) != kJsonMediaType) throw RequestError(400, kNotJson);
  requireBodyWithin(request, limit);
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(request.body), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) throw RequestError(400, kNotObject);
  const QJsonObject object = document.object();
  const QStringList keys = object.keys();
  // Extra members are refused, missing ones are not: an empty object passes.
  const auto unknown = [&](const QString& key) { return !members.contains(key); };
  if (std::any_of(keys.begin(), keys.end(), unknown)) throw RequestError(400, kUnknownMember);
  return object;
}

void HttpJson::requireNoBody(const httplib::Request& request) {
  if (!request.body.empty()) throw RequestError(400, kUnexpectedBody);
}

void HttpJson::requireBodyWithin(const httplib::Request& request, std::size_t limit) {
  // The limit is inclusive: a body of exactly that many bytes passes.
  if (request.body.size() > limit) throw RequestError(413, kTooLarge);
}

// A value such as " Application/JSON ; charset=utf-8" comes out as "application/json"; with no
// such header the result is empty, which body refuses.
std::string HttpJson::mediaType(const httplib::Request& request) {
  std::string value = request.get_header_value("Content-Type");
  value = value.substr(0, value.find(';'));
  const auto notSpace = [](unsigned char c) { return c != ' ' && c != '\t'; };
  value.erase(value.begin(), std::find_if(value.begin(), value.end(), notSpace));
  // base() of the reverse iterator points just past the last character to keep.
  value.erase(std::find_if(value.rbegin(), value.rend(), notSpace).base(), value.end());
  // tolower is undefined for most negative values, hence the unsigned parameter.
  std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return std::tolower(c); });
  return value;
}

}  // namespace devserver
