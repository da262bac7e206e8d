#include "config/hub_error.h"

#include <fmt/format.h>

#include "base/utf8.h"

std::string mode_text(std::uint32_t mode) { return fmt::format("{:04o}", mode & 07777); }

namespace {

struct HubErrorText {
  std::string operator()(const HubError::Message& e) const { return e.text; }
  std::string operator()(const HubError::Io& e) const {
    return fmt::format("cannot {} {}: {}", e.operation, display_path(e.path), system_error_text(e.error));
  }
  std::string operator()(const HubError::NotFound& e) const {
    return fmt::format("{} does not exist", display_path(e.path));
  }
  std::string operator()(const HubError::AlreadyExists& e) const {
    return fmt::format("{} already exists", display_path(e.path));
  }
  std::string operator()(const HubError::SymlinkRefused& e) const {
    return fmt::format("refusing to follow a symbolic link: {}", display_path(e.path));
  }
  std::string operator()(const HubError::NotRegularFile& e) const {
    return fmt::format("not a regular file: {}", display_path(e.path));
  }
  std::string operator()(const HubError::NotDirectory& e) const {
    return fmt::format("not a plain directory: {}", display_path(e.path));
  }
  std::string operator()(const HubError::NotOwned& e) const {
    return fmt::format("{} is not owned by the current user", display_path(e.path));
  }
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
  std::string operator()(const HubError::TokenFormat&) const {
    return fmt::format("the token file must hold {} hexadecimal characters; run 'quillmote-mcp init --rotate'",
                       TOKEN_LENGTH);
  }
  std::string operator()(const HubError::TokenExists& e) const {
    return fmt::format("{} already exists; use rotate to replace the token", display_path(e.path));
  }
  std::string operator()(const HubError::RandomUnavailable&) const { return "the system random source is unavailable"; }
  std::string operator()(const HubError::PathEscapes& e) const {
    return fmt::format("path escapes {}: {}", display_path(e.root), display_path(e.path));
  }
  std::string operator()(const HubError::InvalidPath& e) const {
    return fmt::format("invalid path: {}", display_path(e.path));
  }
};

}  // namespace

std::string HubError::text() const { return std::visit(HubErrorText{}, value); }
