#include "app/AgentProcess.h"

#include <QApplication>
#include <memory>

#include "app/AppDelegate.h"
#include "app/ControlClient.h"
#include "app/ControlHandler.h"
#include "app/ControlServer.h"
#include "app/DesktopShell.h"
#include "app/HeadlessShell.h"
#include "app/TerminationSignals.h"
#include "support/AppVersion.h"

namespace sendora {
namespace {

constexpr auto kAlreadyRunning = "sendora-agent: another Sendora agent of this user is already running.";
constexpr auto kNoListener = "sendora-agent: the control socket could not be opened: %1";
constexpr auto kUnreachable = "sendora-agent: the running agent did not answer.";
constexpr auto kPlatformVariable = "QT_QPA_PLATFORM";
constexpr const char* kDisplayVariables[] = {"DISPLAY", "WAYLAND_DISPLAY"};

// A desktop start while an agent runs: that agent shows its window.
int showRunningAgent(const ControlEndpoint& endpoint, QTextStream& errors) {
  const ControlClient::Reply reply = ControlClient::ask(endpoint, control::Command::show);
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

}  // namespace

bool hasDisplay() {
  if (!qEnvironmentVariableIsEmpty(kPlatformVariable)) return true;
  for (const char* variable : kDisplayVariables) {
    if (!qEnvironmentVariableIsEmpty(variable)) return true;
  }
  return false;
}

int runAgent(int& argc, char** argv, const QUrl& origin, bool headless, QTextStream& output, QTextStream& errors) {
  const std::unique_ptr<QCoreApplication> app =
      headless ? std::make_unique<QCoreApplication>(argc, argv) : std::make_unique<QApplication>(argc, argv);
  const std::optional<ControlEndpoint> endpoint = ControlEndpoint::forCurrentUser();
  if (!endpoint) {
    errors << ControlEndpoint::unavailable() << Qt::endl;
    return 1;
  }

  // Declared before the server, so that it is gone before what it answers from.
  std::unique_ptr<AppDelegate> delegate;
  std::unique_ptr<ControlHandler> handler;
  ControlServer server(*endpoint, [&handler](control::Command command, std::stop_token token) {
    return handler->answer(command, token);
  });
  switch (server.claim()) {
    case ControlServer::Claim::taken:
      if (headless) {
        errors << kAlreadyRunning << Qt::endl;
        return 1;
      }
      return showRunningAgent(*endpoint, errors);
    case ControlServer::Claim::failed:
      errors << QString(kNoListener).arg(endpoint->socketPath) << Qt::endl;
      return 1;
    case ControlServer::Claim::listening:
      break;
  }

  delegate = std::make_unique<AppDelegate>(AgentClient(origin, nullptr, AppVersion::current().shortVersion),
                                           AppDelegate::Makers::production());
  handler = std::make_unique<ControlHandler>(*delegate);
  const TerminationSignals signals([&delegate] { delegate->terminate(); });
  QObject::connect(app.get(), &QCoreApplication::aboutToQuit, delegate.get(), &AppDelegate::willTerminate);

  std::unique_ptr<DesktopShell> desktop;
  std::unique_ptr<HeadlessShell> console;
  if (headless) {
    console = std::make_unique<HeadlessShell>(*delegate, output);
  } else {
    QApplication::setQuitOnLastWindowClosed(false);
    desktop = std::make_unique<DesktopShell>(*delegate);
  }
  delegate->launch();
  if (console) console->launched();
  return app->exec();
}

}  // namespace sendora
