/*
 * Fills a buffer from getrandom and spells each byte as two lower-case hexadecimal digits, high
 * half first, so 0xA7 gives "a7".
 */
#include "config/random_hex.h"

#include <sys/random.h>

#include <cerrno>
#include <vector>

std::expected<std::string, HubError> random_hex(std::size_t bytes) {
  std::vector<unsigned char> random(bytes);
  std::size_t filled = 0;
  while (filled < bytes) {
    // getrandom may return fewer bytes than asked, so the loop asks again for the rest; an
    // interrupted call is retried, any other failure is RandomUnavailable.
    const ssize_t got = ::getrandom(random.data() + filled, bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(HubError::RandomUnavailable{});
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * bytes);
  for (unsigned char byte : random) {
    text.push_back(DIGITS[byte >> 4]);
    text.push_back(DIGITS[byte & 0xF]);
  }
  return text;
}
