#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <iostream>

#include "devserver/AdminClient.h"
#include "devserver/CommandLine.h"
#include "devserver/DevServer.h"

namespace {

constexpr auto kEnvironmentServer = "SENDORA_DEVSERVER_URL";

// Serves until SIGINT or SIGTERM. The signals are blocked before any server
// thread exists, so every thread inherits the mask and only sigwait here
// sees them: the stop runs on an ordinary stack, not in a signal handler.
int serve(const devserver::DevServerOptions& options) {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // OpenSSL writes to a TLS connection with plain write(): a client that
  // went away must end that connection, not the server.
  signal(SIGPIPE, SIG_IGN);

  devserver::DevServer server(options);
  server.start();
  std::cout << server.origin() << std::endl;
  int received = 0;
  sigwait(&stopSignals, &received);
  server.stop();
  return EXIT_SUCCESS;
}

int run(const devserver::CommandLine& line) {
  const devserver::AdminClient client(line.server);
  switch (line.action) {
    case devserver::CommandLine::Action::serve:
      return serve(line.options);
    case devserver::CommandLine::Action::approve:
      client.approvePending(std::cout);
      break;
    case devserver::CommandLine::Action::submit:
      client.submit(line.submission, std::cout);
      break;
    case devserver::CommandLine::Action::state:
      client.printState(std::cout);
      break;
    case devserver::CommandLine::Action::help:
      std::cout << devserver::CommandLine::kUsage;
      break;
  }
  return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
  const char* environmentServer = std::getenv(kEnvironmentServer);
  try {
    const auto line = devserver::CommandLine::parse(std::vector<std::string>(argv + 1, argv + argc),
                                                    environmentServer ? environmentServer : "");
    return run(line);
  } catch (const devserver::CommandLine::UsageError& error) {
    std::cerr << "sendora-devserver: " << error.what() << '\n' << devserver::CommandLine::kUsage;
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "sendora-devserver: " << error.what() << '\n';
    return EXIT_FAILURE;
  }
}
