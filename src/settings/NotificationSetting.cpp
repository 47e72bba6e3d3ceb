/*
 * Keeps one on/off choice in memory, on when nothing valid is stored, and passes each new choice
 * to the shared defaults.
 */
#include "settings/NotificationSetting.h"

#include <utility>

namespace sendora {

NotificationSetting::NotificationSetting(std::shared_ptr<UserDefaults> defaults, QObject* parent)
    : QObject(parent),
      defaults_(std::move(defaults)),
      isEnabled_(defaults_->boolean(kNotificationsKey).value_or(true)) {}

void NotificationSetting::setEnabled(bool on) {
  // Stored even when unchanged, so an implied default becomes an explicit entry.
  defaults_->setBoolean(kNotificationsKey, on);
  if (on == isEnabled_) return;
  isEnabled_ = on;
  emit changed();
}

}  // namespace sendora
