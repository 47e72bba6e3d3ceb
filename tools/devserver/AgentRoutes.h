#pragma once

#include <QJsonValue>
#include <string>

#include "devserver/DevServerOptions.h"
#include "devserver/FaultPlan.h"
#include "devserver/RouteTable.h"
#include "devserver/ServiceState.h"

namespace devserver {

// The agent API under "/agent/": requests checked strictly against the form
// the agent sends, answers in the form the agent accepts.
class AgentRoutes {
 public:
  // `origin` is read per request; the server fills it in before it serves.
  AgentRoutes(ServiceState& state, FaultPlan& faults, const DevServerOptions& options, const std::string& origin);

  void install(RouteTable& routes);

  // The job id in the path's first match; 404 when it does not fit.
  static qint64 pathJobId(const httplib::Request& request);

 private:
  void startLink(const httplib::Request& request, httplib::Response& response);
  void pollLink(const httplib::Request& request, httplib::Response& response);
  void appVersion(const httplib::Request& request, httplib::Response& response);
  void uploadPrinters(const httplib::Request& request, httplib::Response& response);
  void heartbeat(const httplib::Request& request, httplib::Response& response);
  void nextJob(const httplib::Request& request, httplib::Response& response);
  void document(const httplib::Request& request, httplib::Response& response);
  void status(const httplib::Request& request, httplib::Response& response);

  // The version header every agent request carries; no Authorization header.
  static std::string anonymous(const httplib::Request& request);
  // The version header and a current device token; the device's id.
  std::string authorized(const httplib::Request& request);
  static std::string versionHeader(const httplib::Request& request);
  static QJsonValue checkedPrinter(const QJsonValue& value);
  static void requireShortText(const QString& text, const char* refusal);
  // The origin the agent reached this server at, when that is a loopback
  // name on its port: the agent takes pages only of its own origin, and the
  // demo and the tests reach the same server as localhost and as 127.0.0.1.
  // Any other Host (a name that merely resolves here) gets the server's own.
  std::string originOf(const httplib::Request& request) const;
  std::string documentUrl(const httplib::Request& request, qint64 jobId) const;

  ServiceState& state_;
  FaultPlan& faults_;
  const DevServerOptions& options_;
  const std::string& origin_;
};

}  // namespace devserver
