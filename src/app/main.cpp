/*
 * Parses the arguments, then prints help, version or usage without a Qt application, runs the
 * printers and control commands in one made for them, or reads the environment's settings and
 * hands over to runAgent. The origin is read first because the proxy rules are judged against it,
 * and the first refused setting ends the start. Problems go to one error stream, which marks its
 * lines as warnings when standard error is the journal.
 */
#include <unistd.h>
#include <QCoreApplication>
#include <QFile>
#include <QTextStream>
#include <cstdio>
#include <memory>

#include "app/AgentProcess.h"
#include "app/CommandLine.h"
#include "app/EnvironmentVariable.h"
#include "app/JournalStream.h"
#include "app/NetworkLimits.h"
#include "app/PrintersCommand.h"
#include "app/ServiceOrigin.h"
#include "app/commands/ControlCommand.h"
#include "credentials/StoreChoice.h"
#include "settings/SharingSettings.h"
#include "support/AppVersion.h"

namespace {

using sendora::Invocation;

constexpr auto kVersionLine = "sendora-agent %1 (build %2)";
// Under systemd the units do not restart after a refused setting: said once, in the journal.
constexpr auto kNotRestarted = "sendora-agent: not restarted until this is corrected; then start the service again.";
constexpr int kRefusedSetting = 2;
constexpr auto kNoDisplay =
    "sendora-agent: no display found for the tray icon and the window. "
    "On a computer without a display, run sendora-agent --headless.";

// Runs `command` on the event loop and returns its exit status.
int runToExit(QCoreApplication& app, QCoro::Task<int> command) {
  // The lambda captures nothing on purpose: its coroutine can outlive the lambda object, and only
  // parameters are kept in the coroutine's own frame. The moved command therefore lives there
  // until it has finished.
  [](QCoreApplication& app, QCoro::Task<int> command) -> QCoro::Task<void> {
    const int status = co_await command;
    app.exit(status);
  }(app, std::move(command));
  return app.exec();
}

QStringList argumentsOf(int argc, char** argv) {
  QStringList arguments;
  // Starts at 1 to leave out the program's own name, and decodes with the locale's encoding.
  for (int index = 1; index < argc; ++index) arguments << QString::fromLocal8Bit(argv[index]);
  return arguments;
}

// A setting the agent must not start with: the exit status the units do not restart after.
int refuseSetting(const QString& problem, QTextStream& errors) {
  errors << problem << Qt::endl;
  // The extra line makes sense only in the journal; someone at a terminal sees just the problem.
  if (sendora::isJournalStream(STDERR_FILENO)) errors << kNotRestarted << Qt::endl;
  return kRefusedSetting;
}

int control(const Invocation& invocation, QTextStream& output, QTextStream& errors) {
  const std::optional<sendora::ControlEndpoint> endpoint =
      invocation.system ? sendora::ControlEndpoint::forSystem() : sendora::ControlEndpoint::forCurrentUser();
  // Without an endpoint there is nobody to ask, so the command is not run and the reason is
  // printed instead.
  if (!endpoint) {
    errors << sendora::ControlEndpoint::unavailable() << Qt::endl;
    return 1;
  }
  return invocation.command->run(*endpoint, invocation.patterns, invocation.json, output, errors);
}

}  // namespace

int main(int argc, char** argv) {
  QTextStream output(stdout);
  QFile standardError;
  // Unbuffered, so a message leaves the process as soon as the text stream hands it over.
  standardError.open(stderr, QIODevice::WriteOnly | QIODevice::Unbuffered);
  // Under systemd every line on standard error is a warning in the journal.
  sendora::PrefixedLines journalWarnings(standardError, sendora::kJournalWarning);
  // Writes to one of the two devices above, so both must be declared before it: locals are
  // destroyed in reverse order, and the stream has to go first.
  QTextStream errors(sendora::isJournalStream(STDERR_FILENO) ? static_cast<QIODevice*>(&journalWarnings)
                                                             : &standardError);
  const Invocation invocation = Invocation::parse(argumentsOf(argc, argv));
  switch (invocation.mode) {
    case Invocation::Mode::help:
      output << Invocation::usage();
      return 0;
    case Invocation::Mode::version: {
      const sendora::AppVersion& version = sendora::AppVersion::current();
      output << QString(kVersionLine).arg(version.shortVersion, version.build) << Qt::endl;
      return 0;
    }
    case Invocation::Mode::invalid:
      // The parser may give no particular problem; then the short usage stands alone.
      if (!invocation.problem.isEmpty()) errors << invocation.problem << Qt::endl;
      errors << Invocation::shortUsage();
      return 2;
    case Invocation::Mode::printers: {
      QCoreApplication app(argc, argv);
      // The settings' warnings go to the error stream, so the list of printers on standard output
      // stays free of them.
      const sendora::SharingSettings settings(std::make_shared<sendora::UserDefaults>());
      for (const QString& warning : settings.warnings()) errors << warning << Qt::endl;
      return runToExit(app,
                       sendora::printersCommand(sendora::PrinterService::system(), settings.sharing(), output, errors));
    }
    case Invocation::Mode::control: {
      QCoreApplication app(argc, argv);
      return control(invocation, output, errors);
    }
    case Invocation::Mode::desktop:
    case Invocation::Mode::headless:
      break;
  }
  // Nothing exists yet, and nothing is made, for an origin the agent must not use.
  const std::optional<QUrl> origin = sendora::origin::fromEnvironment();
  if (!origin) {
    // Names the refused value as it was found; a variable that is not set counts as empty here.
    return refuseSetting(
        sendora::origin::refusal(sendora::environmentVariable(sendora::origin::kVariable).value_or(QByteArray())),
        errors);
  }
  const std::optional<sendora::storechoice::Kind> store =
      sendora::storechoice::parse(sendora::environmentVariable(sendora::storechoice::kVariable));
  if (!store) {
    return refuseSetting(QString(sendora::storechoice::kInvalid).arg(sendora::storechoice::kVariable), errors);
  }
  const auto limits = sendora::networklimits::fromEnvironment();
  // The result holds either the text of a problem or the finished settings, so the std::get below
  // cannot throw once this line is passed.
  if (const QString* invalid = std::get_if<QString>(&limits)) return refuseSetting(*invalid, errors);
  sendora::NetworkSessionSettings settings = std::get<sendora::NetworkSessionSettings>(limits);
  // Proxies and authorities are added to the settings that the limits produced, so they have to
  // come after them.
  settings.proxies = sendora::ProxyRules::read(sendora::environmentVariable);
  settings.authorities = sendora::TrustedAuthorities::read(sendora::environmentVariable);
  if (const std::optional<QString> problem = settings.proxies.problemFor(*origin)) {
    return refuseSetting(*problem, errors);
  }
  // Only a warning: the start goes on with these settings.
  if (const std::optional<QString> warning = sendora::networklimits::warning(settings)) errors << *warning << Qt::endl;
  const bool headless = invocation.mode == Invocation::Mode::headless;
  // Checked after the settings, so a refused setting is reported even where there is no display. A
  // headless start skips the check, and a missing display gives 1, not the status for refused
  // settings.
  if (!headless && !sendora::hasDisplay()) {
    errors << kNoDisplay << Qt::endl;
    return 1;
  }
  const auto scope =
      invocation.system ? sendora::ControlEndpoint::Scope::system : sendora::ControlEndpoint::Scope::user;
  return sendora::runAgent(argc, argv, {*origin, settings, *store}, headless, scope, output, errors);
}
