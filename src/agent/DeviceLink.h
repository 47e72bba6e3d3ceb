#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <exception>
#include <optional>
#include <stop_token>

#include "agent/LinkObserver.h"
#include "client/AgentClient.h"
#include "client/WireMessages.h"
#include "credentials/DeviceCredentials.h"
#include "support/Clock.h"

namespace sendora {

// How a link attempt ended.
struct LinkOutcome {
  enum class Kind {
    // Approved: the service handed out `credentials`, not yet kept anywhere.
    linked,
    // Over without a link; `notice` tells the user why.
    ended,
    // The service refused the device's token.
    revoked,
    // The attempt's task was stopped: nothing is left to tell.
    stopped,
  };

  Kind kind = Kind::stopped;
  std::optional<DeviceCredentials> credentials;
  QString notice;

  static LinkOutcome linked(DeviceCredentials credentials) { return {Kind::linked, std::move(credentials), {}}; }
  static LinkOutcome ended(QString notice) { return {Kind::ended, std::nullopt, std::move(notice)}; }
  static LinkOutcome revoked() { return {Kind::revoked, std::nullopt, {}}; }
  static LinkOutcome stopped() { return {}; }

  bool operator==(const LinkOutcome&) const = default;
};

// One attempt to link the computer: the link request, the approval page,
// the polls until the user approves it in the browser or the link ends.
// What it shows meanwhile goes to the observer; how it ended is what run()
// returns, for the agent to apply while the attempt is still its current one.
class DeviceLink {
 public:
  static constexpr auto kApproveInBrowser = "Approve this computer in your browser.";
  static constexpr auto kLinkFailed = "Could not complete linking. Try again; remove any unused device in setup.";

  // Registers the computer under `deviceName`.
  DeviceLink(AgentClient client, Clock& clock, LinkObserver& observer, QString deviceName);
  DeviceLink(const DeviceLink&) = delete;
  DeviceLink& operator=(const DeviceLink&) = delete;

  // Never fails: every failure is an outcome.
  QCoro::Task<LinkOutcome> run(std::stop_token stop);

  // The word the final link message uses for a state the service reports.
  static QString stateLabel(const std::optional<QString>& state);

 private:
  QCoro::Task<LinkOutcome> linkDevice(std::stop_token stop);
  QCoro::Task<LinkStart> startLinkWithRetry(std::stop_token stop);
  QCoro::Task<LinkOutcome> awaitApproval(LinkStart start, std::stop_token stop);
  // The next answer after the pause between polls; none once the approval time is over.
  QCoro::Task<std::optional<LinkPoll>> pollAfterPause(LinkStart start, double deadline, std::stop_token stop);
  // How one answer ends the attempt; none while the approval is pending.
  std::optional<LinkOutcome> takePoll(const LinkPoll& poll);
  DeviceCredentials credentialsOf(const LinkPoll& poll) const;
  static LinkOutcome outcomeOfFailure(const std::exception_ptr& failure, std::stop_token stop);
  // The notice while the approval is awaited.
  void showWaiting();

  AgentClient client_;
  Clock& clock_;
  LinkObserver& observer_;
  QString deviceName_;
  bool browserOpened_ = true;
};

}  // namespace sendora
