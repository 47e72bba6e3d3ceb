#pragma once

#include <functional>

#include "agent/AgentLoop.h"
#include "content/AgentContent.h"
#include "content/ContentRow.h"
#include "login/LaunchAtLogin.h"
#include "settings/NotificationSetting.h"
#include "settings/SharingSettings.h"
#include "updates/UpdateChecker.h"

namespace sendora {

// The models the content is drawn from and its controls reach, and
// what only the application around them can do.
struct ContentModels {
  AgentLoop& agent;
  UpdateChecker& updates;
  LaunchAtLogin& login;
  SharingSettings& sharing;
  NotificationSetting& notifications;
  // Opens the support page.
  std::function<void()> openSupport;
  // Shows the window, where the front end has one.
  std::function<void()> showWindow;
  // Runs the application's one termination flow.
  std::function<void()> quit;

  // What every front end draws, taken at one moment.
  ContentState snapshot() const;
  // Calls the one model operation behind a control; `checked` is a toggle's
  // new value, `subject` what a choice is about.
  void perform(Action action, bool checked, const QString& subject) const;
};

}  // namespace sendora
