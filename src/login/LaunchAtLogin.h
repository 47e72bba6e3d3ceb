#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "login/LoginItemService.h"
#include "settings/UserDefaults.h"
#include "support/DesktopOpener.h"

namespace sendora {

// The model behind "Open Sendora at login". Until the first switch the
// toggle mirrors the stored preference (on by default) and the desktop is
// not asked; from then on it follows the login item's status. The first
// successful link registers the login item once, unless the user has
// already switched. Main thread only.
class LaunchAtLogin : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(LaunchAtLogin)

 public:
  // Runs refresh(). `openURL` defaults to the desktop's opener.
  LaunchAtLogin(std::shared_ptr<LoginItemService> service, std::shared_ptr<UserDefaults> defaults,
                OpenURLFunction openURL = openWithDesktop, QObject* parent = nullptr);

  bool isEnabled() const { return isEnabled_; }
  // A hint or a failure shown under the toggle.
  const std::optional<QString>& message() const { return message_; }
  const std::shared_ptr<LoginItemService>& service() const { return service_; }
  const std::shared_ptr<UserDefaults>& defaults() const { return defaults_; }

  // Reads the login item's status again, once the user has switched.
  void refresh();
  // Registers or unregisters the login item as needed. A failure becomes
  // the message; it never escapes.
  void setEnabled(bool on);
  // Registers the login item when nobody has switched yet and the toggle is on.
  void firstSuccessfulLink();
  void openLoginItemsSettings();

 signals:
  // After any change of isEnabled or message.
  void changed();

 private:
  bool switchLoginItem(bool on);
  bool registrationAttempted() const;
  void show(bool enabled, std::optional<QString> message);

  std::shared_ptr<LoginItemService> service_;
  std::shared_ptr<UserDefaults> defaults_;
  OpenURLFunction openURL_;
  bool isEnabled_ = true;
  std::optional<QString> message_;
};

}  // namespace sendora
