#pragma once

#include <QByteArray>
#include <cstdlib>
#include <optional>

namespace sendora {

// The variable's value as it is (also when empty); none when it is not set,
// which qgetenv cannot tell from an empty value.
inline std::optional<QByteArray> environmentVariable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<QByteArray>(value) : std::nullopt;
}

}  // namespace sendora
