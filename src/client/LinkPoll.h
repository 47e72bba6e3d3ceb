#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace sendora {

// The service's answer to a link poll; every member may be absent.
struct LinkPoll {
  std::optional<QString> state;
  std::optional<bool> approved;
  std::optional<QString> deviceId;
  std::optional<QString> deviceToken;  // a secret: never shown

  // Throws DecodingError.
  static LinkPoll decode(const QByteArray& body);
};

}  // namespace sendora
