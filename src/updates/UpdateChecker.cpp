#include "updates/UpdateChecker.h"

#include <exception>
#include <utility>

#include "client/AgentError.h"
#include "support/ErrorMatching.h"
#include "support/Outcome.h"
#include "support/PosixClock.h"
#include "support/SemanticVersion.h"

namespace sendora {
namespace {

constexpr double kCheckInterval = 21600;
const QString kOfferedScheme = QStringLiteral("https");

// Whether `running` parses and is below `other`; an unparsable text is never below.
bool isBelow(const QString& running, const QString& other) {
  const std::optional<SemanticVersion> runningVersion = SemanticVersion::parse(running);
  const std::optional<SemanticVersion> otherVersion = SemanticVersion::parse(other);
  return runningVersion && otherVersion && *runningVersion < *otherVersion;
}

bool isUnsafeURL(const std::exception_ptr& failure) {
  const std::optional<AgentError> error = errorAs<AgentError>(failure);
  return error && error->kind() == AgentError::Kind::unsafeURL;
}

}  // namespace

UpdateChecker::UpdateChecker(AgentClient client, SleepFunction sleep, OpenURLFunction openURL, QObject* parent)
    : QObject(parent), client_(std::move(client)), sleep_(std::move(sleep)), openURL_(std::move(openURL)) {}

UpdateChecker::~UpdateChecker() { stop(); }

SleepFunction UpdateChecker::defaultSleep() { return sleepOf(PosixClock::continuous()); }

void UpdateChecker::start() {
  if (task_) return;
  task_ = TaskHandle::spawn([checker = QPointer<UpdateChecker>(this), sleep = sleep_](std::stop_token token) {
    return checkPeriodically(checker, sleep, token);
  });
}

void UpdateChecker::stop() {
  if (!task_) return;
  task_->cancel();
  task_.reset();
}

// Holds the checker weakly: the task never keeps it alive, and it ends once
// the checker is gone.
QCoro::Task<void> UpdateChecker::checkPeriodically(QPointer<UpdateChecker> checker, SleepFunction sleep,
                                                   std::stop_token token) {
  while (!token.stop_requested() && checker) {
    co_await checker->check(token);
    if (!checker) co_return;
    co_await sleep(kCheckInterval, token);
  }
}

QCoro::Task<void> UpdateChecker::check(std::stop_token token) {
  // The checker may go while the request runs; nothing of it is touched
  // after that.
  const QPointer<UpdateChecker> self(this);
  const Outcome<std::optional<AppVersionInfo>> answered = co_await outcomeOf(client_.appVersionInfo(token));
  if (!self) co_return;
  // Only an unsafe download URL clears the answer; any other failure keeps
  // it, so an outage does not hide an update already announced.
  if (answered.failed()) {
    if (isUnsafeURL(answered.failure())) setInfo(std::nullopt);
    co_return;
  }
  if (token.stop_requested()) co_return;
  std::optional<AppVersionInfo> answer = answered.value();
  if (answer && !isOffered(*answer)) answer.reset();
  setInfo(std::move(answer));
}

// Offered only for a download over HTTPS from the service's own host, even
// when the service itself is reached over local HTTP.
bool UpdateChecker::isOffered(const AppVersionInfo& answer) const {
  const QString host = answer.downloadUrl.host().toLower();
  return answer.downloadUrl.scheme().toLower() == kOfferedScheme && !host.isEmpty() &&
         host == client_.baseURL().host().toLower();
}

bool UpdateChecker::hasUpdate() const { return info_ && isBelow(client_.appVersion(), info_->latestVersion); }

bool UpdateChecker::needsAttention() const {
  return info_ && isBelow(client_.appVersion(), info_->minimumVersion) && dismissedMinimum_ != info_->minimumVersion;
}

void UpdateChecker::downloadUpdate() {
  if (hasUpdate()) openURL_(info_->downloadUrl);
}

void UpdateChecker::dismissUnsupported() {
  dismissedMinimum_ = info_ ? std::optional<QString>(info_->minimumVersion) : std::nullopt;
  emit changed();
}

void UpdateChecker::setInfo(std::optional<AppVersionInfo> info) {
  info_ = std::move(info);
  emit changed();
}

}  // namespace sendora
