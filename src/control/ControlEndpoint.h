#pragma once

#include <sys/types.h>
#include <QList>
#include <QString>
#include <optional>

namespace sendora {

// Where an agent takes its single-instance lock and listens for control
// commands. A user's agent keeps both in the user's runtime root, which only
// the user can enter, the user id in their names. The system's agent (the
// system service) keeps them in the runtime folder systemd makes for it,
// which its group may enter too.
struct ControlEndpoint {
  enum class Scope {
    // The user's own agent: only the user may speak to it.
    user,
    // The system service: its own account, root and the members of its group.
    system,
  };

  // The system service's account, and the group whose members may control it.
  static constexpr auto kSystemAccount = "sendora-agent";

  QString socketPath;
  QString lockPath;
  Scope scope = Scope::user;

  // In the runtime root (support/RuntimeRoot.h), created when missing. None
  // when the root cannot be made or is not a private directory of this user.
  static std::optional<ControlEndpoint> forCurrentUser();
  // Why forCurrentUser() gave none.
  static QString unavailable();
  // The endpoint's files in `directory`, which the caller has checked.
  static ControlEndpoint in(const QString& directory);

  // The system service's endpoint, in its runtime folder: the first folder
  // of $RUNTIME_DIRECTORY as systemd sets it, else /run/sendora-agent.
  static ControlEndpoint forSystem();
  // For the service itself: its endpoint, when the folder is a real one of
  // this account that nobody else can change; none otherwise.
  static std::optional<ControlEndpoint> forSystemService();
  // Why forSystemService() gave none.
  static QString systemUnavailable();
  // The socket's file mode: the user's alone, or also the group's.
  mode_t socketMode() const;
};

// The process at the other end of a connected local socket.
struct SocketPeer {
  uid_t user = 0;
  gid_t group = 0;
  // Its supplementary groups.
  QList<gid_t> groups;

  // This process, as a peer sees it.
  static SocketPeer self();
  // Whether `group` is the peer's primary or one of its supplementary groups.
  bool belongsTo(gid_t group) const;
};

// The peer of a connected local socket; none when the system does not say.
std::optional<SocketPeer> peerOf(qintptr descriptor);
// The user id of the process at the other end of a connected local socket.
std::optional<uid_t> peerUser(qintptr descriptor);

// Whether an agent running as `agent` at an endpoint of `scope` takes
// commands from `peer`: its own user always; at the system's endpoint also
// root and the members of the agent's group.
bool mayControl(const SocketPeer& peer, const SocketPeer& agent, ControlEndpoint::Scope scope);

// Whether a command line may trust `listener` as the agent of `scope`: at the
// user's endpoint only the user's own process, at the system's only the
// system account (a socket of anyone else's in that place is not the agent).
bool isExpectedAgent(uid_t listener, ControlEndpoint::Scope scope);

}  // namespace sendora
