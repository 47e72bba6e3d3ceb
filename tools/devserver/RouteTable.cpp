/*
 * Registers each route with its handler wrapped by guarded, and remembers the pattern so that
 * finish can answer 405 for the methods left over. Handlers may therefore refuse a request by
 * throwing. The patterns are a set, so a path registered for both GET and POST is finished once.
 */
#include "devserver/RouteTable.h"

#include "devserver/HttpJson.h"
#include "devserver/RequestError.h"
#include "support/DecodingError.h"

namespace devserver {
namespace {

constexpr auto kMethodNotAllowed = "this path does not take that method";
constexpr auto kInternalError = "internal error";

}  // namespace

RouteTable::RouteTable(httplib::Server& server) : server_(server) {}

void RouteTable::get(const std::string& pattern, Handler handler) {
  patterns_.insert(pattern);
  server_.Get(pattern, guarded(std::move(handler)));
}

void RouteTable::post(const std::string& pattern, Handler handler) {
  patterns_.insert(pattern);
  server_.Post(pattern, guarded(std::move(handler)));
}

void RouteTable::put(const std::string& pattern, Handler handler) {
  patterns_.insert(pattern);
  server_.Put(pattern, guarded(std::move(handler)));
}

void RouteTable::del(const std::string& pattern, Handler handler) {
  patterns_.insert(pattern);
  server_.Delete(pattern, guarded(std::move(handler)));
}

void RouteTable::finish() {
  const Handler refuse = [](const httplib::Request&, httplib::Response& response) {
    HttpJson::sendError(response, 405, kMethodNotAllowed);
  };
  // The refusal is registered even for methods that have a real handler; that one was registered
  // earlier and still wins.
  for (const std::string& pattern : patterns_) {
    server_.Get(pattern, refuse);
    server_.Post(pattern, refuse);
    server_.Put(pattern, refuse);
    server_.Delete(pattern, refuse);
    server_.Patch(pattern, refuse);
  }
}

RouteTable::Handler RouteTable::guarded(Handler handler) {
  return [handler = std::move(handler)](const httplib::Request& request, httplib::Response& response) {
    // RequestError is itself a std::exception, so its clause has to come before the general one,
    // which keeps the exception's text out of the answer.
    try {
      handler(request, response);
    } catch (const RequestError& error) {
      HttpJson::sendError(response, error.status(), error.what());
    } catch (const sendora::DecodingError& error) {
      // Names the member at fault, never its value.
      HttpJson::sendError(response, 400, error.what());
    } catch (const std::exception&) {
      HttpJson::sendError(response, 500, kInternalError);
    }
  };
}

}  // namespace devserver
