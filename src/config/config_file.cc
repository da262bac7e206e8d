#include "config/config_file.h"

#include <unistd.h>

#include "base/paths.h"
#include "base/stack_thread.h"
#include "base/utf8.h"
#include "config/config_validation.h"
#include "config/private_files.h"
#include "config/raw_config_decoder.h"

namespace {

// The TOML reader builds and frees tables recursively, one level per part of
// a dotted key, so a hostile file of 1 MiB can nest half a million tables.
constexpr std::size_t PARSE_STACK_BASE = 1 << 20;
constexpr std::size_t PARSE_STACK_PER_BYTE = 256;

std::expected<RawConfig, ConfigError> parse_on_this_thread(std::string_view text) {
  // The reader's own message is discarded: only the kind and position reach
  // the user.
  try {
    const toml::table document = toml::parse(text);
    auto raw = decode_raw_config(document);
    if (!raw) return std::unexpected(raw.error());
    return std::move(*raw);
  } catch (const toml::parse_error& error) {
    std::optional<TextPosition> position;
    if (error.source().begin) position = TextPosition{error.source().begin.line, error.source().begin.column};
    return std::unexpected(ConfigError::Syntax{ConfigErrorKind::Malformed, position});
  } catch (const std::exception&) {
    return std::unexpected(ConfigError::Syntax{ConfigErrorKind::Malformed, std::nullopt});
  }
}

}  // namespace

std::expected<RawConfig, ConfigError> parse_raw_config(std::string_view text) {
  std::expected<RawConfig, ConfigError> result = std::unexpected(ConfigError::Syntax{ConfigErrorKind::Malformed, {}});
  auto ran = run_on_stack_thread("config-parse", PARSE_STACK_BASE + PARSE_STACK_PER_BYTE * text.size(),
                                 [&] { result = parse_on_this_thread(text); });
  if (!ran) return std::unexpected(ConfigError::Syntax{ConfigErrorKind::Malformed, std::nullopt});
  return result;
}

std::expected<Config, ConfigError> load_config(const std::string& config_dir) {
  const std::string path = join_path(config_dir, CONFIG_FILE_NAME);
  auto bytes = read_bounded(path, CONFIG_FILE_LIMIT, ::geteuid());
  if (!bytes) {
    if (bytes.error().is<HubError::NotFound>()) return default_config();
    return std::unexpected(ConfigError::File{bytes.error()});
  }
  if (!is_valid_utf8(*bytes)) return std::unexpected(ConfigError::NotUtf8{});
  auto raw = parse_raw_config(*bytes);
  if (!raw) return std::unexpected(raw.error());
  return validate_config(*raw);
}
