#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>
#include <stop_token>

#include "client/AgentClient.h"
#include "client/WireMessages.h"
#include "support/Clock.h"
#include "support/DesktopOpener.h"
#include "support/TaskHandle.h"

namespace sendora {

// Asks the service every six hours which agent versions it offers and still
// supports, keeps the last usable answer, and derives from it whether an
// update is available and whether this version is no longer supported. It
// only ever opens the download page; it never installs anything and never
// stops the agent. Main thread only.
class UpdateChecker : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(UpdateChecker)

 public:
  // `sleep` defaults to the continuous clock, `openURL` to the desktop's opener.
  explicit UpdateChecker(AgentClient client, SleepFunction sleep = defaultSleep(),
                         OpenURLFunction openURL = openWithDesktop, QObject* parent = nullptr);
  // Cancels the periodic checks.
  ~UpdateChecker() override;

  static SleepFunction defaultSleep();

  // The last answer that passed every check; absent when there is none or
  // when the last answer was not usable.
  const std::optional<AppVersionInfo>& info() const { return info_; }

  // Starts the periodic checks: the first at once, each later one six hours
  // after the previous one has finished. Does nothing while they run.
  void start();
  // Cancels the periodic checks, if any.
  void stop();
  // One check. Never fails: a failure keeps the last usable answer, except
  // an unsafe download URL, which clears it.
  QCoro::Task<void> check(std::stop_token token);

  bool hasUpdate() const;
  bool needsAttention() const;

  // Opens the download page when there is an update.
  void downloadUpdate();
  // Hides the unsupported warning until the service names another minimum.
  void dismissUnsupported();

 signals:
  // After every assignment of the answer or of the dismissal.
  void changed();

 private:
  static QCoro::Task<void> checkPeriodically(QPointer<UpdateChecker> checker, SleepFunction sleep,
                                             std::stop_token token);
  bool isOffered(const AppVersionInfo& answer) const;
  void setInfo(std::optional<AppVersionInfo> info);

  AgentClient client_;
  SleepFunction sleep_;
  OpenURLFunction openURL_;
  std::optional<AppVersionInfo> info_;
  std::optional<QString> dismissedMinimum_;
  std::optional<TaskHandle> task_;
};

}  // namespace sendora
