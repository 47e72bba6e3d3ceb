#pragma once

#include <array>
#include <string>

namespace devserver {

// Random identifiers and bearer secrets. Secrets are kept only as their
// SHA-256 digest, so that neither a state dump nor a crash report can show
// one, and are compared in constant time.
class SecretToken {
 public:
  using Digest = std::array<unsigned char, 32>;

  // `bytes` bytes from the system's CSPRNG, written as lower-case hex.
  static std::string randomHex(std::size_t bytes);
  static Digest digest(const std::string& secret);
  static bool sameDigest(const Digest& left, const Digest& right);
};

}  // namespace devserver
