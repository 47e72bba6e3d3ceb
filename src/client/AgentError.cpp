/*
 * Builds the client's errors through one named factory per kind, each passing through the private
 * constructor, which composes the user's text at once. Only `http` carries a status and perhaps a
 * retry delay; the other kinds hold 0 and nullopt.
 */
#include "client/AgentError.h"

namespace sendora {
namespace {

constexpr auto kHttpPrefix = "Sendora server returned HTTP ";
constexpr auto kHttpSuffix = ".";
constexpr auto kUnauthorized = "This computer is no longer linked.";
constexpr auto kInvalidResponse = "Sendora returned an invalid response.";
constexpr auto kUnsafeURL = "Sendora URL must use HTTPS (or HTTP on localhost).";
constexpr auto kInvalidDocument = "Document is not a PDF or exceeds 15 MiB.";

// For http and 503 this gives "Sendora server returned HTTP 503."; the retry delay is not part of
// the text.
std::string describe(AgentError::Kind kind, int status) {
  switch (kind) {
    case AgentError::Kind::http:
      return kHttpPrefix + std::to_string(status) + kHttpSuffix;
    case AgentError::Kind::unauthorized:
      return kUnauthorized;
    case AgentError::Kind::invalidResponse:
      return kInvalidResponse;
    case AgentError::Kind::unsafeURL:
      return kUnsafeURL;
    case AgentError::Kind::invalidDocument:
      return kInvalidDocument;
  }
  // Reached only by a value outside the enum. Without a default case, compilers can warn when a
  // new kind is not handled.
  return {};
}

}  // namespace

AgentError::AgentError(Kind kind, int status, std::optional<double> retryAfter)
    : kind_(kind), status_(status), retryAfter_(retryAfter), description_(describe(kind, status)) {}

AgentError AgentError::http(int status, std::optional<double> retryAfter) {
  return AgentError(Kind::http, status, retryAfter);
}
AgentError AgentError::unauthorized() { return AgentError(Kind::unauthorized, 0, std::nullopt); }
AgentError AgentError::invalidResponse() { return AgentError(Kind::invalidResponse, 0, std::nullopt); }
AgentError AgentError::unsafeURL() { return AgentError(Kind::unsafeURL, 0, std::nullopt); }
AgentError AgentError::invalidDocument() { return AgentError(Kind::invalidDocument, 0, std::nullopt); }

// The text is stored, so nothing is allocated here; the pointer lasts as long as this error does.
const char* AgentError::what() const noexcept { return description_.c_str(); }

bool AgentError::operator==(const AgentError& other) const {
  if (kind_ != other.kind_) return false;
  // The other kinds carry no data that could differ.
  if (kind_ != Kind::http) return true;
  // NaN Retry-After values compare unequal, as numbers do.
  return status_ == other.status_ && retryAfter_ == other.retryAfter_;
}

}  // namespace sendora
