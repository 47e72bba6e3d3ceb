#pragma once

#include <QObject>
#include <functional>
#include <memory>

#include "agent/AgentLoop.h"
#include "client/AgentClient.h"
#include "content/AgentContent.h"
#include "content/ContentHost.h"
#include "content/ContentModels.h"
#include "content/ContentRow.h"
#include "credentials/StoreChoice.h"
#include "login/LaunchAtLogin.h"
#include "settings/NotificationSetting.h"
#include "settings/SharingSettings.h"
#include "support/DesktopOpener.h"
#include "support/TaskHandle.h"
#include "updates/UpdateChecker.h"

namespace sendora {

// The composition root: owns the service client, the open-at-login model,
// the sharing and notification settings and, made on first use, the agent and the update checker. It runs the
// launch sequence, decides when the window is shown, performs what the
// content's controls ask for, and runs the one termination flow that every
// way of quitting leads to. The desktop and the headless shell differ only in
// how they show the window and report what happens.
class AppDelegate : public QObject, public ContentHost {
  Q_OBJECT

 public:
  // How the models are made; tests make their own.
  struct Makers {
    std::function<std::unique_ptr<LaunchAtLogin>(OpenURLFunction openURL)> login;
    std::function<std::unique_ptr<SharingSettings>()> sharing;
    std::function<std::unique_ptr<AgentLoop>(const AgentClient& client, std::function<void()> onLinked,
                                             OpenURLFunction openURL)>
        agent;
    std::function<std::unique_ptr<UpdateChecker>(const AgentClient& client, OpenURLFunction openURL)> updates;
    // Opens a page or a folder for the user, and tells when that failed
    // after all; what every model opens goes through it.
    WatchedOpenFunction openURL;

    // The system's credential store of the `store` kind, printers and
    // ledger; the desktop's opener. Only a desktop start registers the agent
    // to open at login once linked: a headless agent is started by its
    // service unit, and an autostart entry would start a second, desktop
    // agent beside it.
    static Makers production(bool desktop, storechoice::Kind store);
  };

  // Makes the open-at-login model and the sharing and notification settings at once, the agent and the update checker
  // when they are first asked for.
  AppDelegate(AgentClient client, Makers makers, QObject* parent = nullptr);
  ~AppDelegate() override;

  LaunchAtLogin& login() { return *login_; }
  SharingSettings& sharing() { return *sharing_; }
  AgentLoop& agent();
  UpdateChecker& updates();

  void setWindowShower(std::function<void()> show) override { showWindow_ = std::move(show); }
  void activated() override { login_->refresh(); }
  void setTrayShown(bool shown) override;
  // False when this agent has no window.
  bool showMainWindow();

  // Starts the agent, watches the update checker's version information,
  // starts the checks, and shows the window once the agent has found the
  // computer not linked.
  void launch();
  // Stops the update checker, waits for the agent's tasks to end, then quits
  // the application with status 0. Asked again while that runs, it gives up
  // on what the agent still waits for and quits within a second with status 1.
  void terminate();
  // The application is ending: nothing may keep running.
  void willTerminate();

  ContentState contentState() override { return models().snapshot(); }
  void onContentChange(QObject* context, const std::function<void()>& react) override;
  void perform(Action action, bool checked, const QString& subject) override;

 private:
  ContentModels models();
  // The models' way to open a page: a failure is told as the agent's notice.
  OpenURLFunction opener();
  void forceTermination();
  void observeVersion();

  AgentClient client_;
  std::unique_ptr<LaunchAtLogin> login_;
  std::unique_ptr<SharingSettings> sharing_;
  // Kept in the open-at-login model's store of the user's defaults.
  std::unique_ptr<NotificationSetting> notifications_;
  Makers makers_;
  std::unique_ptr<UpdateChecker> updates_;
  std::unique_ptr<AgentLoop> agent_;
  std::function<void()> showWindow_;
  bool terminating_ = false;
  int exitStatus_ = 0;
  TaskHandle termination_;
};

}  // namespace sendora
