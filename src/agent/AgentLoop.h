#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "agent/DeviceLink.h"
#include "agent/JobObserver.h"
#include "agent/JobRun.h"
#include "agent/LoopHealth.h"
#include "agent/PrintedJobStore.h"
#include "agent/RecentJob.h"
#include "client/AgentClient.h"
#include "client/DeviceClient.h"
#include "credentials/CredentialStore.h"
#include "printing/PrinterCondition.h"
#include "printing/PrinterService.h"
#include "support/Clock.h"
#include "support/Completion.h"
#include "support/DesktopOpener.h"
#include "support/LocalPrinter.h"
#include "support/PrinterSharing.h"
#include "support/TaskHandle.h"

namespace sendora {

// What the agent measures its waits on, where it keeps documents while
// they print, and what it says once linked: that depends on whether a tray
// shows the agent, which the agent does not know.
struct AgentEnvironment {
  Clock* clock;
  QString temporaryRoot;
  QString linkedNotice;

  // The continuous clock and the user's own temporary folder.
  static AgentEnvironment system(QString linkedNotice);
};

// The agent: links the computer, keeps the printer list current on the
// service, sends heartbeats, and prints the jobs the service hands out. It
// owns the three worker loops and the link attempt (a DeviceLink, whose
// outcome it applies), lends each job (a JobRun) what it works with and
// observes it, and holds everything the window shows. Lives on the main
// thread; every field is read and written only there, and changed() follows
// every assignment of an observable field, also when the value stays the same.
//
// The owner awaits stopAndWait() before it destroys the agent: a task that
// is still running uses the agent at its next step.
class AgentLoop : public QObject, private JobObserver {
  Q_OBJECT
  Q_DISABLE_COPY(AgentLoop)

 public:
  using OnLinked = std::function<void()>;
  using OpenURL = OpenURLFunction;

  // Without `openURL`, pages open with the desktop's URL opener.
  AgentLoop(AgentClient client, std::unique_ptr<CredentialStore> store, PrinterService printerService,
            std::shared_ptr<PrintedJobStore> printedJobs, OnLinked onLinked, OpenURL openURL,
            AgentEnvironment environment, QObject* parent = nullptr);
  ~AgentLoop() override;

  // Every printer discovered, shared or not.
  const QList<LocalPrinter>& printers() const { return printers_; }
  // Which printers the service sees and may print to.
  const PrinterSharing& sharing() const { return sharing_; }
  // Takes effect at the next discovery and for the next job.
  void setSharing(PrinterSharing sharing);
  // What the agent says once linked from now on; the notice shown already
  // takes the new words when it is that one.
  void setLinkedNotice(QString text);
  // Newest first, at most five.
  const QList<RecentJob>& recentJobs() const { return recentJobs_; }
  // None while the computer is not linked.
  const std::optional<DeviceCredentials>& credentials() const { return credentials_; }
  bool isLinking() const { return isLinking_; }
  // The page where the user approves the link attempt in progress, once the
  // attempt has opened it; none when no attempt runs.
  const std::optional<QUrl>& approvalPage() const { return approvalPage_; }
  // The notice once the service has ended the link: the desktop also tells
  // it while the window is closed.
  static constexpr auto kServiceEndedLink = "The Sendora service ended this computer's link. Link again to print here.";
  // The worker loops, as loops() names them.
  static constexpr auto kPrintersSource = "printers";
  static constexpr auto kHeartbeatSource = "heartbeat";
  static constexpr auto kJobsSource = "jobs";
  // The printers upload, the heartbeat and the job poll, in that order.
  const QList<LoopHealth>& loops() const { return loops_; }
  // The latest message for the user; once set, never none again.
  const std::optional<QString>& notice() const { return notice_; }
  // Whether the notice tells of something that went wrong, rather than of
  // progress (linking, linked, unlinked).
  bool noticeIsTrouble() const { return noticeIsTrouble_; }
  // Whether a worker loop's requests fail (the status says offline).
  bool isFailing() const;
  const QUrl& baseURL() const { return client_.baseURL(); }
  // Where the credentials are kept, as the user is shown it.
  QString storeDescription() const { return store_->description(); }
  // The proxy the agent's requests go through ("none" when direct).
  QString proxyDescription() const { return client_.session()->proxyFor(baseURL()); }
  // The one-line summary: not linked, offline, or linked with the printer count.
  QString status() const;
  bool shouldShowWindowOnLaunch() const;

  // Reads the stored credentials while the first discovery runs, and starts
  // the worker loops once both have ended; only the first call does
  // anything. A store that reads at once has been read when it returns.
  void start();
  // Reads the stored credentials while the event loop goes on; a store
  // that reads at once has been read when it returns.
  void restoreCredentials();
  // Whether the stored credentials are being read. Meanwhile the agent does
  // not know whether the computer is linked: link() waits for the read to
  // end, and unlink() does nothing.
  bool isRestoring() const { return restoring_; }
  // Calls `then` once the stored credentials have been read, at once when
  // no read runs; not when `context` has gone by then.
  void afterRestoring(QObject* context, std::function<void()> then);
  // Calls `then` once the first discovery has begun (its first status
  // command runs), at once when it has; not when `context` has gone by then.
  void afterDiscoveryBegan(QObject* context, std::function<void()> then);
  // Starts a link attempt unless one runs or the computer is linked; while
  // the credentials are read, once the read has ended.
  void link();
  // Forgets the device on this computer; the service keeps it until it is removed in setup.
  void unlink();
  void openSetup();
  // The desktop's opener started but could not show `page`: the user is
  // pointed to the address instead.
  void tellNotOpened(const QUrl& page);
  // Asks every task to stop; does not wait.
  void shutdown();
  // Stops every task for good and resumes once all of them have ended, also
  // those cancelled earlier by unlink() or a restart. A job that must be
  // withdrawn from CUPS gets 10 seconds for it; then, or at giveUp(), the
  // withdrawal ends unconfirmed and its ledger entry stays. From the call on,
  // link(), unlink() and start() do nothing, so no new work begins.
  QCoro::Task<void> stopAndWait();
  // Ends what stopAndWait() still waits for at once.
  void giveUp();

  // The name to register under for the name the system gives: shortened to
  // the longest free text, and "Linux computer" when nothing but blanks is left.
  static QString deviceName(const QString& systemName);

 signals:
  void changed();

 private:
  // Shows what one link attempt tells while it is the current one.
  class LinkWatch;

  // A notice shown while a problem lasts, and the one it replaced.
  struct PassingNotice {
    std::optional<QString> text;
    std::optional<QString> before;
    bool beforeWasTrouble = false;
  };
  // What the printers loop remembers of its last upload: the shared printers
  // before the service's view of their condition.
  struct UploadMemory {
    std::optional<QList<LocalPrinter>> printers;
    std::optional<double> time;
  };
  using TaskBody = std::function<QCoro::Task<void>(AgentLoop& agent, std::stop_token stop)>;
  using Pass = std::function<QCoro::Task<void>(std::stop_token stop)>;
  // What a discovery found, or how it failed.
  using Discovery = Completion<QList<LocalPrinter>>;

  template <typename T>
  void assign(T& field, T value) {
    field = std::move(value);
    emit changed();
  }
  // Calls `then` once `holds` is true, at once when it is; not when
  // `context` has gone by then.
  void once(QObject* context, std::function<bool()> holds, std::function<void()> then);
  void setNotice(const QString& text);
  // Forgets the device and, once the store has let it go, says `forgotten`.
  void forgetDevice(const QString& forgotten, bool isTrouble);
  // The service refused the device's token: forgets the device, as unlink()
  // does, but tells the user that the service ended the link, not they.
  void endRevokedLink();
  // A notice of progress rather than of trouble.
  void setProgressNotice(const QString& text);
  // Shows `problem` while it lasts; with none, the notice from before it
  // comes back, unless another notice has replaced the problem's meanwhile.
  void showPassing(PassingNotice& passing, const std::optional<QString>& problem);
  // Before a failed link request is tried again: the notice names the proxy
  // when the proxy failed it, the service's host when its certificate was
  // not trusted, else it is `retrying`.
  void noticeRetry(const std::exception_ptr& failure, const QString& retrying);
  // The loop `source` is failing for `failure`; it has recovered once a pass
  // gets through, and the service answered it when a request of it did.
  void markFailing(const QString& source, const std::exception_ptr& failure);
  void markRecovered(const QString& source);
  void markAnswered(const QString& source);
  // No loop is failing: those of the device before are gone, and the next
  // ones have not yet tried.
  void clearFailures();
  LoopHealth& healthOf(const QString& source);
  // The link attempt is over: no approval page is open any more.
  void endLinking();
  // Why the store could not keep the credentials of a link; none when it can.
  std::optional<QString> whyCredentialsCannotBeKept();

  // AgentLoop.cpp: tasks and their lifecycle.
  TaskHandle spawn(TaskBody body);
  QCoro::Task<void> readCredentials(std::stop_token stop);
  // The first discovery, then the worker loops once the credentials are read too.
  QCoro::Task<void> startWorkers(std::stop_token stop);
  // The printers loop's first pass takes `first` rather than discovering.
  void launchWorkers(std::optional<Discovery> first = std::nullopt);
  void restartWorkers();
  void cancelWorkers();
  void cancelTasks();
  // Cancels `task` and keeps it until it has ended, for stopAndWait().
  void retire(const TaskHandle& task);

  // One link attempt, its outcome applied while the attempt is current.
  QCoro::Task<void> runLink(qint64 attemptGeneration, std::stop_token stop);
  void applyLink(const LinkOutcome& outcome);
  // Keeps the credentials of an approved link and starts the loops with them.
  void keepLink(const DeviceCredentials& linked);

  // AgentLoopWorkers.cpp; without a device the printers loop only discovers.
  QCoro::Task<void> printerLoop(std::optional<DeviceClient> device, std::optional<Discovery> first,
                                std::stop_token stop);
  QCoro::Task<void> heartbeatLoop(DeviceClient device, std::stop_token stop);
  QCoro::Task<void> jobsLoop(DeviceClient device, std::stop_token stop);
  // Runs `pass` until the task is cancelled or an error ends the loop; a
  // failed pass marks `source` failing and is retried after the backoff, a
  // successful one clears it and is followed by `pause` seconds.
  QCoro::Task<void> runLoop(QString source, Pass pass, double pause, std::stop_token stop);
  QCoro::Task<void> passAndPause(QString source, Pass pass, double pause, std::stop_token stop);
  QCoro::Task<void> refreshPrinters(std::optional<DeviceClient> device, UploadMemory& memory,
                                    std::optional<Discovery> first, std::stop_token stop);
  // What `first` holds when there is one, else a discovery of its own.
  QCoro::Task<QList<LocalPrinter>> discover(std::optional<Discovery> first, std::stop_token stop);
  QCoro::Task<void> takeNextJob(DeviceClient device, std::stop_token stop);

  // JobObserver: what a job run tells, on the agent's fields. The jobs loop
  // shows as failing while a request of the job waits to be tried again; the
  // next report that gets through clears it.
  void rowChanged(const RecentJob& row) override;
  void printersFound(const QList<LocalPrinter>& printers) override;
  // Shows why the ledger cannot be read, or, with none, takes that notice
  // back once it reads again.
  void ledgerProblem(const std::optional<QString>& problem) override;
  void requestRetrying(const std::exception_ptr& failure) override;
  void reportDelivered() override;
  void withdrawalUnconfirmed(const UnwithdrawnJob& job) override;
  // Withdraws, before the stop ends, each job a run left unconfirmed; the
  // ledger forgets only one CUPS confirms gone.
  QCoro::Task<void> withdrawUnwithdrawn();

  QList<LocalPrinter> printers_;
  PrinterSharing sharing_;
  QList<RecentJob> recentJobs_;
  std::optional<DeviceCredentials> credentials_;
  bool isLinking_ = false;
  std::optional<QUrl> approvalPage_;
  // Whether the desktop's opener took the approval page, until it says it failed.
  bool approvalPageOpened_ = false;
  std::optional<QString> notice_;
  bool noticeIsTrouble_ = false;
  // Why the ledger cannot be read; why the connection fails the loops (the
  // proxy, the service's certificate).
  PassingNotice ledgerNotice_;
  PassingNotice connectionNotice_;
  QList<LoopHealth> loops_;
  AgentClient client_;
  std::unique_ptr<CredentialStore> store_;
  PrinterService printerService_;
  std::shared_ptr<PrintedJobStore> printedJobs_;
  std::vector<TaskHandle> workers_;
  std::optional<TaskHandle> linkTask_;
  std::optional<TaskHandle> restore_;
  bool restoring_ = false;
  bool discoveryBegan_ = false;
  // Jobs runs left in CUPS unconfirmed, for stopAndWait() to withdraw.
  std::vector<UnwithdrawnJob> unwithdrawn_;
  // Cancelled tasks that may not have ended yet.
  std::vector<TaskHandle> retired_;
  qint64 generation_ = 0;
  bool started_ = false;
  bool stopping_ = false;
  // Stopped when the owner can wait for the tasks no longer.
  std::stop_source giveUp_;
  OpenURL openURL_;
  OnLinked onLinked_;
  Clock* clock_;
  QString temporaryRoot_;
  QString linkedNotice_;
};

}  // namespace sendora
