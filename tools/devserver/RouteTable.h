#pragma once

#include <httplib.h>

#include <functional>
#include <set>
#include <string>

namespace devserver {

// Registers handlers on the server so that every refusal becomes a short
// JSON error (RequestError with its status, a body that breaks the rules
// with 400, anything else with 500) and a known path asked with another
// method gets 405.
class RouteTable {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit RouteTable(httplib::Server& server);

  void get(const std::string& pattern, Handler handler);
  void post(const std::string& pattern, Handler handler);
  void put(const std::string& pattern, Handler handler);
  void del(const std::string& pattern, Handler handler);
  // Call once after every route: registers the 405 answers, which must come
  // after the real handlers because the server takes the first match.
  void finish();

  static Handler guarded(Handler handler);

 private:
  httplib::Server& server_;
  std::set<std::string> patterns_;
};

}  // namespace devserver
