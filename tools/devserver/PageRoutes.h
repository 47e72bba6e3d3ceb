#pragma once

#include <QString>

#include "devserver/RouteTable.h"
#include "devserver/ServiceState.h"

namespace devserver {

// The pages a person opens in the browser: link approval, the device list
// ("/setup") and "/support". Every text that came from a request is
// HTML-escaped.
class PageRoutes {
 public:
  explicit PageRoutes(ServiceState& state);

  void install(RouteTable& routes);

  static QString escaped(const QString& text);

 private:
  void linkPage(const httplib::Request& request, httplib::Response& response);
  void decideLink(const httplib::Request& request, httplib::Response& response);
  void setupPage(const httplib::Request& request, httplib::Response& response);
  void removeDevice(const httplib::Request& request, httplib::Response& response);
  void supportPage(const httplib::Request& request, httplib::Response& response);

  static void sendPage(httplib::Response& response, const QString& title, const QString& body);
  static void seeOther(httplib::Response& response, const std::string& path);

  ServiceState& state_;
};

}  // namespace devserver
