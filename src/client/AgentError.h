#pragma once

#include <exception>
#include <optional>
#include <string>

namespace sendora {

// What the service client judges wrong with an answer or a URL.
// what() is the user-facing description.
class AgentError : public std::exception {
 public:
  enum class Kind { http, unauthorized, invalidResponse, unsafeURL, invalidDocument };

  static AgentError http(int status, std::optional<double> retryAfter = std::nullopt);
  static AgentError unauthorized();
  static AgentError invalidResponse();
  static AgentError unsafeURL();
  static AgentError invalidDocument();

  Kind kind() const { return kind_; }
  // Only for `http`.
  int status() const { return status_; }
  std::optional<double> retryAfter() const { return retryAfter_; }

  const char* what() const noexcept override;
  bool operator==(const AgentError& other) const;

 private:
  AgentError(Kind kind, int status, std::optional<double> retryAfter);

  Kind kind_;
  int status_;
  std::optional<double> retryAfter_;
  std::string description_;
};

}  // namespace sendora
