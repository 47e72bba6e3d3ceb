#pragma once

#include <QStringList>
#include <utility>

namespace sendora {

class ControlCommand;

// What one start of sendora-agent was asked to do.
struct Invocation {
  enum class Mode {
    // The agent with its tray icon and window.
    desktop,
    // The agent without a display: no tray, no window, notices on standard output.
    headless,
    help,
    version,
    // Asks the running agent (control), or lists the local printers (printers).
    control,
    printers,
    // Arguments this program does not take.
    invalid,
  };

  Invocation(Mode mode = Mode::invalid, const ControlCommand* command = nullptr, bool json = false,
             QStringList patterns = {})
      : mode(mode), command(command), json(json), patterns(std::move(patterns)) {}

  Mode mode;
  // The control command, one of commands::all().
  const ControlCommand* command;
  // `status --json`: the raw answer instead of lines for a person.
  bool json;
  // `--system`: the system service's agent (headless), or a command for it.
  bool system = false;
  // What `share` and `unshare` change.
  QStringList patterns;
  // For arguments this program does not take: what is wrong, said before
  // the short usage; empty when the usage alone says it.
  QString problem;

  bool operator==(const Invocation&) const = default;

  // `arguments` without the program name; `--system` comes first or last.
  static Invocation parse(const QStringList& arguments);
  // Every mode, every command and the environment variable.
  static QString usage();
  // The forms of the command line and where to read more: for a mistake.
  static QString shortUsage();
};

}  // namespace sendora
