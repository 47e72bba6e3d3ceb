#pragma once

#include <sys/types.h>
#include <QString>
#include <optional>

namespace sendora {

// Where this user's agent takes its single-instance lock and listens for
// control commands: both in the user's runtime root, which only the user can
// enter, the user id in their names.
struct ControlEndpoint {
  QString socketPath;
  QString lockPath;

  // In the runtime root (support/RuntimeRoot.h), created when missing. None
  // when the root cannot be made or is not a private directory of this user.
  static std::optional<ControlEndpoint> forCurrentUser();
  // Why forCurrentUser() gave none.
  static QString unavailable();
  // The endpoint's files in `directory`, which the caller has checked.
  static ControlEndpoint in(const QString& directory);
};

// The user id of the process at the other end of a connected local socket.
std::optional<uid_t> peerUser(qintptr descriptor);

}  // namespace sendora
