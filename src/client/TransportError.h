#pragma once

#include <QNetworkReply>
#include <stdexcept>
#include <string>

namespace sendora {

// A failure of the HTTP transport itself: no connection, name resolution,
// TLS, a timeout, a lost connection. Carries Qt's error code.
class TransportError : public std::runtime_error {
 public:
  TransportError(QNetworkReply::NetworkError code, const std::string& description)
      : std::runtime_error(description), code_(code) {}

  QNetworkReply::NetworkError code() const { return code_; }

 private:
  QNetworkReply::NetworkError code_;
};

}  // namespace sendora
