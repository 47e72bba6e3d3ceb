#pragma once

#include "credentials/KeychainError.h"

namespace sendora {

// The Secret Service answers, but its default collection is locked or absent
// and only a prompt would unlock or create it, where nobody can answer one
// (no display). Credentials saved there now would be lost, so a link made now
// could not be kept; the automatic choice keeps them in the file instead.
class SecretServiceLocked : public KeychainError {
 public:
  using KeychainError::KeychainError;
};

}  // namespace sendora
