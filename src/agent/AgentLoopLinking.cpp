/*
 * Links this computer to the service. link() spawns one attempt, which requests a link, opens the
 * approval page in the browser, and polls until the service approves, refuses or the time runs
 * out. An approval saves the credentials and restarts the worker loops with them. Errors from any
 * step travel up to linkAttempt(), where they become a notice or an unlink, unless the attempt was
 * stopped or generation_ shows that it was overtaken.
 */
#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>
#include <algorithm>
#include <exception>

#include "agent/AgentLoop.h"
#include "client/AgentError.h"
#include "support/Cancelled.h"
#include "support/Text.h"

namespace sendora {
namespace {

constexpr auto kApproveInBrowser = "Approve this Mac in your browser.";
constexpr auto kRetryingLinkRequest = "Offline — retrying link request";
constexpr auto kRetryingLinkApproval = "Offline — retrying link approval";
constexpr auto kLinked = "Linked ✓ — you can close this window. Sendora keeps running in the menu bar.";
constexpr auto kLinkEnded = "Link %1. Choose Link this Mac to try again.";
constexpr auto kLinkExpired = "Link expired. Choose Link this Mac to try again.";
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

constexpr auto kMachineInfo = "/etc/machine-info";
constexpr auto kPrettyHostNameKey = "PRETTY_HOSTNAME=";
constexpr auto kFallbackComputerName = "Mac";

// A value of the shell-style machine-info file: surrounding quotes go, and a
// backslash keeps the character after it.
QString unquoted(QString value) {
  // A lone quote or an unmatched pair stays as it is; the size check keeps one character from
  // counting as both ends.
  if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front()) {
    value = value.mid(1, value.size() - 2);
  }
  // Pairs are consumed from left to right, so two backslashes become one and the second does not
  // escape what follows.
  static const QRegularExpression escaped(QStringLiteral(R"(\\(.))"));
  return value.replace(escaped, QStringLiteral("\\1"));
}

// The name the user gave this computer, when there is one.
QString prettyHostName() {
  QFile file(kMachineInfo);
  // A file that cannot be opened gives an empty name, as a missing key does, and computerName()
  // then uses the host name.
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
  for (const QString& line : lines) {
    if (line.startsWith(QLatin1StringView(kPrettyHostNameKey))) {
      return unquoted(line.mid(qsizetype(qstrlen(kPrettyHostNameKey))));
    }
  }
  return {};
}

}  // namespace

QString AgentLoop::computerName() {
  QString name = prettyHostName();
  if (name.isEmpty()) name = QSysInfo::machineHostName();
  return deviceName(name);
}

QString AgentLoop::deviceName(const QString& systemName) {
  const QString contracted = text::contractString(systemName.isEmpty() ? QString(kFallbackComputerName) : systemName);
  // Trimming serves only the test: a name of nothing but blanks becomes the fallback, any other is
  // returned as contracted.
  return text::trimmedOfWhitespaceAndLineBreaks(contracted).isEmpty() ? QString(kFallbackComputerName) : contracted;
}

// Only fixed words reach the notice: a missing or unknown state reads "unavailable".
QString AgentLoop::linkStateLabel(const std::optional<QString>& state) {
  if (state == kDeniedState) return kDeniedState;
  if (state == kExpiredState) return kExpiredState;
  if (state == kConsumedState) return kConsumedLabel;
  return kUnavailableLabel;
}

void AgentLoop::link() {
  if (stopping_ || isLinking_ || credentials_) return;
  assign(isLinking_, true);
  setNotice(kApproveInBrowser);
  // Taken before the task starts, so the attempt can later tell whether the fields still belong to
  // it.
  const qint64 attemptGeneration = generation_;
  linkTask_ = spawn([attemptGeneration](AgentLoop& agent, std::stop_token stop) {
    return agent.linkAttempt(attemptGeneration, stop);
  });
}

// An attempt overtaken by a shutdown or an unlink finds another generation
// and leaves the fields alone: they were reset for it, and may by now belong
// to a newer attempt.
QCoro::Task<void> AgentLoop::linkAttempt(qint64 attemptGeneration, std::stop_token stop) {
  std::exception_ptr failure;
  try {
    co_await linkDevice(stop);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) endFailedLink(failure, attemptGeneration, stop);
  // Tested after endFailedLink(), because the unlink() in there may itself have ended this
  // generation.
  if (generation_ != attemptGeneration) co_return;
  assign(isLinking_, false);
  linkTask_.reset();
}

QCoro::Task<void> AgentLoop::linkDevice(std::stop_token stop) {
  // Read once, so the name sent to the service is also the one saved with the credentials.
  const QString deviceName = computerName();
  const LinkStart start = co_await startLinkWithRetry(deviceName, stop);
  // The page is the service's word; another origin could be anybody's page.
  if (!client_.isSameOrigin(start.linkUrl)) throw AgentError::unsafeURL();
  openURL_(start.linkUrl);
  co_await awaitApproval(start, deviceName, stop);
}

QCoro::Task<LinkStart> AgentLoop::startLinkWithRetry(QString deviceName, std::stop_token stop) {
  const double deadline = clock_->now() + kStartRetryWindow;
  RetryBackoff backoff;
  for (;;) {
    std::exception_ptr failure;
    try {
      const LinkStart start = co_await client_.startLink(deviceName, stop);
      co_return start;
    } catch (...) {
      failure = std::current_exception();
    }
    if (stop.stop_requested()) throw Cancelled();
    if (!isTransient(failure) || clock_->now() >= deadline) std::rethrow_exception(failure);
    setNotice(kRetryingLinkRequest);
    // The wait is cut at the deadline: with a backoff of 30 seconds and 12 left, it sleeps 12 and
    // tries once more. If that try fails too, the deadline has passed and the failure is rethrown.
    co_await clock_->sleep(std::min(backoff.next(failure), deadline - clock_->now()), stop);
  }
}

QCoro::Task<void> AgentLoop::awaitApproval(LinkStart start, QString deviceName, std::stop_token stop) {
  // The service's lifetime is kept within 0 to 600 seconds: 900 becomes 600, and -5 becomes 0,
  // which skips the loop and shows the link as expired.
  const double deadline = clock_->now() + double(std::clamp<qint64>(start.expiresIn, 0, kLongestApproval));
  RetryBackoff backoff;
  while (clock_->now() < deadline) {
    // The pause comes before each poll, the first included. The deadline may pass during it, hence
    // the second test.
    co_await clock_->sleep(kPollPause, stop);
    if (clock_->now() >= deadline) break;
    std::optional<LinkPoll> poll;
    std::exception_ptr failure;
    try {
      poll = co_await client_.pollLink(start, stop);
    } catch (...) {
      failure = std::current_exception();
    }
    // An answer that arrived as the user cancelled must not link the computer again.
    if (stop.stop_requested()) throw Cancelled();
    if (failure) {
      co_await waitToRetryPoll(failure, backoff, deadline, stop);
      continue;
    }
    if (takePoll(*poll, deviceName, backoff)) co_return;
  }
  setNotice(kLinkExpired);
}

// The backoff is the caller's, so waits carry on from one failed poll to the next; the reference
// stays valid because awaitApproval() is suspended meanwhile. Its usual pause then follows this
// wait.
QCoro::Task<void> AgentLoop::waitToRetryPoll(std::exception_ptr failure, RetryBackoff& backoff, double deadline,
                                             std::stop_token stop) {
  if (!isTransient(failure)) std::rethrow_exception(failure);
  setNotice(kRetryingLinkApproval);
  const double wait = std::min(backoff.next(failure), deadline - clock_->now());
  if (wait > 0) co_await clock_->sleep(wait, stop);
}

bool AgentLoop::takePoll(const LinkPoll& poll, const QString& deviceName, RetryBackoff& backoff) {
  if (poll.approved.value_or(false)) {
    completeLink(poll, deviceName);
    return true;
  }
  if (poll.state == kPendingState) {
    setNotice(kApproveInBrowser);
    // The service has answered, so a later failure starts again from a fresh backoff.
    backoff = RetryBackoff();
    return false;
  }
  setNotice(QString(kLinkEnded).arg(linkStateLabel(poll.state)));
  return true;
}

void AgentLoop::completeLink(const LinkPoll& poll, const QString& deviceName) {
  const auto isMissing = [](const std::optional<QString>& value) { return !value || value->isEmpty(); };
  if (isMissing(poll.deviceId) || isMissing(poll.deviceToken)) throw AgentError::invalidResponse();
  const DeviceCredentials linked{*poll.deviceId, *poll.deviceToken, deviceName};
  // Saved before anything else changes: if the store throws, credentials_ stays unset, no worker
  // restarts, and the attempt ends as failed. The callback and the restarted workers come after
  // the assignment, so they find the new credentials in place.
  store_->save(linked);
  assign(credentials_, std::optional<DeviceCredentials>(linked));
  onLinked_();
  setNotice(kLinked);
  assign(failures_, QSet<QString>());
  restartWorkers();
}

void AgentLoop::endFailedLink(const std::exception_ptr& failure, qint64 attemptGeneration, std::stop_token stop) {
  // A stopped or overtaken attempt stays silent, so its late error cannot replace a newer notice
  // or unlink a newer device.
  if (stop.stop_requested() || generation_ != attemptGeneration) return;
  if (isUnauthorized(failure)) {
    unlink();
    return;
  }
  setNotice(kLinkFailed);
}

}  // namespace sendora
