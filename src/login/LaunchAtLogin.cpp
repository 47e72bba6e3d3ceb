/*
 * Turns a login toggle into calls on the login-item service and turns that service's answers back
 * into a toggle state and a message. A stored flag, set by the first switch, decides whether the
 * service is asked at all. A switch sets the flag, changes the login item, reads its status back
 * and stores the resulting state. After construction the state and message change only in show(),
 * which also sends the signal.
 */
#include "login/LaunchAtLogin.h"

#include <exception>
#include <utility>

#include "settings/OpenAtLoginKeys.h"

namespace sendora {
namespace {

const QString kNotFoundMessage =
    QStringLiteral("Could not find the Sendora program to open at login. Reinstall Sendora, then try again.");
const QString kApprovalMessage =
    QStringLiteral("Allow Sendora in your desktop's autostart settings to open it at login.");
// {folder} is the autostart folder, {file} the entry in it.
const QString kTurnOnFailedMessage =
    QStringLiteral("Could not turn on Open Sendora at login. Check that %1 can be written, then try again.");
const QString kTurnOffFailedMessage =
    QStringLiteral("Could not turn off Open Sendora at login. Remove %1, then try again.");

std::optional<QString> messageFor(LoginItemStatus status) {
  switch (status) {
    case LoginItemStatus::notFound:
      return kNotFoundMessage;
    case LoginItemStatus::requiresApproval:
      return kApprovalMessage;
    // There is no default case, so a compiler can point out a status added later.
    case LoginItemStatus::notRegistered:
    case LoginItemStatus::enabled:
      break;
  }
  return std::nullopt;
}

// Registered, whether or not the user still has to allow it.
bool isRegistered(LoginItemStatus status) {
  return status == LoginItemStatus::enabled || status == LoginItemStatus::requiresApproval;
}

}  // namespace

LaunchAtLogin::LaunchAtLogin(std::shared_ptr<LoginItemService> service, std::shared_ptr<UserDefaults> defaults,
                             OpenURLFunction openURL, QObject* parent)
    : QObject(parent),
      service_(std::move(service)),
      defaults_(std::move(defaults)),
      openURL_(std::move(openURL)),
      isEnabled_(defaults_->boolean(openatlogin::kOpenAtLoginKey).value_or(true)) {
  // Once a switch was attempted, this replaces the stored preference with the status the service
  // reports.
  refresh();
}

void LaunchAtLogin::refresh() {
  if (!registrationAttempted()) return;
  const LoginItemStatus status = service_->status();
  show(isRegistered(status), messageFor(status));
}

void LaunchAtLogin::setEnabled(bool on) {
  // This comes before the switch because refresh() returns early while the flag is unset, which
  // would leave the toggle at its old state.
  defaults_->setBoolean(openatlogin::kRegistrationAttemptedKey, true);
  if (switchLoginItem(on)) {
    refresh();
  } else {
    // The failure is told through the message, with the toggle showing what
    // the desktop now reports; a refresh would replace the message.
    show(isRegistered(service_->status()), on ? kTurnOnFailedMessage.arg(service_->settingsPage().toLocalFile())
                                              : kTurnOffFailedMessage.arg(service_->entryFile()));
  }
  // Stores what the toggle ended up showing, not what was asked for: if switching on fails and the
  // status is notRegistered, false is stored.
  defaults_->setBoolean(openatlogin::kOpenAtLoginKey, isEnabled_);
}

void LaunchAtLogin::firstSuccessfulLink() {
  // setEnabled() sets the flag even when registering fails, so a later link does not try again.
  if (!registrationAttempted() && isEnabled_) setEnabled(true);
}

void LaunchAtLogin::openLoginItemsSettings() { openURL_(service_->settingsPage()); }

// False when the desktop refused the change.
bool LaunchAtLogin::switchLoginItem(bool on) {
  try {
    // A status of requiresApproval counts as registered, so switching on leaves that item alone,
    // while notFound does not count and is registered anew.
    const bool registered = isRegistered(service_->status());
    if (on && !registered) service_->registerItem();
    if (!on && registered) service_->unregisterItem();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool LaunchAtLogin::registrationAttempted() const {
  return defaults_->boolean(openatlogin::kRegistrationAttemptedKey).value_or(false);
}

void LaunchAtLogin::show(bool enabled, std::optional<QString> message) {
  // An unchanged state sends no signal, so refresh() can be called often without waking listeners.
  if (isEnabled_ == enabled && message_ == message) return;
  isEnabled_ = enabled;
  message_ = std::move(message);
  emit changed();
}

}  // namespace sendora
