/*
 * Turns the arguments of one start into an Invocation and builds the two help texts; nothing is
 * run or printed here. parse() takes --system off the front or the end and hands the rest to
 * ownInvocation(), which leaves a lone word to single(). systemInvocation() then marks the result
 * as the system agent's or turns it down. Mistakes come back as Mode::invalid, with a problem text
 * only where there is something to name. Parsing and usage() both keep to commands whose
 * onCommandLine() is true, so the help lists what can be typed.
 */
#include "app/CommandLine.h"

#include <algorithm>

#include "app/ServiceOrigin.h"
#include "app/commands/Commands.h"

namespace sendora {
namespace {

// An option added here belongs in the list in invalid() too; otherwise using it in the wrong place
// is reported as an unknown option.
constexpr auto kHeadless = "--headless";
constexpr auto kSystem = "--system";
constexpr auto kHelp = "--help";
constexpr auto kShortHelp = "-h";
constexpr auto kVersion = "--version";
constexpr auto kJson = "--json";
constexpr auto kPrinters = "printers";
constexpr auto kPatterns = "PATTERN...";

constexpr auto kUsageLines =
    "Usage: sendora-agent [--headless | --help | --version | COMMAND]\n"
    "       sendora-agent --system [--headless | COMMAND]\n";
constexpr auto kMoreHelp = "Run 'sendora-agent --help' for every mode and command.\n";
constexpr auto kUnknownCommand = "Unknown command '%1'.";
constexpr auto kUnknownOption = "Unknown option '%1'.";
constexpr auto kEmptyPattern = "An empty pattern matches no printer.";

constexpr auto kUsageDetails =
    "\n"
    "Without arguments the Sendora print agent starts with its tray icon and its\n"
    "window. Only one agent runs per user; starting it again shows its window.\n"
    "\n"
    "  --headless      run without a display: no tray icon, no window; notices and\n"
    "                  status changes are printed on standard output, and linking\n"
    "                  starts at once when this computer is not linked\n"
    "  -h, --help      show this help\n"
    "  --version       show the version and the build\n"
    "  --system        the system service's agent instead of this user's: the\n"
    "                  service runs --system --headless, and root and the members\n"
    "                  of the group sendora-agent give it the commands below\n"
    "                  (--system may also come last)\n"
    "\n"
    "Commands for the running agent:\n";
constexpr auto kUsageEnd =
    "\n"
    "Other commands:\n"
    "  printers        list the local CUPS queues as the agent sees them, one JSON\n"
    "                  object per line\n"
    "\n"
    "Environment:\n"
    "  %1  the service's origin (HTTPS; plain HTTP only to this\n"
    "                    computer); the default is %2\n";

// The usage's columns: the synopses are indented, the descriptions start
// after the synopsis column. A wider synopsis puts its first line at the next
// stop, so that wide neighbours still line up.
constexpr qsizetype kIndent = 2;
constexpr qsizetype kSynopsisWidth = 16;
constexpr qsizetype kStop = 4;

// What the command line takes for `command`.
QString synopsisOf(const ControlCommand& command) {
  switch (command.declaration().arguments) {
    case ControlCommand::Arguments::none:
      return command.name();
    case ControlCommand::Arguments::json:
      return command.name() + " [" + kJson + "]";
    case ControlCommand::Arguments::patterns:
      return command.name() + " " + kPatterns;
  }
  return command.name();
}

QString usageOf(const ControlCommand& command) {
  const QString synopsis = synopsisOf(command);
  // Rounds up to the next multiple of kStop strictly above the length, so at least one space
  // follows the synopsis. "status [--json]" has 15 characters and gets 16; "share PATTERN..." has
  // 16 and "unshare PATTERN..." has 18, and both get 20.
  const qsizetype width = std::max(kSynopsisWidth, (synopsis.size() / kStop + 1) * kStop);
  const QStringList lines = QString::fromUtf8(command.declaration().description).split(u'\n');
  QString usage = QString(kIndent, u' ') + synopsis.leftJustified(width) + lines.first() + u'\n';
  // Further description lines start at column 18 (2 + 16), even when a wide synopsis pushed the
  // first one to the right.
  for (const QString& line : lines.mid(1)) usage += QString(kIndent + kSynopsisWidth, u' ') + line + u'\n';
  return usage;
}

QString commandsUsage() {
  QString usage;
  for (const ControlCommand* command : commands::all()) {
    if (command->onCommandLine()) usage += usageOf(*command);
  }
  return usage;
}

Invocation controlInvocation(const ControlCommand* command, bool json = false) {
  return Invocation(Invocation::Mode::control, command, json);
}

// The command of the command line that `word` names. The others are what the
// agent's own processes send (a second start's show).
const ControlCommand* typedCommand(const QString& word) {
  const ControlCommand* command = commands::named(word);
  return command && command->onCommandLine() ? command : nullptr;
}

// Arguments this program does not take: an unknown first word is named.
Invocation invalid(const QStringList& arguments) {
  Invocation invocation(Invocation::Mode::invalid);
  const QString& first = arguments.first();
  // Uses named() rather than typedCommand(), so a command that only the agent's own processes send
  // is not called unknown. A known word in the wrong place, such as "--json" alone, leaves the
  // problem empty and the usage has to explain it. The list must not be empty, which both callers
  // ensure.
  const bool known = first.startsWith(u'-')
                         ? QStringList{kHeadless, kHelp, kShortHelp, kVersion, kSystem, kJson}.contains(first)
                         : first == kPrinters || commands::named(first) != nullptr;
  if (!known) invocation.problem = QString(first.startsWith(u'-') ? kUnknownOption : kUnknownCommand).arg(first);
  return invocation;
}

Invocation withPatterns(const ControlCommand* command, const QStringList& patterns) {
  // One empty pattern turns down the whole request, even beside good ones, so a command is never
  // carried out in part.
  if (!patterns.contains(QString())) return Invocation(Invocation::Mode::control, command, false, patterns);
  Invocation invocation(Invocation::Mode::invalid);
  invocation.problem = kEmptyPattern;
  return invocation;
}

Invocation single(const QString& argument) {
  if (argument == kHeadless) return Invocation(Invocation::Mode::headless);
  if (argument == kHelp || argument == kShortHelp) return Invocation(Invocation::Mode::help);
  if (argument == kVersion) return Invocation(Invocation::Mode::version);
  if (argument == kPrinters) return Invocation(Invocation::Mode::printers);
  const ControlCommand* command = typedCommand(argument);
  // A command that needs patterns is incomplete on its own: "share" falls through to invalid(),
  // which knows the word and therefore sets no problem.
  if (command && command->declaration().arguments != ControlCommand::Arguments::patterns) {
    return controlInvocation(command);
  }
  return invalid({argument});
}

Invocation ownInvocation(const QStringList& arguments) {
  if (arguments.isEmpty()) return Invocation(Invocation::Mode::desktop);
  if (arguments.size() == 1) return single(arguments[0]);
  const ControlCommand* command = typedCommand(arguments[0]);
  if (!command) return invalid(arguments);
  switch (command->declaration().arguments) {
    case ControlCommand::Arguments::none:
      break;
    case ControlCommand::Arguments::json:
      // Compares the whole list, so "status --json" passes, while a third word or a different
      // second one ends in invalid().
      if (arguments == QStringList{arguments[0], kJson}) return controlInvocation(command, true);
      break;
    case ControlCommand::Arguments::patterns:
      // Every further word is a pattern here, even one that looks like an option: "share --json"
      // asks for a pattern "--json".
      return withPatterns(command, arguments.mid(1));
  }
  return invalid(arguments);
}

// Only the headless agent and the commands for it have a system form.
Invocation systemInvocation(Invocation invocation) {
  // Passed on unchanged to keep its problem text; the invocation made below for a mode without a
  // system form has none.
  if (invocation.mode == Invocation::Mode::invalid) return invocation;
  // "--system" alone also ends here: with nothing left to parse it becomes the desktop mode, which
  // has no system form.
  if (invocation.mode != Invocation::Mode::headless && invocation.mode != Invocation::Mode::control) {
    return Invocation(Invocation::Mode::invalid);
  }
  invocation.system = true;
  return invocation;
}

}  // namespace

Invocation Invocation::parse(const QStringList& arguments) {
  // Only one --system is taken off. In "--system status --system" the second one stays behind as
  // an extra word after status, and the line is invalid.
  if (!arguments.isEmpty() && arguments.first() == kSystem) return systemInvocation(ownInvocation(arguments.mid(1)));
  // Said last, as people add it to a command they already typed.
  if (arguments.size() > 1 && arguments.last() == kSystem)
    return systemInvocation(ownInvocation(arguments.first(arguments.size() - 1)));
  return ownInvocation(arguments);
}

QString Invocation::usage() {
  // Only the last part goes through arg(), so a percent sign in a command's description is printed
  // as it stands.
  return QString::fromUtf8(kUsageLines) + QString::fromUtf8(kUsageDetails) + commandsUsage() +
         QString::fromUtf8(kUsageEnd).arg(origin::kVariable, origin::kDefault);
}

QString Invocation::shortUsage() { return QString::fromUtf8(kUsageLines) + kMoreHelp; }

}  // namespace sendora
