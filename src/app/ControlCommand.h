#pragma once

#include <QTextStream>

#include "control/ControlEndpoint.h"
#include "control/ControlProtocol.h"

namespace sendora {

// `sendora-agent status|link|unlink|quit`: asks the running agent and prints
// its answer. Returns the process exit status: 0 when the agent did what was
// asked, 1 when no agent runs or it refused.
int runControlCommand(const ControlEndpoint& endpoint, control::Command command, bool json, QTextStream& output,
                      QTextStream& errors);

}  // namespace sendora
