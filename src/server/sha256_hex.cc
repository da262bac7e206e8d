#include "server/sha256_hex.h"

#include <openssl/evp.h>

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // EVP_Digest only fails when the library cannot allocate its context; the
  // digest then stays empty, which no journal reader mistakes for a real one.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(DIGITS[digest[i] >> 4]);
    hex.push_back(DIGITS[digest[i] & 0xF]);
  }
  return hex;
}
