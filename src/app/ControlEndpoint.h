#pragma once

#include <sys/types.h>
#include <QString>
#include <optional>

namespace sendora {

// Where this user's agent takes its single-instance lock and listens for
// control commands: both in a directory that only the user can enter, the
// user id in their names.
struct ControlEndpoint {
  QString socketPath;
  QString lockPath;

  // $XDG_RUNTIME_DIR when it names a directory the user owns and nobody else
  // may enter; otherwise a private folder with the user id in its name in the
  // temporary directory, created when missing. None when that folder is
  // somebody else's or not a plain directory.
  static std::optional<ControlEndpoint> forCurrentUser();
  // Why forCurrentUser() gave none.
  static QString unavailable();
  // The endpoint's files in `directory`, which the caller has checked.
  static ControlEndpoint in(const QString& directory);
};

// The user id of the process at the other end of a connected local socket.
std::optional<uid_t> peerUser(qintptr descriptor);

}  // namespace sendora
