/*
 * Builds the message once, in the constructor, so that what() only hands out a pointer and can be
 * noexcept.
 */
#include "credentials/KeychainError.h"

#include <QString>

namespace sendora {
namespace {

constexpr auto kDescription = "Keyring operation failed (%1).";

}  // namespace

KeychainError::KeychainError(std::int32_t status)
    : status_(status), description_(QString(kDescription).arg(status).toStdString()) {}

const char* KeychainError::what() const noexcept { return description_.c_str(); }

}  // namespace sendora
