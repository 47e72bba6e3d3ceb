#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <exception>
#include <optional>
#include <stop_token>

#include "client/WireMessages.h"

namespace sendora {

class AgentLoop;

// One attempt to link the computer: the link request, the approval page,
// the polls until the user approves it in the browser or the link ends, and
// storing the credentials the service hands out. The agent starts one per
// attempt and awaits it; the attempt works on the agent's fields on the
// main thread, like the agent's own loops.
//
// An attempt overtaken by a shutdown or an unlink finds another generation
// on the agent and leaves the fields alone: they were reset for it, and may
// by now belong to a newer attempt.
class DeviceLink {
 public:
  DeviceLink(AgentLoop& agent, qint64 generation);
  DeviceLink(const DeviceLink&) = delete;
  DeviceLink& operator=(const DeviceLink&) = delete;

  // Ends the attempt in every case; what became of it is the agent's notice.
  QCoro::Task<void> run(std::stop_token stop);

  // The word the final link message uses for a state the service reports.
  static QString stateLabel(const std::optional<QString>& state);

 private:
  QCoro::Task<void> linkDevice(std::stop_token stop);
  QCoro::Task<LinkStart> startLinkWithRetry(std::stop_token stop);
  QCoro::Task<void> awaitApproval(LinkStart start, std::stop_token stop);
  // The next answer after the pause between polls; none once the approval time is over.
  QCoro::Task<std::optional<LinkPoll>> pollAfterPause(LinkStart start, double deadline, std::stop_token stop);
  // Acts on one answer; true when it ended the attempt.
  bool takePoll(const LinkPoll& poll);
  void completeLink(const LinkPoll& poll);
  void endFailedLink(const std::exception_ptr& failure, std::stop_token stop);
  bool isCurrent() const;
  // The notice while the approval is awaited.
  void showWaiting();

  AgentLoop& agent_;
  qint64 generation_;
  QString deviceName_;
  bool browserOpened_ = true;
};

}  // namespace sendora
