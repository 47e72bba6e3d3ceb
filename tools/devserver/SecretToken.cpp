/*
 * Makes random hex identifiers, and hashes and compares secrets, through OpenSSL and with no state
 * of its own.
 */
#include "devserver/SecretToken.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>
#include <vector>

namespace devserver {

std::string SecretToken::randomHex(std::size_t bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::vector<unsigned char> buffer(bytes);
  // An identifier from a failing generator could be guessed: stop instead.
  if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1) {
    throw std::runtime_error("the random generator failed");
  }
  std::string text;
  text.reserve(bytes * 2);
  // High half first: the byte 0xa7 becomes "a7", so the text is twice as long as the byte count.
  for (const unsigned char byte : buffer) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0f]);
  }
  return text;
}

SecretToken::Digest SecretToken::digest(const std::string& secret) {
  Digest result{};
  SHA256(reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), result.data());
  return result;
}

bool SecretToken::sameDigest(const Digest& left, const Digest& right) {
  // An ordinary comparison could stop at the first differing byte and so show by its timing how
  // much matched.
  return CRYPTO_memcmp(left.data(), right.data(), left.size()) == 0;
}

}  // namespace devserver
