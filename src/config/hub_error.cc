/*
 * Renders each HubError case as one sentence for the user. Paths go through display_path, system
 * errors through system_error_text, and modes through mode_text. Cases that carry only a path
 * share with_path.
 */
#include "config/hub_error.h"

#include <fmt/format.h>

#include "base/utf8.h"

// Keeps only the permission bits, so a st_mode of 0100640 prints as 0640.
std::string mode_text(std::uint32_t mode) { return fmt::format("{:04o}", mode & 07777); }

namespace {

// The text of an error that shows nothing but its path.
std::string with_path(fmt::format_string<std::string> pattern, std::string_view path) {
  // The pattern is checked at compile time to take exactly one string, the displayed path.
  return fmt::format(pattern, display_path(path));
}

struct HubErrorText {
  std::string operator()(const HubError::Message& e) const { return e.text; }
  std::string operator()(const HubError::Io& e) const {
    return fmt::format("cannot {} {}: {}", e.operation, display_path(e.path), system_error_text(e.error));
  }
  std::string operator()(const HubError::NotFound& e) const { return with_path("{} does not exist", e.path); }
  std::string operator()(const HubError::AlreadyExists& e) const { return with_path("{} already exists", e.path); }
  std::string operator()(const HubError::SymlinkRefused& e) const {
    return with_path("refusing to follow a symbolic link: {}", e.path);
  }
  std::string operator()(const HubError::NotRegularFile& e) const {
    return with_path("not a regular file: {}", e.path);
  }
  std::string operator()(const HubError::NotDirectory& e) const {
    return with_path("not a plain directory: {}", e.path);
  }
  std::string operator()(const HubError::NotOwned& e) const {
    return with_path("{} is not owned by the current user", e.path);
  }
  // Shows both modes as four octal digits and the chmod argument without padding. Mode 0644
  // against 0600 gives: has mode 0644; expected 0600 (chmod 600).
  std::string operator()(const HubError::WrongMode& e) const {
    return fmt::format("{} has mode {}; expected {} (chmod {:o})", display_path(e.path), mode_text(e.mode),
                       mode_text(e.expected), e.expected & 07777);
  }
  std::string operator()(const HubError::GroupWritable& e) const {
    return fmt::format("{} has mode {} and can be changed by the group or by others (chmod go-w)", display_path(e.path),
                       mode_text(e.mode));
  }
  std::string operator()(const HubError::TooLarge& e) const {
    return fmt::format("{} is larger than {} bytes", display_path(e.path), e.limit);
  }
  // The required length comes from TOKEN_LENGTH, so the message asks for 64 characters.
  std::string operator()(const HubError::TokenFormat&) const {
    return fmt::format("the token file must hold {} hexadecimal characters; run 'quillmote-mcp init --rotate'",
                       TOKEN_LENGTH);
  }
  std::string operator()(const HubError::TokenExists& e) const {
    return with_path("{} already exists; use rotate to replace the token", e.path);
  }
  std::string operator()(const HubError::RandomUnavailable&) const { return "the system random source is unavailable"; }
  std::string operator()(const HubError::PathEscapes& e) const {
    return fmt::format("path escapes {}: {}", display_path(e.root), display_path(e.path));
  }
  std::string operator()(const HubError::InvalidPath& e) const { return with_path("invalid path: {}", e.path); }
};

}  // namespace

// std::visit needs HubErrorText to accept every case, so a new case without an overload does not
// compile.
std::string HubError::text() const { return std::visit(HubErrorText{}, value); }
