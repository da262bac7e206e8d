/*
 * Hands out the names of a directory one at a time from a buffer that getdents64 fills, and
 * refills it only once every record in it has been used. offset_ and filled_ mark the unread part
 * of the buffer. ended_ records that a read returned zero, so later calls return nothing without
 * another system call.
 */
#include "base/directory_entries.h"

#include <dirent.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace {

// The fixed head of a getdents64 record; the NUL-terminated name follows.
struct RecordHead {
  ino64_t inode;
  off64_t next_offset;
  unsigned short length;
  unsigned char type;
};
// The name starts just after the one-byte type field: 8 + 8 + 2 + 1 = 19 bytes in.
constexpr std::size_t NAME_OFFSET = offsetof(RecordHead, type) + sizeof(unsigned char);

}  // namespace

std::expected<std::optional<std::string_view>, SystemError> DirectoryEntries::next() {
  for (;;) {
    if (offset_ >= filled_) {
      if (ended_) return std::nullopt;
      ssize_t got;
      do {
        got = ::getdents64(fd_, buffer_.data(), buffer_.size());
      } while (got < 0 && errno == EINTR);
      if (got < 0) return std::unexpected(SystemError::last());
      if (got == 0) {
        ended_ = true;
        return std::nullopt;
      }
      offset_ = 0;
      filled_ = static_cast<std::size_t>(got);
    }
    RecordHead head;
    // sizeof head includes trailing padding, so a tail shorter than the padded head is treated as
    // damage.
    if (filled_ - offset_ < sizeof head) return std::unexpected(SystemError{EIO});
    std::memcpy(&head, buffer_.data() + offset_, sizeof head);
    // A record that would not move the listing on is damage, never a loop.
    if (head.length <= NAME_OFFSET || head.length > filled_ - offset_) return std::unexpected(SystemError{EIO});
    const char* name = buffer_.data() + offset_ + NAME_OFFSET;
    offset_ += head.length;
    const std::string_view view(name);
    // Dot entries do not end the call; the loop moves on to the next record.
    if (view != "." && view != "..") return view;
  }
}
