#pragma once

#include <QObject>
#include <memory>

#include "settings/UserDefaults.h"

namespace sendora {

// Whether the desktop tells the user, while the window is closed, of what
// needs them. On unless the user's defaults say otherwise. Main thread only.
class NotificationSetting : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(NotificationSetting)

 public:
  // Its value in the user's defaults, true or false.
  static constexpr auto kNotificationsKey = "notifications";

  explicit NotificationSetting(std::shared_ptr<UserDefaults> defaults, QObject* parent = nullptr);

  bool isEnabled() const { return isEnabled_; }
  // A file that cannot be written leaves the choice to this run only.
  void setEnabled(bool on);

 signals:
  // After any change of isEnabled.
  void changed();

 private:
  std::shared_ptr<UserDefaults> defaults_;
  bool isEnabled_;
};

}  // namespace sendora
