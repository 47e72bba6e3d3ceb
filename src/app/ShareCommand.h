#pragma once

#include <QStringList>
#include <QTextStream>

#include "control/ControlProtocol.h"

namespace sendora {

// The lines that tell which queues are shared: a heading, then the names.
QStringList sharedQueueLines(const QStringList& queues);
// A line for each pattern of an unshare that matches no queue now.
QStringList unmatchedLines(const QStringList& patterns);

// `share` and `unshare` while no agent runs: changes the settings file,
// says so, and prints the local queues shared from now on. Returns the
// process exit status.
int shareWithoutAgent(const control::Request& request, QTextStream& output, QTextStream& errors);

}  // namespace sendora
