#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>

#include "app/PrintersCommand.h"

namespace {

constexpr auto kUsage = "usage: sendora-agent printers";
constexpr auto kPrintersCommand = "printers";

// Runs `command` on the event loop and returns its exit status.
int runToExit(QCoreApplication& app, QCoro::Task<int> command) {
  [](QCoreApplication& app, QCoro::Task<int> command) -> QCoro::Task<void> {
    const int status = co_await command;
    app.exit(status);
  }(app, std::move(command));
  return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTextStream output(stdout);
  QTextStream errors(stderr);
  const QStringList arguments = app.arguments();
  if (arguments.size() == 2 && arguments[1] == kPrintersCommand) {
    return runToExit(app, sendora::printersCommand(sendora::PrinterService::system(), output, errors));
  }
  errors << kUsage << Qt::endl;
  return 2;
}
