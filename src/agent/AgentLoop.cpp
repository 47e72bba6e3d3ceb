#include "agent/AgentLoop.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <utility>

#include "client/CertificateError.h"
#include "client/ProxyError.h"
#include "credentials/CredentialFileError.h"
#include "credentials/KeychainError.h"
#include "credentials/SecretServiceLocked.h"
#include "credentials/StoreChoice.h"
#include "printing/PrintingRecords.h"
#include "printing/TemporaryDocument.h"
#include "support/Cancelled.h"
#include "support/Completion.h"
#include "support/ComputerName.h"
#include "support/DesktopOpener.h"
#include "support/ErrorMatching.h"
#include "support/Outcome.h"
#include "support/PosixClock.h"
#include "support/Text.h"

namespace sendora {
namespace {

constexpr auto kKeychainUnreadable = "Could not read the keyring. Try linking again.";
constexpr auto kNotOpened = "Could not open %1: open it yourself.";
constexpr auto kKeychainNotCleared = "Stopped locally, but keyring deletion failed. Retry Unlink before quitting.";
constexpr auto kSecretServiceUnavailable =
    "The Secret Service does not answer, so this computer could not keep its link. Start a keyring, or set "
    "%1=file, then link again.";
constexpr auto kKeyringNeedsPrompt =
    "The keyring would ask for its password, and without a display nobody can answer, so this computer could not "
    "keep its link. Unlock the keyring, or set %1=file, then link again.";
constexpr auto kUnlinked = "Unlinked locally. Remove this device in Sendora setup to revoke it on the server.";
constexpr auto kNotLinked = "Not linked";
constexpr auto kOffline = "Offline — retrying";
constexpr auto kLinkedAs = "Linked as %1 — %2 printers";
constexpr auto kSetupSegment = "setup";
constexpr auto kUnknownFailure = "Unknown failure.";
// How long a stop waits for withdrawals from CUPS before it gives up on them.
constexpr double kStopLimit = 10;

// What the user reads of a failure: its own description.
QString failureText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return QString::fromUtf8(error.what());
  } catch (...) {
    return QString(kUnknownFailure);
  }
}

// What the user is told of a failed connection that they can put right: the
// proxy's refusal, a certificate not trusted; none for any other failure.
std::optional<QString> connectionNotice(const std::exception_ptr& failure) {
  if (const std::optional<ProxyError> proxy = errorAs<ProxyError>(failure)) return QString::fromUtf8(proxy->what());
  if (const std::optional<CertificateError> certificate = errorAs<CertificateError>(failure)) {
    return QString::fromUtf8(certificate->what());
  }
  return std::nullopt;
}

// Resumes on a later turn of the event loop, so that a task never runs
// inside the call that spawns it.
QCoro::Task<void> nextTurn(std::stop_token stop) {
  const Completion<> turn;
  QTimer::singleShot(0, QCoreApplication::instance(), [turn] { turn.succeed(); });
  co_await turn.wait(stop);
}

}  // namespace

// The generation check lives here, in the agent, so that an attempt needs
// to know nothing of what overtook it.
class AgentLoop::LinkWatch : public LinkObserver {
 public:
  LinkWatch(AgentLoop& agent, qint64 generation) : agent_(agent), generation_(generation) {}

  // A shutdown or an unlink reset the fields for the attempt, and they may
  // by now belong to a newer one.
  bool isCurrent() const { return agent_.generation_ == generation_; }

  void openApprovalPage(const QUrl& page) override {
    if (!isCurrent()) return;
    agent_.approvalPageOpened_ = agent_.openURL_(page);
    agent_.assign(agent_.approvalPage_, std::optional<QUrl>(page));
  }

  bool approvalPageOpened() const override { return isCurrent() && agent_.approvalPageOpened_; }

  void showNotice(const QString& text, bool isTrouble) override {
    if (!isCurrent()) return;
    isTrouble ? agent_.setNotice(text) : agent_.setProgressNotice(text);
  }

  void showRetry(const std::exception_ptr& failure, const QString& retrying) override {
    if (isCurrent()) agent_.noticeRetry(failure, retrying);
  }

 private:
  AgentLoop& agent_;
  qint64 generation_;
};

AgentLoop::AgentLoop(AgentClient client, std::unique_ptr<CredentialStore> store, PrinterService printerService,
                     std::shared_ptr<PrintedJobStore> printedJobs, OnLinked onLinked, OpenURL openURL,
                     AgentEnvironment environment, QObject* parent)
    : QObject(parent),
      client_(std::move(client)),
      store_(std::move(store)),
      printerService_(std::move(printerService)),
      printedJobs_(std::move(printedJobs)),
      openURL_(openURL ? std::move(openURL) : OpenURL(openWithDesktop)),
      onLinked_(std::move(onLinked)),
      clock_(environment.clock),
      temporaryRoot_(std::move(environment.temporaryRoot)),
      linkedNotice_(std::move(environment.linkedNotice)) {
  for (const char* source : {kPrintersSource, kHeartbeatSource, kJobsSource})
    loops_.append(LoopHealth{source, std::nullopt, std::nullopt});
  printerService_.giveUp = giveUp_.get_token();
}

AgentLoop::~AgentLoop() { cancelTasks(); }

AgentEnvironment AgentEnvironment::system(QString linkedNotice) {
  return AgentEnvironment{&PosixClock::continuous(), TemporaryDocument::defaultRoot(), std::move(linkedNotice)};
}

bool AgentLoop::isFailing() const {
  return std::any_of(loops_.begin(), loops_.end(),
                     [](const LoopHealth& health) { return health.lastError.has_value(); });
}

QString AgentLoop::status() const {
  if (!credentials_) return kNotLinked;
  if (isFailing()) return kOffline;
  // One pass over the template, so that a name holding "%2" stays as it is.
  return QString(kLinkedAs).arg(credentials_->deviceName, QString::number(printers_.size()));
}

bool AgentLoop::shouldShowWindowOnLaunch() const { return !credentials_; }

QString AgentLoop::deviceName(const QString& systemName) {
  const QString contracted = text::contractString(systemName.isEmpty() ? QString(kFallbackComputerName) : systemName);
  return text::trimmedOfWhitespaceAndLineBreaks(contracted).isEmpty() ? QString(kFallbackComputerName) : contracted;
}

void AgentLoop::start() {
  if (started_ || stopping_) return;
  started_ = true;
  // Documents of an earlier run that was killed mid-job: nobody prints them now.
  TemporaryDocument::removeLeftovers(temporaryRoot_);
  restoreCredentials();
  workers_.push_back(spawn([](AgentLoop& agent, std::stop_token stop) { return agent.startWorkers(stop); }));
}

void AgentLoop::restoreCredentials() {
  if (restore_) retire(*restore_);
  assign(restoring_, true);
  restore_ = TaskHandle::spawn([this](std::stop_token stop) { return readCredentials(stop); });
}

void AgentLoop::afterRestoring(QObject* context, std::function<void()> then) {
  once(
      context, [this] { return !restoring_; }, std::move(then));
}

void AgentLoop::afterDiscoveryBegan(QObject* context, std::function<void()> then) {
  once(
      context, [this] { return discoveryBegan_; }, std::move(then));
}

void AgentLoop::once(QObject* context, std::function<bool()> holds, std::function<void()> then) {
  if (holds()) return then();
  const auto connection = std::make_shared<QMetaObject::Connection>();
  *connection =
      connect(this, &AgentLoop::changed, context, [connection, holds = std::move(holds), then = std::move(then)] {
        if (!holds()) return;
        disconnect(*connection);
        then();
      });
}

void AgentLoop::link() {
  // Asked before the agent knows whether the computer is linked: asked again once it does.
  if (restoring_) return afterRestoring(this, [this] { link(); });
  if (stopping_ || isLinking_ || credentials_) return;
  // The service issues a device for every approved link: one whose token
  // could not be kept would be left there unused.
  if (const std::optional<QString> problem = whyCredentialsCannotBeKept()) return setNotice(*problem);
  // The store's check may have run the event loop: a stop, or another link,
  // may have come meanwhile.
  if (stopping_ || isLinking_ || credentials_) return;
  assign(isLinking_, true);
  setProgressNotice(DeviceLink::kApproveInBrowser);
  const qint64 attemptGeneration = generation_;
  linkTask_ = spawn(
      [attemptGeneration](AgentLoop& agent, std::stop_token stop) { return agent.runLink(attemptGeneration, stop); });
}

void AgentLoop::unlink() { forgetDevice(kUnlinked, false); }

void AgentLoop::endRevokedLink() { forgetDevice(kServiceEndedLink, true); }

void AgentLoop::forgetDevice(const QString& forgotten, bool isTrouble) {
  if (stopping_ || restoring_) return;
  shutdown();
  assign(credentials_, std::optional<DeviceCredentials>());
  clearFailures();
  assign(recentJobs_, QList<RecentJob>());
  try {
    store_->clear();
    isTrouble ? setNotice(forgotten) : setProgressNotice(forgotten);
  } catch (const CredentialFileError& refused) {
    setNotice(QString::fromUtf8(refused.what()));
  } catch (...) {
    setNotice(kKeychainNotCleared);
  }
  if (started_) launchWorkers();
}

void AgentLoop::openSetup() {
  QUrl setup = baseURL();
  QString path = setup.path();
  if (!path.endsWith(u'/')) path += u'/';
  setup.setPath(path + kSetupSegment);
  openURL_(setup);
}

void AgentLoop::tellNotOpened(const QUrl& page) {
  // The approval page shows in the window and the menu already.
  if (isLinking_ && approvalPage_ == page) {
    approvalPageOpened_ = false;
    return setNotice(DeviceLink::kNoBrowser);
  }
  setNotice(QString(kNotOpened).arg(page.toString()));
}

void AgentLoop::shutdown() {
  ++generation_;
  cancelTasks();
  workers_.clear();
  linkTask_.reset();
  endLinking();
}

QCoro::Task<void> AgentLoop::stopAndWait() {
  stopping_ = true;
  shutdown();
  // Every cancelled task, also those an earlier unlink or restart cancelled:
  // a task that is still withdrawing a job would otherwise run on after the
  // owner destroyed the agent. Retired in launch order, the link task last.
  const std::vector<TaskHandle> stopping = std::exchange(retired_, {});
  const bool allFinished =
      std::all_of(stopping.begin(), stopping.end(), [](const TaskHandle& task) { return task.isFinished(); });
  if (allFinished && unwithdrawn_.empty()) co_return;
  // A cancel or lpstat that never returns must not hold the stop.
  const TaskHandle limit = TaskHandle::spawn([this](std::stop_token stop) -> QCoro::Task<void> {
    co_await clock_->sleep(kStopLimit, stop);
    giveUp();
  });
  for (const TaskHandle& task : stopping) co_await task.finished();
  co_await withdrawUnwithdrawn();
  limit.cancel();
  co_await limit.finished();
}

QCoro::Task<void> AgentLoop::withdrawUnwithdrawn() {
  for (const UnwithdrawnJob& job : std::exchange(unwithdrawn_, {})) {
    const Outcome<> withdrawn = co_await outcomeOf(printerService_.stopUnwatched(job.cupsJobID, job.queue));
    if (!holds<JobWithdrawn>(withdrawn.failure())) continue;
    // A failed write keeps the entry, so the job is not printed again until CUPS is asked.
    try {
      printedJobs_->forget(job.jobId, job.origin);
    } catch (...) {
    }
  }
}

void AgentLoop::giveUp() { giveUp_.request_stop(); }

void AgentLoop::setSharing(PrinterSharing sharing) { assign(sharing_, std::move(sharing)); }

void AgentLoop::setLinkedNotice(QString text) {
  if (notice_ == linkedNotice_) assign(notice_, std::optional<QString>(text));
  linkedNotice_ = std::move(text);
}

void AgentLoop::setNotice(const QString& text) {
  noticeIsTrouble_ = true;
  assign(notice_, std::optional<QString>(text));
}

void AgentLoop::setProgressNotice(const QString& text) {
  noticeIsTrouble_ = false;
  assign(notice_, std::optional<QString>(text));
}

void AgentLoop::showPassing(PassingNotice& passing, const std::optional<QString>& problem) {
  if (problem == passing.text) return;
  // A notice that came after the problem's stays when the problem goes.
  const bool showsProblem = passing.text && notice_ == passing.text;
  if (!passing.text) {
    passing.before = notice_;
    passing.beforeWasTrouble = noticeIsTrouble_;
  }
  passing.text = problem;
  if (problem) {
    setNotice(*problem);
  } else if (showsProblem) {
    noticeIsTrouble_ = passing.beforeWasTrouble;
    assign(notice_, passing.before);
  }
}

void AgentLoop::noticeRetry(const std::exception_ptr& failure, const QString& retrying) {
  setNotice(connectionNotice(failure).value_or(retrying));
}

// A loop failed by the proxy or the certificate says so until every loop
// gets through again.
void AgentLoop::markFailing(const QString& source, const std::exception_ptr& failure) {
  healthOf(source).lastError = failureText(failure);
  if (const std::optional<QString> notice = connectionNotice(failure)) showPassing(connectionNotice_, notice);
  emit changed();
}

void AgentLoop::markRecovered(const QString& source) {
  healthOf(source).lastError.reset();
  if (!isFailing()) showPassing(connectionNotice_, std::nullopt);
  emit changed();
}

void AgentLoop::markAnswered(const QString& source) {
  healthOf(source).lastAnswer = QDateTime::currentDateTimeUtc();
  emit changed();
}

void AgentLoop::clearFailures() {
  for (LoopHealth& health : loops_) health.lastError.reset();
  emit changed();
}

LoopHealth& AgentLoop::healthOf(const QString& source) {
  return *std::find_if(loops_.begin(), loops_.end(),
                       [&source](const LoopHealth& health) { return health.loop == source; });
}

// One announcement for both: whoever sees linking end finds no page of it,
// and observers count the same changes as before the page was a field.
void AgentLoop::endLinking() {
  approvalPage_.reset();
  assign(isLinking_, false);
}

std::optional<QString> AgentLoop::whyCredentialsCannotBeKept() {
  try {
    store_->checkWritable();
    return std::nullopt;
  } catch (const CredentialFileError& refused) {
    return QString::fromUtf8(refused.what());
  } catch (const SecretServiceLocked&) {
    return QString(kKeyringNeedsPrompt).arg(storechoice::kVariable);
  } catch (const KeychainError&) {
    return QString(kSecretServiceUnavailable).arg(storechoice::kVariable);
  }
}

QCoro::Task<void> AgentLoop::runLink(qint64 attemptGeneration, std::stop_token stop) {
  LinkWatch watch(*this, attemptGeneration);
  DeviceLink attempt(client_, *clock_, watch, deviceName(computerName()));
  const LinkOutcome outcome = co_await attempt.run(stop);
  if (watch.isCurrent()) applyLink(outcome);
}

void AgentLoop::applyLink(const LinkOutcome& outcome) {
  switch (outcome.kind) {
    case LinkOutcome::Kind::linked:
      keepLink(*outcome.credentials);
      break;
    case LinkOutcome::Kind::ended:
      setNotice(outcome.notice);
      break;
    case LinkOutcome::Kind::revoked:
      // Forgetting the device ends the attempt, as an unlink does.
      endRevokedLink();
      return;
    case LinkOutcome::Kind::stopped:
      break;
  }
  endLinking();
  linkTask_.reset();
}

void AgentLoop::keepLink(const DeviceCredentials& linked) {
  try {
    store_->save(linked);
  } catch (...) {
    return setNotice(DeviceLink::kLinkFailed);
  }
  assign(credentials_, std::optional<DeviceCredentials>(linked));
  onLinked_();
  setProgressNotice(linkedNotice_);
  clearFailures();
  restartWorkers();
}

// Resumes on the main thread with the store's answer; a stop leaves the
// agent as it was, as it comes only when the agent is stopping.
QCoro::Task<void> AgentLoop::readCredentials(std::stop_token stop) {
  std::optional<DeviceCredentials> loaded;
  try {
    loaded = co_await store_->loadConcurrently(stop);
  } catch (const Cancelled&) {
    co_return;
  } catch (const CredentialFileError& refused) {
    restoring_ = false;
    // What is wrong with the file, and how to put it right: linking again would not help.
    setNotice(QString::fromUtf8(refused.what()));
    co_return;
  } catch (...) {
    restoring_ = false;
    // The user can only link again; what went wrong in the store does not help them.
    setNotice(kKeychainUnreadable);
    co_return;
  }
  restoring_ = false;
  assign(credentials_, std::move(loaded));
}

// Both end before the task does, so that neither the status command nor the
// store's thread outlives it.
QCoro::Task<void> AgentLoop::startWorkers(std::stop_token stop) {
  const Discovery first;
  // Runs up to its first status command before it returns.
  QCoro::Task<QList<LocalPrinter>> discovery = printerService_.discover(stop);
  assign(discoveryBegan_, true);
  Outcome<QList<LocalPrinter>> found = co_await outcomeOf(std::move(discovery));
  if (found.failed()) {
    first.fail(found.failure());
  } else {
    // Shown at once; only the upload waits for the credentials.
    if (!stop.stop_requested()) assign(printers_, found.value());
    first.succeed(std::move(found).value());
  }
  co_await restore_->finished();
  if (stop.stop_requested()) co_return;
  if (credentials_) onLinked_();
  launchWorkers(first);
}

TaskHandle AgentLoop::spawn(TaskBody body) {
  const QPointer<AgentLoop> agent(this);
  return TaskHandle::spawn([agent, body = std::move(body)](std::stop_token stop) -> QCoro::Task<void> {
    co_await nextTurn(stop);
    if (!agent) co_return;
    co_await body(*agent, stop);
  });
}

void AgentLoop::launchWorkers(std::optional<Discovery> first) {
  if (stopping_) return;
  const std::optional<DeviceClient> device =
      credentials_ ? std::optional<DeviceClient>(client_.forDevice(credentials_->deviceToken)) : std::nullopt;
  workers_.push_back(spawn(
      [device, first](AgentLoop& agent, std::stop_token stop) { return agent.printerLoop(device, first, stop); }));
  if (!device) return;
  workers_.push_back(
      spawn([device = *device](AgentLoop& agent, std::stop_token stop) { return agent.heartbeatLoop(device, stop); }));
  workers_.push_back(
      spawn([device = *device](AgentLoop& agent, std::stop_token stop) { return agent.jobsLoop(device, stop); }));
}

void AgentLoop::restartWorkers() {
  cancelWorkers();
  workers_.clear();
  launchWorkers();
}

void AgentLoop::cancelWorkers() {
  for (const TaskHandle& worker : workers_) retire(worker);
}

void AgentLoop::cancelTasks() {
  cancelWorkers();
  if (linkTask_) retire(*linkTask_);
  if (restore_) retire(*restore_);
}

void AgentLoop::retire(const TaskHandle& task) {
  task.cancel();
  std::erase_if(retired_, [](const TaskHandle& earlier) { return earlier.isFinished(); });
  retired_.push_back(task);
}

}  // namespace sendora
