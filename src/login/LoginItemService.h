#pragma once

#include <QString>
#include <QUrl>

namespace sendora {

enum class LoginItemStatus {
  notRegistered,
  // Registered and allowed to open at login.
  enabled,
  // Registered, but the user still has to allow it in the desktop's settings.
  requiresApproval,
  // Registered, but what it would start cannot be found.
  notFound,
};

// The desktop's login-item service for this program, so that the
// open-at-login model runs without the desktop.
class LoginItemService {
 public:
  virtual ~LoginItemService() = default;

  virtual LoginItemStatus status() const = 0;
  // Both throw a std::exception whose what() says what went wrong.
  virtual void registerItem() = 0;
  virtual void unregisterItem() = 0;
  // Where the user allows or removes login items.
  virtual QUrl settingsPage() const = 0;
  // The entry that makes this program open at login, to be removed by hand
  // when the desktop refuses to.
  virtual QString entryFile() const = 0;
};

}  // namespace sendora
