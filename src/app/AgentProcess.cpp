#include "app/AgentProcess.h"

#include <malloc.h>
#include <unistd.h>
#include <QCoreApplication>
#include <csignal>
#include <memory>

#include "agent/LedgerLock.h"
#include "agent/PrintedJobStore.h"
#include "app/AppDelegate.h"
#include "app/DesktopLoader.h"
#include "app/HeadlessShell.h"
#include "app/JournalStream.h"
#include "app/TerminationSignals.h"
#include "app/commands/CommandContext.h"
#include "app/commands/Commands.h"
#include "app/commands/ShowCommand.h"
#include "control/ControlClient.h"
#include "control/ControlServer.h"
#include "support/AppVersion.h"
#include "support/Text.h"

namespace sendora {
namespace {

constexpr auto kAlreadyRunning = "sendora-agent: another Sendora agent of this user is already running.";
constexpr auto kAlreadyRunningNamed =
    "sendora-agent: another Sendora agent of this user is already running (process %1).";
constexpr auto kAlreadyRunningAs =
    "sendora-agent: another Sendora agent of this user is already running (process %1), started with another "
    "runtime folder.";
constexpr auto kLockHeldBy =
    "sendora-agent: %1 is held by another program, %2 (process %3); end it, then start the agent again.";
constexpr auto kLockHeld = "sendora-agent: %1 is held by another process; end it, then start the agent again.";
constexpr auto kNoLedgerLock = "sendora-agent: could not lock %1: %2";
constexpr auto kNoListener = "sendora-agent: the control socket could not be opened: %1";
constexpr auto kUnreachable = "sendora-agent: the running agent did not answer.";
constexpr auto kPlatformVariable = "QT_QPA_PLATFORM";
constexpr const char* kDisplayVariables[] = {"DISPLAY", "WAYLAND_DISPLAY"};

// A desktop start while an agent runs: that agent shows its window.
int showRunningAgent(const ControlEndpoint& endpoint, QTextStream& errors) {
  const ControlClient::Reply reply = ControlClient::ask(endpoint, QString(ShowCommand::kName));
  if (reply.outcome != ControlClient::Outcome::answered) {
    errors << kUnreachable << Qt::endl;
    return 1;
  }
  if (reply.answer.contains(control::kErrorKey)) {
    errors << reply.answer.value(control::kErrorKey).toString() << Qt::endl;
    return 1;
  }
  return 0;
}

// Claims the user's single agent; when another agent has it, a desktop
// start asks that one to show its window. The exit status when this process
// must not run an agent.
std::optional<int> refuseSecondAgent(ControlServer& server, const ControlEndpoint& endpoint, bool headless,
                                     QTextStream& errors) {
  switch (server.claim()) {
    case ControlServer::Claim::listening:
      return std::nullopt;
    case ControlServer::Claim::taken:
      if (!headless) return showRunningAgent(endpoint, errors);
      errors << kAlreadyRunning << Qt::endl;
      return 1;
    case ControlServer::Claim::failed:
      break;
  }
  errors << QString(kNoListener).arg(endpoint.socketPath) << Qt::endl;
  return 1;
}

// Whoever holds the lock: another agent only when it is one.
QString heldBy(const LedgerLock& lock) {
  const std::optional<LedgerLock::Holder> holder = lock.holder();
  if (!holder) return QString(kLockHeld).arg(lock.path());
  if (holder->isAgent)
    return QString(holder->hasOtherRuntimeFolder ? kAlreadyRunningAs : kAlreadyRunningNamed).arg(holder->pid);
  // Any process may name itself anything: the name reaches the terminal harmless.
  return QString(kLockHeldBy).arg(lock.path(), text::withControlsReplaced(holder->name)).arg(holder->pid);
}

// Two agents over one ledger would both print every job the service hands
// out; the control socket cannot tell, as it lives in the runtime folder.
std::optional<int> refuseSharedLedger(const LedgerLock& lock, QTextStream& errors) {
  switch (lock.claim()) {
    case LedgerLock::Claim::held:
      return std::nullopt;
    case LedgerLock::Claim::taken:
      errors << heldBy(lock) << Qt::endl;
      return 1;
    case LedgerLock::Claim::failed:
      break;
  }
  errors << QString(kNoLedgerLock).arg(lock.path(), lock.failure()) << Qt::endl;
  return 1;
}

// Under a file-size limit smaller than a document, the kernel's SIGXFSZ would
// end the agent half-way through writing it. Ignored, the write fails and so
// does the one job; children start with the default action again.
void surviveFileSizeLimits() { std::signal(SIGXFSZ, SIG_IGN); }

// Each thread that allocates would get a malloc arena of its own, kept for
// the life of the process: the D-Bus and network threads, the blocking pool
// and each keyring call allocate little and seldom, so one arena serves them
// all and the idle agent keeps no more than it uses.
void shareOneMallocArena() { mallopt(M_ARENA_MAX, 1); }

// Launches the agent with the desktop or the console around it and runs the
// event loop until the termination flow ends it.
int runLaunched(QCoreApplication& app, AppDelegate& delegate, DesktopFrontEnd* desktop, QTextStream& output) {
  const TerminationSignals terminationSignals([&delegate] { delegate.terminate(); });
  QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &AppDelegate::willTerminate);
  const std::unique_ptr<FrontEnd> frontEnd =
      desktop ? desktop->frontEnd(delegate)
              : std::make_unique<HeadlessShell>(delegate, output, isJournalStream(STDOUT_FILENO));
  delegate.launch();
  frontEnd->launched();
  return app.exec();
}

// The desktop plugin for a desktop start; none when headless. False when a
// desktop start cannot have one.
bool loadDesktop(bool headless, DesktopFrontEnd*& desktop, QTextStream& errors) {
  if (headless) return true;
  const std::variant<DesktopFrontEnd*, QString> loaded = DesktopLoader::load();
  if (const QString* failure = std::get_if<QString>(&loaded)) {
    errors << *failure << Qt::endl;
    return false;
  }
  desktop = std::get<DesktopFrontEnd*>(loaded);
  return true;
}

}  // namespace

bool hasDisplay() {
  if (!qEnvironmentVariableIsEmpty(kPlatformVariable)) return true;
  for (const char* variable : kDisplayVariables) {
    if (!qEnvironmentVariableIsEmpty(variable)) return true;
  }
  return false;
}

int runAgent(int& argc, char** argv, const AgentSettings& settings, bool headless, ControlEndpoint::Scope scope,
             QTextStream& output, QTextStream& errors) {
  shareOneMallocArena();
  surviveFileSizeLimits();
  DesktopFrontEnd* desktop = nullptr;
  if (!loadDesktop(headless, desktop, errors)) return 1;
  const std::unique_ptr<QCoreApplication> app =
      desktop ? desktop->application(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);
  const bool system = scope == ControlEndpoint::Scope::system;
  const std::optional<ControlEndpoint> endpoint =
      system ? ControlEndpoint::forSystemService() : ControlEndpoint::forCurrentUser();
  if (!endpoint) {
    errors << (system ? ControlEndpoint::systemUnavailable() : ControlEndpoint::unavailable()) << Qt::endl;
    return 1;
  }
  // Declared before the server, so that the server goes first.
  std::unique_ptr<AppDelegate> delegate;
  std::unique_ptr<CommandContext> context;
  // Trouble with the socket is said where the agent's other warnings go.
  ControlServer server(
      *endpoint, commands::vocabulary(),
      [&context](control::Request request, std::stop_token token) {
        return commands::answer(std::move(request), *context, token);
      },
      ControlServer::Limits(), [&errors](const QString& message) { errors << message << Qt::endl; });
  if (const std::optional<int> status = refuseSecondAgent(server, *endpoint, headless, errors)) return *status;
  // Before anything touches the ledger, and held until the process ends.
  const LedgerLock ledgerLock(PrintedJobStore::defaultFile());
  if (const std::optional<int> status = refuseSharedLedger(ledgerLock, errors)) return *status;

  delegate =
      std::make_unique<AppDelegate>(AgentClient(settings.origin, std::make_shared<NetworkSession>(settings.network),
                                                AppVersion::current().shortVersion),
                                    AppDelegate::Makers::production(desktop != nullptr, settings.credentialStore));
  for (const QString& warning : delegate->sharing().warnings()) errors << warning << Qt::endl;
  context = std::make_unique<CommandContext>(*delegate);
  return runLaunched(*app, *delegate, desktop, output);
}

}  // namespace sendora
