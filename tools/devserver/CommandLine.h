#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "devserver/AdminClient.h"
#include "devserver/DevServerOptions.h"

namespace devserver {

// The parsed command line: serve (no subcommand), or one of the admin
// subcommands with the origin of the server they talk to. A command line
// that cannot be understood is a UsageError.
class CommandLine {
 public:
  enum class Action { serve, approve, submit, state, help };

  class UsageError : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  static constexpr auto kUsage =
      "usage: sendora-devserver [--bind ADDRESS] [--port PORT] [--link-lifetime SECONDS] [--max-hold SECONDS]\n"
      "                         [--latest-version V --minimum-version V --download-url URL [--release-notes TEXT]]\n"
      "                         [--job-ids FILE] [--tls-cert FILE --tls-key FILE] [--quiet]\n"
      "       sendora-devserver approve [--server URL]\n"
      "       sendora-devserver submit FILE --printer NAME [--title T] [--copies N] [--device ID] [--server URL]\n"
      "       sendora-devserver state [--server URL]\n"
      "Job ids never repeat: --job-ids keeps the last one in FILE and counts on from it after a restart;\n"
      "without it they start from the clock (milliseconds since 1970), past every id of an earlier run.\n"
      "--tls-cert and --tls-key serve HTTPS with that certificate (PEM, its chain after it) and private key\n"
      "(PEM); the origin printed first then starts with https://.\n"
      "The subcommands take the server from --server, else SENDORA_DEVSERVER_URL, else http://127.0.0.1:3873;\n"
      "an https server's certificate is checked against the authorities SSL_CERT_FILE or SSL_CERT_DIR name,\n"
      "else the system's.\n";

  // `arguments` without the program name; `environmentServer` is the value
  // of SENDORA_DEVSERVER_URL, empty when unset.
  static CommandLine parse(const std::vector<std::string>& arguments, const std::string& environmentServer);

  Action action = Action::serve;
  DevServerOptions options;
  std::string server;
  AdminClient::Submission submission;

 private:
  void parseServe(const std::vector<std::string>& arguments);
  void parseSubcommand(const std::vector<std::string>& arguments);
};

}  // namespace devserver
