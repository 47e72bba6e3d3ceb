#pragma once

#include <httplib.h>

#include <QJsonObject>
#include <QStringList>
#include <string>

namespace devserver {

// Reading and writing the JSON bodies of requests and responses.
class HttpJson {
 public:
  static constexpr std::size_t kAgentBodyLimit = 1024 * 1024;

  static void send(httplib::Response& response, const QJsonObject& body, int status = 200);
  // {"error": message}
  static void sendError(httplib::Response& response, int status, const std::string& message);

  // The body must be declared JSON, be at most `limit` bytes, be one object
  // and hold no member outside `members`. Member types are the reader's.
  static QJsonObject body(const httplib::Request& request, const QStringList& members,
                          std::size_t limit = kAgentBodyLimit);
  static void requireNoBody(const httplib::Request& request);
  static void requireBodyWithin(const httplib::Request& request, std::size_t limit);
  // The Content-Type without parameters, lower-cased.
  static std::string mediaType(const httplib::Request& request);
};

}  // namespace devserver
