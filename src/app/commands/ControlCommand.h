#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QStringList>
#include <QTextStream>
#include <optional>
#include <stop_token>

#include "control/ControlEndpoint.h"
#include "control/ControlProtocol.h"

namespace sendora {

class CommandContext;

// One command for the running agent, whole: what it is called and takes, what
// --help says of it, how the agent answers it and what the command line
// prints of the answer. Commands.cpp lists every command; the command line,
// its usage text and the control socket's vocabulary are made from that
// list. The agent's answer and the printed lines are pure virtual: a command
// that leaves one out does not build.
class ControlCommand {
 public:
  // What follows the command's name on the command line.
  enum class Arguments {
    none,
    // An optional --json: the agent's answer as it came.
    json,
    // One pattern or more, sent with the request.
    patterns,
  };

  struct Declaration {
    // The word on the command line and in the request.
    const char* name;
    Arguments arguments;
    // What --help says of it, a line for each line; none for a request that
    // only the agent's own processes send, which the command line does not take.
    const char* description;
    // The command line returns once the agent has ended, not at its answer.
    bool endsAgent = false;
  };

  explicit ControlCommand(Declaration declaration) : declaration_(declaration) {}
  virtual ~ControlCommand() = default;
  ControlCommand(const ControlCommand&) = delete;
  ControlCommand& operator=(const ControlCommand&) = delete;

  const Declaration& declaration() const { return declaration_; }
  QString name() const { return QString::fromLatin1(declaration_.name); }
  // Whether a person types it, as --help lists it.
  bool onCommandLine() const { return declaration_.description != nullptr; }

  // The agent's side: its answer to `request`, which names this command.
  virtual QCoro::Task<QJsonObject> answer(control::Request request, CommandContext& context,
                                          std::stop_token token) const = 0;
  // The command line's side: what a person reads of the agent's answer.
  // Throws for an answer it cannot read.
  virtual QStringList lines(const QJsonObject& answer) const = 0;
  // The command line's side while no agent of this user runs: the exit
  // status of doing the work without it, or none when only an agent can.
  virtual std::optional<int> withoutAgent(const control::Request& request, QTextStream& output,
                                          QTextStream& errors) const;

  // Asks the agent at `endpoint` and prints its answer, or all of it with
  // `json`. Returns the process exit status: 0 when the agent did what was
  // asked, 1 when no agent runs, it is busy or it refused.
  int run(const ControlEndpoint& endpoint, const QStringList& patterns, bool json, QTextStream& output,
          QTextStream& errors) const;

 private:
  Declaration declaration_;
};

}  // namespace sendora
