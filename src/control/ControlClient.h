#pragma once

#include <QJsonObject>

#include "control/ControlEndpoint.h"
#include "control/ControlProtocol.h"

namespace sendora {

// Asks a running agent (the user's, or the system service) from another process. Blocks: it serves a
// command-line process that has nothing else to do while it waits.
struct ControlClient {
  enum class Outcome {
    answered,
    // Nothing listens: no socket, or one left by an agent that ended.
    notRunning,
    // An agent listens but took no request or gave no answer: all its
    // connections are taken, or it went meanwhile.
    busy,
    // The process at the other end is not the agent this user may trust.
    foreign,
    // This user may not use the socket.
    refused,
  };

  struct Reply {
    Outcome outcome = Outcome::notRunning;
    QJsonObject answer;
  };

  // How long a command waits.
  enum class Until {
    answered,
    // The answer, then the agent's end, which closes the socket.
    agentEnded,
  };

  // Sends `request` and waits `until`.
  static Reply ask(const ControlEndpoint& endpoint, const control::Request& request, Until until = Until::answered);
};

}  // namespace sendora
