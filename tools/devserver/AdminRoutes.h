#pragma once

#include <string>

#include "devserver/FaultPlan.h"
#include "devserver/RouteTable.h"
#include "devserver/ServiceState.h"

namespace devserver {

// The JSON admin API under "/admin/" for people and tests: the whole state,
// link decisions, job upload, revocation and fault injection. It answers
// loopback clients only.
class AdminRoutes {
 public:
  static constexpr std::size_t kDocumentLimit = 16 * 1024 * 1024;

  AdminRoutes(ServiceState& state, FaultPlan& faults);

  void install(RouteTable& routes);

  static bool isLoopback(const std::string& address);

 private:
  void state(const httplib::Request& request, httplib::Response& response);
  void decideLink(const httplib::Request& request, httplib::Response& response);
  void enqueueJob(const httplib::Request& request, httplib::Response& response);
  void redeliverJob(const httplib::Request& request, httplib::Response& response);
  void revokeDevice(const httplib::Request& request, httplib::Response& response);
  void addFault(const httplib::Request& request, httplib::Response& response);
  void clearFaults(const httplib::Request& request, httplib::Response& response);

  ServiceState& state_;
  FaultPlan& faults_;
};

}  // namespace devserver
