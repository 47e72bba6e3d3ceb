#pragma once

#include <QTextStream>
#include <QUrl>

#include "client/NetworkSession.h"
#include "control/ControlEndpoint.h"
#include "credentials/StoreChoice.h"

namespace sendora {

// What the environment chose for the agent, each refused at start when invalid.
struct AgentSettings {
  QUrl origin;
  NetworkSessionSettings network;
  storechoice::Kind credentialStore;
};

// Runs the agent with `settings` until it is told to quit, and returns the
// process exit status. With `headless` there is no display, tray or window.
// A second agent of the same user does not start: a desktop start asks the
// running agent to show its window instead. `scope` says whose agent this is:
// the user's, or the system service's.
int runAgent(int& argc, char** argv, const AgentSettings& settings, bool headless, ControlEndpoint::Scope scope,
             QTextStream& output, QTextStream& errors);

// Whether a desktop start can reach a display; asked before Qt tries to.
bool hasDisplay();

}  // namespace sendora
