/*
 * Turns the words after the program name into an Invocation and builds the help texts. parse()
 * first takes off a leading or trailing --system and reads the rest with ownInvocation(), which
 * hands a lone word to single(); systemInvocation() then rejects modes that have no system form.
 * Words that fit no form end in invalid(), which adds a problem text only when the first word is
 * unknown. Nothing here prints or runs a command; the result only describes the request.
 */
#include "app/CommandLine.h"

#include "app/ServiceOrigin.h"

namespace sendora {
namespace {

constexpr auto kHeadless = "--headless";
constexpr auto kSystem = "--system";
constexpr auto kHelp = "--help";
constexpr auto kShortHelp = "-h";
constexpr auto kVersion = "--version";
constexpr auto kJson = "--json";
constexpr auto kPrinters = "printers";

constexpr auto kUsageLines =
    "Usage: sendora-agent [--headless | --help | --version | COMMAND]\n"
    "       sendora-agent --system [--headless | COMMAND]\n";
constexpr auto kMoreHelp = "Run 'sendora-agent --help' for every mode and command.\n";
constexpr auto kUnknownCommand = "Unknown command '%1'.";
constexpr auto kUnknownOption = "Unknown option '%1'.";
constexpr auto kEmptyPattern = "An empty pattern matches no printer.";

// usage() puts the variable's name at %1 and the default origin at %2. Another percent sign
// followed by a digit in this text would be taken for a place marker too.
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
    "Commands for the running agent:\n"
    "  status [--json] the status line, the notice, the service, the credential\n"
    "                  store, the proxy, each loop's last answer from the service,\n"
    "                  the printers and the recent jobs (--json: the agent's\n"
    "                  answer as one JSON object)\n"
    "  link            start linking and print the approval page's address\n"
    "  unlink          forget this computer's link\n"
    "  quit            stop the agent once its work has ended\n"
    "  share PATTERN...    share the CUPS queues whose names match a pattern\n"
    "  unshare PATTERN...  stop sharing them; patterns are the shell's (*, ?,\n"
    "                  [...]), an unshared one wins over a shared one, and\n"
    "                  without a running agent the settings file is changed\n"
    "\n"
    "Other commands:\n"
    "  printers        list the local CUPS queues as the agent sees them, one JSON\n"
    "                  object per line\n"
    "\n"
    "Environment:\n"
    "  %1  the service's origin (HTTPS; plain HTTP only to this\n"
    "                    computer); the default is %2\n";

Invocation controlInvocation(control::Command command, bool json = false) {
  return Invocation(Invocation::Mode::control, command, json);
}

// Arguments this program does not take: an unknown first word is named.
Invocation invalid(const QStringList& arguments) {
  Invocation invocation(Invocation::Mode::invalid);
  // first() needs a non-empty list; both callers pass at least one word.
  const QString& first = arguments.first();
  // A known word in the wrong place, as in "status extra" or a lone --json, leaves the problem
  // empty and the short usage has to do. An unknown one is quoted: frob gives "Unknown command
  // 'frob'." and --frob gives "Unknown option '--frob'."
  const bool known = first.startsWith(u'-')
                         ? QStringList{kHeadless, kHelp, kShortHelp, kVersion, kSystem, kJson}.contains(first)
                         : first == kPrinters || control::commandNamed(first).has_value();
  if (!known) invocation.problem = QString(first.startsWith(u'-') ? kUnknownOption : kUnknownCommand).arg(first);
  return invocation;
}

Invocation single(const QString& argument) {
  if (argument == kHeadless) return Invocation(Invocation::Mode::headless);
  if (argument == kHelp || argument == kShortHelp) return Invocation(Invocation::Mode::help);
  if (argument == kVersion) return Invocation(Invocation::Mode::version);
  if (argument == kPrinters) return Invocation(Invocation::Mode::printers);
  // A command that takes patterns is turned down here because a lone word brings none. Its name is
  // known, so invalid() adds no problem text.
  const std::optional<control::Command> command = control::commandNamed(argument);
  // "show" is what a second start sends; it is not a command of its own.
  if (command && command != control::Command::show && !control::takesPatterns(*command)) {
    return controlInvocation(*command);
  }
  return invalid({argument});
}

Invocation ownInvocation(const QStringList& arguments) {
  if (arguments.isEmpty()) return Invocation(Invocation::Mode::desktop);
  if (arguments.size() == 1) return single(arguments[0]);
  const std::optional<control::Command> command = control::commandNamed(arguments[0]);
  // A lone word has already gone to single(), so at least one pattern follows the command.
  if (command && control::takesPatterns(*command)) {
    Invocation invocation(Invocation::Mode::control, *command, false, arguments.mid(1));
    // A null QString equals an empty one, so this finds an argument typed as ''.
    if (!invocation.patterns.contains(QString())) return invocation;
    // Starting afresh drops the command and the patterns, so the invalid result carries nothing
    // that could be run.
    invocation = Invocation(Invocation::Mode::invalid);
    invocation.problem = kEmptyPattern;
    return invocation;
  }
  // The whole list must match: "status --json" passes, while "--json status" and "status --json
  // extra" are invalid.
  if (arguments == QStringList{control::nameOf(control::Command::status), kJson}) {
    return controlInvocation(control::Command::status, true);
  }
  return invalid(arguments);
}

// Only the headless agent and the commands for it have a system form.
Invocation systemInvocation(Invocation invocation) {
  // Passed on untouched to keep its problem text, which a fresh invalid result would lose.
  if (invocation.mode == Invocation::Mode::invalid) return invocation;
  // A lone --system arrives here as desktop mode, since no words are left after it, and ends as
  // invalid without a problem text.
  if (invocation.mode != Invocation::Mode::headless && invocation.mode != Invocation::Mode::control) {
    return Invocation(Invocation::Mode::invalid);
  }
  invocation.system = true;
  return invocation;
}

}  // namespace

// Both "--system status" and "status --system" leave "status" for ownInvocation() and give equal
// results.
Invocation Invocation::parse(const QStringList& arguments) {
  if (!arguments.isEmpty() && arguments.first() == kSystem) return systemInvocation(ownInvocation(arguments.mid(1)));
  // Said last, as people add it to a command they already typed.
  if (arguments.size() > 1 && arguments.last() == kSystem)
    return systemInvocation(ownInvocation(arguments.first(arguments.size() - 1)));
  return ownInvocation(arguments);
}

QString Invocation::usage() {
  return QString::fromUtf8(kUsageLines) + QString::fromUtf8(kUsageDetails).arg(origin::kVariable, origin::kDefault);
}

QString Invocation::shortUsage() { return QString::fromUtf8(kUsageLines) + kMoreHelp; }

}  // namespace sendora
