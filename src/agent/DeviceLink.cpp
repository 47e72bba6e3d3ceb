/*
 * Takes the computer from a link request to stored credentials, working on the agent's fields
 * throughout. run() wraps linkDevice(), which asks for a link, opens the approval page and hands
 * over to awaitApproval(); that polls until takePoll() accepts an answer as final or the time is
 * over. Approval saves the credentials and restarts the agent's workers, while an expired or
 * denied link leaves a notice instead. The agent's generation can change during any co_await, so
 * the closing steps compare it before they touch shared fields.
 */
#include "agent/DeviceLink.h"

#include <algorithm>
#include <exception>

#include "agent/AgentLoop.h"
#include "agent/Retrying.h"
#include "client/AgentError.h"
#include "support/Cancelled.h"
#include "support/ComputerName.h"

namespace sendora {
namespace {

constexpr auto kRetryingLinkRequest = "Offline — retrying link request";
constexpr auto kRetryingLinkApproval = "Offline — retrying link approval";
constexpr auto kLinkEnded = "Link %1. Choose Link this computer to try again.";
constexpr auto kLinkExpired = "Link expired. Choose Link this computer to try again.";
constexpr auto kNoBrowser = "Could not open a browser: open the address below to approve.";
constexpr auto kLinkFailed = "Could not complete linking. Try again; remove any unused device in setup.";

constexpr auto kPendingState = "pending";
constexpr auto kDeniedState = "denied";
constexpr auto kExpiredState = "expired";
constexpr auto kConsumedState = "consumed";
constexpr auto kConsumedLabel = "already claimed";
constexpr auto kUnavailableLabel = "unavailable";

constexpr double kStartRetryWindow = 600;
constexpr qint64 kLongestApproval = 600;
constexpr double kPollPause = 2;

}  // namespace

DeviceLink::DeviceLink(AgentLoop& agent, qint64 generation)
    : agent_(agent), generation_(generation), deviceName_(AgentLoop::deviceName(computerName())) {}

// A missing or unknown state falls through to "unavailable", so the service's raw text never
// reaches the user.
QString DeviceLink::stateLabel(const std::optional<QString>& state) {
  if (state == kDeniedState) return kDeniedState;
  if (state == kExpiredState) return kExpiredState;
  if (state == kConsumedState) return kConsumedLabel;
  return kUnavailableLabel;
}

QCoro::Task<void> DeviceLink::run(std::stop_token stop) {
  std::exception_ptr failure;
  try {
    co_await linkDevice(stop);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) endFailedLink(failure, stop);
  // An overtaken attempt must stop here: linkTask_ may by now hold a newer attempt, which the
  // reset below would drop.
  if (!isCurrent()) co_return;
  agent_.endLinking();
  agent_.linkTask_.reset();
}

QCoro::Task<void> DeviceLink::linkDevice(std::stop_token stop) {
  const LinkStart start = co_await startLinkWithRetry(stop);
  // The page is the service's word; another origin could be anybody's page.
  if (!agent_.client_.isSameOrigin(start.linkUrl)) throw AgentError::unsafeURL();
  // Kept for the whole attempt, since showWaiting() picks its notice by it now and again at each
  // pending poll.
  browserOpened_ = agent_.openURL_(start.linkUrl);
  agent_.assign(agent_.approvalPage_, std::optional<QUrl>(start.linkUrl));
  showWaiting();
  co_await awaitApproval(start, stop);
}

QCoro::Task<LinkStart> DeviceLink::startLinkWithRetry(std::stop_token stop) {
  // Failed requests are retried within a window of 600 on the agent's clock. This policy sets
  // endsAtDeadline because, unlike in awaitApproval(), the repeated call does not check the time
  // itself.
  const RetryPolicy policy{
      .beforeWait = [this](const std::exception_ptr& failure) { agent_.noticeRetry(failure, kRetryingLinkRequest); },
      .deadline = agent_.clock_->now() + kStartRetryWindow,
      .endsAtDeadline = true};
  const auto start = [this](std::stop_token attemptStop) { return agent_.client_.startLink(deviceName_, attemptStop); };
  const LinkStart started = co_await retrying(start, policy, *agent_.clock_, stop);
  co_return started;
}

QCoro::Task<void> DeviceLink::awaitApproval(LinkStart start, std::stop_token stop) {
  // The service's expiresIn is clamped: 900 counts as 600, and -5 as 0, in which case the first
  // pollAfterPause() ends the wait without a request.
  const double deadline = agent_.clock_->now() + double(std::clamp<qint64>(start.expiresIn, 0, kLongestApproval));
  // A failed poll is asked again after the pause and the backoff; near the
  // deadline the backoff shrinks to what is left, and the next poll finds
  // the time over.
  const RetryPolicy policy{
      .beforeWait = [this](const std::exception_ptr& failure) { agent_.noticeRetry(failure, kRetryingLinkApproval); },
      .deadline = deadline};
  const auto nextAnswer = [this, start, deadline](std::stop_token attemptStop) {
    return pollAfterPause(start, deadline, attemptStop);
  };
  for (;;) {
    // Every answer starts the backoff afresh: the service is there again.
    const std::optional<LinkPoll> poll = co_await retrying(nextAnswer, policy, *agent_.clock_, stop);
    // No answer means the time is over, the one way to the expiry notice below.
    if (!poll) break;
    if (takePoll(*poll)) co_return;
  }
  agent_.setNotice(kLinkExpired);
}

QCoro::Task<std::optional<LinkPoll>> DeviceLink::pollAfterPause(LinkStart start, double deadline,
                                                                std::stop_token stop) {
  Clock& clock = *agent_.clock_;
  // The time is checked on both sides of the pause: with 1 left, the pause of 2 runs past the
  // deadline, and the second check returns before another request goes out.
  if (clock.now() >= deadline) co_return std::nullopt;
  co_await clock.sleep(kPollPause, stop);
  if (clock.now() >= deadline) co_return std::nullopt;
  const LinkPoll poll = co_await agent_.client_.pollLink(start, stop);
  // An answer that arrived as the user cancelled must not link the computer again.
  if (stop.stop_requested()) throw Cancelled();
  co_return poll;
}

bool DeviceLink::takePoll(const LinkPoll& poll) {
  // Approval wins whatever the state says; a missing flag counts as not approved.
  if (poll.approved.value_or(false)) {
    completeLink(poll);
    return true;
  }
  // Only "pending" keeps the polling going. Any other state, even an absent one, ends the attempt.
  if (poll.state == kPendingState) {
    showWaiting();
    return false;
  }
  agent_.setNotice(QString(kLinkEnded).arg(stateLabel(poll.state)));
  return true;
}

void DeviceLink::completeLink(const LinkPoll& poll) {
  const auto isMissing = [](const std::optional<QString>& value) { return !value || value->isEmpty(); };
  // Thrown before anything is stored, so an incomplete approval ends in run() as a failed link.
  if (isMissing(poll.deviceId) || isMissing(poll.deviceToken)) throw AgentError::invalidResponse();
  const DeviceCredentials linked{*poll.deviceId, *poll.deviceToken, deviceName_};
  // Saving comes first: if it throws, credentials_ stays as it was and no worker restarts.
  agent_.store_->save(linked);
  agent_.assign(agent_.credentials_, std::optional<DeviceCredentials>(linked));
  agent_.onLinked_();
  agent_.setProgressNotice(agent_.linkedNotice_);
  // Old failures are cleared before the restart, so that those the new workers mark are not wiped.
  agent_.assign(agent_.failures_, QSet<QString>());
  agent_.restartWorkers();
}

void DeviceLink::endFailedLink(const std::exception_ptr& failure, std::stop_token stop) {
  // A stopped or overtaken attempt leaves no notice, as the agent's fields are no longer its own.
  if (stop.stop_requested() || !isCurrent()) return;
  if (isUnauthorized(failure)) {
    agent_.endRevokedLink();
    return;
  }
  agent_.setNotice(kLinkFailed);
}

// Where no browser opened, the user needs the address the window, the menu
// and the headless output show, and is told so at every poll.
void DeviceLink::showWaiting() {
  if (browserOpened_) {
    agent_.setProgressNotice(AgentLoop::kApproveInBrowser);
  } else {
    agent_.setNotice(kNoBrowser);
  }
}

bool DeviceLink::isCurrent() const { return agent_.generation_ == generation_; }

}  // namespace sendora
