#pragma once

#include <QUrl>
#include <stdexcept>

#include "login/LoginItemService.h"

namespace sendora::testing {

// The desktop's login items as the model sees them: registering makes the
// item enabled and unregistering removes it, unless the test makes the call
// fail, which leaves the status as it was.
class ScriptedLoginItem : public LoginItemService {
 public:
  LoginItemStatus status() const override {
    ++statusReads;
    return current;
  }

  void registerItem() override {
    ++registerCalls;
    if (registerFails) throw std::runtime_error("register refused");
    current = LoginItemStatus::enabled;
  }

  void unregisterItem() override {
    ++unregisterCalls;
    if (unregisterFails) throw std::runtime_error("unregister refused");
    current = LoginItemStatus::notRegistered;
  }

  QUrl settingsPage() const override { return QUrl("file:///home/user/.config/autostart"); }
  QString entryFile() const override { return "/home/user/.config/autostart/com.orvane.sendora.agent.desktop"; }

  LoginItemStatus current = LoginItemStatus::notRegistered;
  bool registerFails = false;
  bool unregisterFails = false;
  mutable int statusReads = 0;
  int registerCalls = 0;
  int unregisterCalls = 0;
};

}  // namespace sendora::testing
