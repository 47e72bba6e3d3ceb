#pragma once

#include <optional>
#include <ostream>
#include <string>

namespace devserver {

// The subcommands: a person's way to the admin API of a running server.
// Failures are std::runtime_error with a text for the terminal.
class AdminClient {
 public:
  struct Submission {
    std::string file;
    std::string printer;
    std::optional<std::string> title;
    std::optional<long long> copies;
    std::optional<std::string> deviceId;
  };

  explicit AdminClient(std::string origin);

  // Approves every pending link; prints one line per link.
  void approvePending(std::ostream& out) const;
  // Enqueues the file as a job; prints its id.
  void submit(const Submission& submission, std::ostream& out) const;
  // Prints the whole state as indented JSON.
  void printState(std::ostream& out) const;

 private:
  std::string request(const std::string& method, const std::string& path, const std::string& body = {},
                      const std::string& contentType = {}) const;

  std::string origin_;
};

}  // namespace devserver
