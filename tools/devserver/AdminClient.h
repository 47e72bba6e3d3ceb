#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <optional>
#include <ostream>
#include <string>

namespace devserver {

// The admin API of a running server, typed: the subcommands a person runs
// and the tests and scripts that drive the service use it alike.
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

  // A job whose document is in memory; the service defaults the title to
  // "Document", the copies to 1 and the device to the only linked one.
  struct NewJob {
    std::string printer;
    QByteArray document;
    std::optional<std::string> title;
    std::optional<long long> copies;
    std::optional<std::string> deviceId;
  };

  // An https server's certificate is checked against `authorityFile` when
  // one is named, else against the authorities SSL_CERT_FILE and
  // SSL_CERT_DIR name, else the system's.
  explicit AdminClient(std::string origin, std::string authorityFile = {});

  // Approves every pending link; prints one line per link.
  void approvePending(std::ostream& out) const;
  // Enqueues the file as a job; prints its id.
  void submit(const Submission& submission, std::ostream& out) const;
  // Prints the whole state as indented JSON.
  void printState(std::ostream& out) const;

  // The whole state: devices, links, jobs with their reports, pending faults.
  QJsonObject state() const;
  // Approves (or denies) one pending link.
  void decideLink(const std::string& linkId, bool approve = true) const;
  // Enqueues the job and answers its id.
  qint64 enqueue(const NewJob& job) const;
  // Hands the job out again at its device's next request.
  void redeliver(qint64 jobId) const;
  // Revokes the device's token.
  void revoke(const std::string& deviceId) const;
  // Adds one fault in its admin JSON form (see the README).
  void addFault(const QJsonObject& fault) const;
  void clearFaults() const;

  const std::string& origin() const { return origin_; }

 private:
  std::string request(const std::string& method, const std::string& path, const std::string& body = {},
                      const std::string& contentType = {}) const;

  std::string origin_;
  std::string authorityFile_;
};

}  // namespace devserver
