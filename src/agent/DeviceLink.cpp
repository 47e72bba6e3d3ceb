/*
 * Carries one attempt to link this computer from the first request to a final outcome. run()
 * drives linkDevice(), which asks the service for a link, checks and opens the approval page, then
 * polls until the service decides or the time runs out. Failed requests are retried under a policy
 * for each phase, and the observer hears of progress and retries on the way. Errors that end the
 * attempt travel as exceptions up to run(), which turns them into a LinkOutcome.
 */
#include "agent/DeviceLink.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "agent/Retrying.h"
#include "client/AgentError.h"
#include "support/Cancelled.h"
#include "support/Outcome.h"

namespace sendora {
namespace {

constexpr auto kRetryingLinkRequest = "Offline — retrying link request";
constexpr auto kRetryingLinkApproval = "Offline — retrying link approval";
constexpr auto kLinkEnded = "Link %1. Choose Link this computer to try again.";
constexpr auto kLinkExpired = "Link expired. Choose Link this computer to try again.";
constexpr auto kNoBrowser = "Could not open a browser: open the address below to approve.";

// These are compared with the state in a poll answer. The denied and expired words also appear in
// the notice as they are, so rewording them for the user would break the match.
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

DeviceLink::DeviceLink(AgentClient client, Clock& clock, LinkObserver& observer, QString deviceName)
    : client_(std::move(client)), clock_(clock), observer_(observer), deviceName_(std::move(deviceName)) {}

// An absent or unknown state becomes "unavailable", so the service's raw text never reaches the
// notice.
QString DeviceLink::stateLabel(const std::optional<QString>& state) {
  if (state == kDeniedState) return kDeniedState;
  if (state == kExpiredState) return kExpiredState;
  if (state == kConsumedState) return kConsumedLabel;
  return kUnavailableLabel;
}

QCoro::Task<LinkOutcome> DeviceLink::run(std::stop_token stop) {
  const Outcome<LinkOutcome> linked = co_await outcomeOf(linkDevice(stop));
  const LinkOutcome outcome = linked.failed() ? outcomeOfFailure(linked.failure(), stop) : linked.value();
  co_return outcome;
}

QCoro::Task<LinkOutcome> DeviceLink::linkDevice(std::stop_token stop) {
  const LinkStart start = co_await startLinkWithRetry(stop);
  // The page is the service's word; another origin could be anybody's page.
  if (!client_.isSameOrigin(start.linkUrl)) throw AgentError::unsafeURL();
  // Must be set before showWaiting(), which chooses its notice by it.
  browserOpened_ = observer_.openApprovalPage(start.linkUrl);
  showWaiting();
  const LinkOutcome approved = co_await awaitApproval(start, stop);
  co_return approved;
}

QCoro::Task<LinkStart> DeviceLink::startLinkWithRetry(std::stop_token stop) {
  // The deadline is fixed before the first try, so failures do not extend it: begun at 100, it
  // stays 700. Unlike a poll, startLink() has no check of its own that ends the tries.
  const RetryPolicy policy{
      .beforeWait = [this](const std::exception_ptr& failure) { observer_.showRetry(failure, kRetryingLinkRequest); },
      .deadline = clock_.now() + kStartRetryWindow,
      .endsAtDeadline = true};
  const auto start = [this](std::stop_token attemptStop) { return client_.startLink(deviceName_, attemptStop); };
  const LinkStart started = co_await retrying(start, policy, clock_, stop);
  co_return started;
}

QCoro::Task<LinkOutcome> DeviceLink::awaitApproval(LinkStart start, std::stop_token stop) {
  // Keeps the wait between 0 and 600 seconds: 900 becomes 600, and -5 becomes 0, which ends as
  // expired before any poll is sent.
  const double deadline = clock_.now() + double(std::clamp<qint64>(start.expiresIn, 0, kLongestApproval));
  // A failed poll is asked again after the pause and the backoff; near the
  // deadline the backoff shrinks to what is left, and the next poll finds
  // the time over.
  const RetryPolicy policy{
      .beforeWait = [this](const std::exception_ptr& failure) { observer_.showRetry(failure, kRetryingLinkApproval); },
      .deadline = deadline};
  const auto nextAnswer = [this, start, deadline](std::stop_token attemptStop) {
    return pollAfterPause(start, deadline, attemptStop);
  };
  for (;;) {
    // Every answer starts the backoff afresh: the service is there again.
    const std::optional<LinkPoll> poll = co_await retrying(nextAnswer, policy, clock_, stop);
    if (!poll) co_return LinkOutcome::ended(kLinkExpired);
    if (std::optional<LinkOutcome> ended = takePoll(*poll)) co_return std::move(*ended);
  }
}

// Returns none when the time is over. That is a result, not an error, so it ends the retries and
// awaitApproval() reports the expiry.
QCoro::Task<std::optional<LinkPoll>> DeviceLink::pollAfterPause(LinkStart start, double deadline,
                                                                std::stop_token stop) {
  if (clock_.now() >= deadline) co_return std::nullopt;
  co_await clock_.sleep(kPollPause, stop);
  // The pause can cross the deadline: with 601 as the deadline, a pause begun at 600 ends at 602
  // and no request is sent.
  if (clock_.now() >= deadline) co_return std::nullopt;
  const LinkPoll poll = co_await client_.pollLink(start, stop);
  // An answer that arrived as the user cancelled must not link the computer again.
  if (stop.stop_requested()) throw Cancelled();
  co_return poll;
}

// None means keep polling. Approval is looked at before the state; any state but pending then ends
// the attempt, so "consumed" reads "Link already claimed. Choose Link this computer to try again."
std::optional<LinkOutcome> DeviceLink::takePoll(const LinkPoll& poll) {
  if (poll.approved.value_or(false)) return LinkOutcome::linked(credentialsOf(poll));
  if (poll.state == kPendingState) {
    showWaiting();
    return std::nullopt;
  }
  return LinkOutcome::ended(QString(kLinkEnded).arg(stateLabel(poll.state)));
}

// Throws when the id or token is absent or empty. This runs outside the retried step, so such an
// answer ends the attempt instead of being polled again.
DeviceCredentials DeviceLink::credentialsOf(const LinkPoll& poll) const {
  const auto isMissing = [](const std::optional<QString>& value) { return !value || value->isEmpty(); };
  if (isMissing(poll.deviceId) || isMissing(poll.deviceToken)) throw AgentError::invalidResponse();
  return DeviceCredentials{*poll.deviceId, *poll.deviceToken, deviceName_};
}

LinkOutcome DeviceLink::outcomeOfFailure(const std::exception_ptr& failure, std::stop_token stop) {
  // Checked first, so that any error raised while stopping counts as a stop, not as a failed or
  // revoked link.
  if (stop.stop_requested()) return LinkOutcome::stopped();
  if (isUnauthorized(failure)) return LinkOutcome::revoked();
  return LinkOutcome::ended(kLinkFailed);
}

// Where no browser opened, the user needs the address the window, the menu
// and the headless output show, and is told so at every poll.
void DeviceLink::showWaiting() {
  if (browserOpened_) {
    observer_.showNotice(kApproveInBrowser, false);
  } else {
    observer_.showNotice(kNoBrowser, true);
  }
}

}  // namespace sendora
