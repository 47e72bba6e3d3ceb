#pragma once

#include <QList>
#include <QStringView>

#include "app/commands/ControlCommand.h"
#include "control/ControlProtocol.h"

// Every command for the running agent, in the order --help lists them.
namespace sendora::commands {

const QList<const ControlCommand*>& all();
// None for a word that names no command.
const ControlCommand* named(QStringView name);
// What the agent's control socket takes.
control::Vocabulary vocabulary();
// The agent's answer to `request`, which names a command of the vocabulary:
// the socket hears no other.
QCoro::Task<QJsonObject> answer(control::Request request, CommandContext& context, std::stop_token token);

}  // namespace sendora::commands
