#pragma once
// The file and safety error shared by both programs: one variant per failure,
// one display text each.
#include <cstdint>
#include <string>
#include <variant>

#include "base/closed_type.h"
#include "base/system_error.h"

struct HubErrorCases {
  struct Message {
    std::string text;
  };
  struct Io {
    std::string operation;
    SystemError error;
    std::string path;
  };
  struct NotFound {
    std::string path;
  };
  struct AlreadyExists {
    std::string path;
  };
  struct SymlinkRefused {
    std::string path;
  };
  struct NotRegularFile {
    std::string path;
  };
  struct NotDirectory {
    std::string path;
  };
  struct NotOwned {
    std::string path;
  };
  struct WrongMode {
    std::uint32_t mode;
    std::uint32_t expected;
    std::string path;
  };
  struct GroupWritable {
    std::uint32_t mode;
    std::string path;
  };
  struct TooLarge {
    std::uint64_t limit;
    std::string path;
  };
  struct TokenFormat {};
  struct TokenExists {
    std::string path;
  };
  struct RandomUnavailable {};
  struct PathEscapes {
    std::string root;
    std::string path;
  };
  struct InvalidPath {
    std::string path;
  };

  using Variant = std::variant<Message, Io, NotFound, AlreadyExists, SymlinkRefused, NotRegularFile, NotDirectory,
                               NotOwned, WrongMode, GroupWritable, TooLarge, TokenFormat, TokenExists,
                               RandomUnavailable, PathEscapes, InvalidPath>;
};

struct HubError : ClosedType<HubErrorCases> {
  using ClosedType::ClosedType;

  std::string text() const;
};

// The length of a token in hexadecimal characters.
inline constexpr std::size_t TOKEN_LENGTH = 64;

// A file mode as messages show it: the permission bits in octal, four digits.
std::string mode_text(std::uint32_t mode);
