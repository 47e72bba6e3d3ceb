#pragma once

#include <QTextStream>

#include "control/ControlEndpoint.h"
#include "control/ControlProtocol.h"

namespace sendora {

// `sendora-agent status|link|unlink|quit|share|unshare`: asks the running
// agent and prints its answer; share and unshare change the user's settings
// file themselves only when nothing listens for the user's agent. Returns
// the process exit status: 0 when the agent did what was asked, 1 when no
// agent runs, it is busy or it refused.
int runControlCommand(const ControlEndpoint& endpoint, const control::Request& request, bool json, QTextStream& output,
                      QTextStream& errors);

}  // namespace sendora
