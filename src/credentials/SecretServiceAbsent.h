#pragma once

#include "credentials/KeychainError.h"

namespace sendora {

// No Secret Service answers the session: there is no session bus, or
// nothing on it provides the service. A computer without a desktop session
// is like that, and keeps its credentials in the file instead.
class SecretServiceAbsent : public KeychainError {
 public:
  using KeychainError::KeychainError;
};

}  // namespace sendora
