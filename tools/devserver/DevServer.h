#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

#include "devserver/AdminRoutes.h"
#include "devserver/AgentRoutes.h"
#include "devserver/DevServerOptions.h"
#include "devserver/FaultPlan.h"
#include "devserver/PageRoutes.h"
#include "devserver/ServiceState.h"

namespace devserver {

// The development service: binds, serves on its own thread pool until
// stopped, and knows its own origin. With TLS files in the options it serves
// HTTPS instead of plain HTTP.
class DevServer {
 public:
  // Throws std::runtime_error, naming the file, when the certificate or the
  // key cannot be read or used.
  explicit DevServer(DevServerOptions options);
  ~DevServer();

  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  // Binds and starts serving; connections are accepted once this returns.
  // Throws std::runtime_error when the address cannot be bound.
  void start();
  // Wakes held requests, stops accepting and waits for the server thread.
  void stop();
  // "http://host:port", or "https://host:port"
  const std::string& origin() const;

 private:
  void configure();
  httplib::Server::HandlerResponse applyFault(const httplib::Request& request, httplib::Response& response);
  static httplib::Server::HandlerResponse fillEmptyError(const httplib::Request& request, httplib::Response& response);
  static void logRequest(const httplib::Request& request, const httplib::Response& response);

  DevServerOptions options_;
  ServiceState state_;
  FaultPlan faults_;
  std::string origin_;
  AgentRoutes agentRoutes_;
  AdminRoutes adminRoutes_;
  PageRoutes pageRoutes_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
};

}  // namespace devserver
