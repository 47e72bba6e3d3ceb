/*
 * Holds the one list of commands and derives from it the lookup by name, the socket's vocabulary
 * and the dispatch of a request to its command.
 */
#include "app/commands/Commands.h"

#include "app/commands/LinkCommand.h"
#include "app/commands/QuitCommand.h"
#include "app/commands/ShareCommand.h"
#include "app/commands/ShowCommand.h"
#include "app/commands/StatusCommand.h"
#include "app/commands/UnlinkCommand.h"
#include "app/commands/UnshareCommand.h"

namespace sendora::commands {

// A new command is a class of its own in this folder and a line here.
const QList<const ControlCommand*>& all() {
  // Built on the first call and kept until the process exits, so the pointers handed out stay
  // valid, also for a task still running after answer() returns.
  static const ShowCommand show;
  static const StatusCommand status;
  static const LinkCommand link;
  static const UnlinkCommand unlink;
  static const QuitCommand quit;
  static const ShareCommand share;
  static const UnshareCommand unshare;
  static const QList<const ControlCommand*> list{&show, &status, &link, &unlink, &quit, &share, &unshare};
  return list;
}

const ControlCommand* named(QStringView name) {
  for (const ControlCommand* command : all()) {
    if (name == QLatin1String(command->declaration().name)) return command;
  }
  return nullptr;
}

control::Vocabulary vocabulary() {
  control::Vocabulary vocabulary;
  for (const ControlCommand* command : all()) {
    // A command that takes --json counts as having no payload: the flag is handled by
    // ControlCommand::run and never enters the request.
    const bool takesPatterns = command->declaration().arguments == ControlCommand::Arguments::patterns;
    vocabulary.insert(command->name(), takesPatterns ? control::Payload::patterns : control::Payload::none);
  }
  return vocabulary;
}

QCoro::Task<QJsonObject> answer(control::Request request, CommandContext& context, std::stop_token token) {
  const ControlCommand* command = named(request.command);
  // The result of named() is used without a null check, so the request must name a listed command.
  return command->answer(std::move(request), context, token);
}

}  // namespace sendora::commands
