#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace devserver {

// Injected misbehaviour: each fault answers the next `count` requests whose
// path starts with its prefix. Added and listed through the admin API.
class FaultPlan {
 public:
  // reset ends the connection without an answer; malformedJson answers 200
  // with a body that is not JSON.
  enum class Kind { status, delay, redirect, mediaType, reset, malformedJson };

  struct Fault {
    Kind kind;
    std::string prefix;
    int count;
    int status;
    // Sent verbatim, so that odd values reach the client as they are.
    std::optional<std::string> retryAfter;
    std::chrono::milliseconds delay;
    std::string location;
    std::string mediaType;
  };

  // Reads one fault from its admin JSON form; DecodingError or RequestError
  // for a malformed one.
  static Fault fromJson(const QJsonObject& object);

  void add(Fault fault);
  void clear();
  QJsonArray pending();

  // Takes one use of the first fault of `kind` that matches the path.
  std::optional<Fault> take(const std::string& path, Kind kind);
  // Takes one use of the first fault that matches and is not a media type.
  std::optional<Fault> takeForRequest(const std::string& path);

 private:
  std::optional<Fault> takeFirst(const std::string& path, bool (*accepts)(Kind, Kind), Kind kind);
  static QString kindText(Kind kind);

  std::mutex mutex_;
  std::vector<Fault> faults_;
};

}  // namespace devserver
