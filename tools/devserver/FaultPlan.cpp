/*
 * Turns admin JSON into validated faults and hands them out, one use at a time, to requests whose
 * path matches. fromJson finishes its checks before it returns a fault, so a refused one never
 * reaches the list that add fills. take and takeForRequest both go through takeFirst, which
 * searches in the order of adding and uses up one count. That list is shared between threads, so
 * add, clear, pending and takeFirst hold the mutex while they work on it.
 */
#include "devserver/FaultPlan.h"

#include <cmath>

#include "devserver/RequestError.h"
#include "support/JsonReader.h"

namespace devserver {
namespace {

constexpr auto kUnknownKind = "\"kind\" must be status, delay, redirect, mediaType, reset or malformedJson";
constexpr auto kBadCount = "\"count\" must be 1 or more";
constexpr auto kBadStatus = "\"status\" must be an HTTP status from 200 to 599";
constexpr auto kBadRedirectStatus = "\"status\" of a redirect must be from 300 to 399";
constexpr auto kBadDelay = "\"seconds\" must be from 0 to 120";
constexpr auto kBadPrefix = "\"prefix\" must start with \"/\"";
constexpr auto kBadHeaderValue = "header values must not hold line breaks";
constexpr double kLongestDelaySeconds = 120;
constexpr int kDefaultRedirectStatus = 302;

bool holdsLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

// CR and LF end a header line in HTTP, so a value holding either could not be sent as one header;
// it is refused when the fault is read, not when it is used.
std::string headerValue(const sendora::JsonReader& reader, const QString& key) {
  const std::string value = reader.string(key).toStdString();
  if (holdsLineBreak(value)) throw RequestError(400, kBadHeaderValue);
  return value;
}

bool sameKind(FaultPlan::Kind wanted, FaultPlan::Kind kind) { return kind == wanted; }

// The first parameter is there only to fit the signature takeFirst expects. Media type faults are
// passed over here and stay in the list until take asks for that kind.
bool requestKind(FaultPlan::Kind, FaultPlan::Kind kind) { return kind != FaultPlan::Kind::mediaType; }

}  // namespace

FaultPlan::Fault FaultPlan::fromJson(const QJsonObject& object) {
  const sendora::JsonReader reader(object);
  // Starts as a status fault with one use; the branches below overwrite what their kind needs, and
  // members that belong to other kinds are not read.
  Fault fault{Kind::status, reader.string("prefix").toStdString(), 1, 0, std::nullopt, {}, {}, {}};
  if (fault.prefix.empty() || fault.prefix.front() != '/') throw RequestError(400, kBadPrefix);
  if (object.contains("count")) {
    const qint64 count = reader.integer("count");
    // Checked as a 64-bit value, so that the narrowing to int below cannot change the number.
    if (count < 1 || count > 1'000'000) throw RequestError(400, kBadCount);
    fault.count = static_cast<int>(count);
  }
  const QString kind = reader.string("kind");
  if (kind == kindText(Kind::status)) {
    fault.status = static_cast<int>(reader.integer("status"));
    // Informational answers are no final answer to give a request.
    if (fault.status < 200 || fault.status > 599) throw RequestError(400, kBadStatus);
    if (object.contains("retryAfter")) fault.retryAfter = headerValue(reader, "retryAfter");
  } else if (kind == kindText(Kind::delay)) {
    fault.kind = Kind::delay;
    const double seconds = reader.number("seconds");
    // Written as a negated range so that NaN, which fails both comparisons, would be refused too.
    if (!(seconds >= 0 && seconds <= kLongestDelaySeconds)) throw RequestError(400, kBadDelay);
    // Rounded to whole milliseconds: 0.25 becomes 250 ms, 0.0004 becomes 0.
    fault.delay = std::chrono::milliseconds(std::llround(seconds * 1000));
  } else if (kind == kindText(Kind::redirect)) {
    fault.kind = Kind::redirect;
    fault.location = headerValue(reader, "location");
    fault.status = object.contains("status") ? static_cast<int>(reader.integer("status")) : kDefaultRedirectStatus;
    if (fault.status < 300 || fault.status > 399) throw RequestError(400, kBadRedirectStatus);
  } else if (kind == kindText(Kind::mediaType)) {
    fault.kind = Kind::mediaType;
    fault.mediaType = headerValue(reader, "mediaType");
  } else if (kind == kindText(Kind::reset)) {
    fault.kind = Kind::reset;
  } else if (kind == kindText(Kind::malformedJson)) {
    fault.kind = Kind::malformedJson;
  } else {
    throw RequestError(400, kUnknownKind);
  }
  return fault;
}

void FaultPlan::add(Fault fault) {
  const std::scoped_lock lock(mutex_);
  faults_.push_back(std::move(fault));
}

void FaultPlan::clear() {
  const std::scoped_lock lock(mutex_);
  faults_.clear();
}

QJsonArray FaultPlan::pending() {
  const std::scoped_lock lock(mutex_);
  QJsonArray list;
  for (const Fault& fault : faults_) {
    list.append(QJsonObject{
        {"kind", kindText(fault.kind)}, {"prefix", QString::fromStdString(fault.prefix)}, {"count", fault.count}});
  }
  return list;
}

std::optional<FaultPlan::Fault> FaultPlan::take(const std::string& path, Kind kind) {
  return takeFirst(path, sameKind, kind);
}

std::optional<FaultPlan::Fault> FaultPlan::takeForRequest(const std::string& path) {
  return takeFirst(path, requestKind, Kind::status);
}

// The prefix is compared as plain text, so "/a" matches "/ab" as well as "/a/b". With a count of
// 2, the first match returns a copy and leaves 1; the second brings it to 0 and erases the fault,
// so a later fault for the same path gets its turn.
std::optional<FaultPlan::Fault> FaultPlan::takeFirst(const std::string& path, bool (*accepts)(Kind, Kind), Kind kind) {
  const std::scoped_lock lock(mutex_);
  for (auto fault = faults_.begin(); fault != faults_.end(); ++fault) {
    if (!accepts(kind, fault->kind) || !path.starts_with(fault->prefix)) continue;
    // Copied before the count drops, because erase destroys the element.
    Fault taken = *fault;
    if (--fault->count == 0) faults_.erase(fault);
    return taken;
  }
  return std::nullopt;
}

QString FaultPlan::kindText(Kind kind) {
  switch (kind) {
    case Kind::status:
      return QStringLiteral("status");
    case Kind::delay:
      return QStringLiteral("delay");
    case Kind::redirect:
      return QStringLiteral("redirect");
    case Kind::mediaType:
      return QStringLiteral("mediaType");
    case Kind::reset:
      return QStringLiteral("reset");
    case Kind::malformedJson:
      return QStringLiteral("malformedJson");
  }
  return {};
}

}  // namespace devserver
