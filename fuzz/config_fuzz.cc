// Arbitrary bytes as config.toml: the decoder must answer with a value or a
// ConfigError, never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/utf8.h"
#include "config/config_file.h"
#include "config/config_validation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!is_valid_utf8(text)) return 0;
  auto raw = parse_raw_config(text);
  if (raw)
    (void)validate_config(*raw);
  else
    (void)raw.error().text();
  return 0;
}
