#include "modules/inkscape/run_command_pipe.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <vector>

#include "base/retry_io.h"

namespace {

constexpr std::size_t CHUNK_BYTES = 65536;
constexpr auto COLLECT_WAIT = std::chrono::seconds(2);

// cap + 1 without wrapping around.
std::uint64_t kept_bytes(std::uint64_t cap) { return cap == std::numeric_limits<std::uint64_t>::max() ? cap : cap + 1; }

}  // namespace

void drain_pipe_capped(UniqueFd pipe, std::uint64_t cap, std::promise<PipeOutput> sender) {
  // A thread body: nothing may escape. Should memory run out, the promise is
  // dropped unsent and the stream counts as empty.
  try {
    const std::uint64_t keep = kept_bytes(cap);
    PipeOutput kept;
    std::vector<char> chunk(CHUNK_BYTES);
    for (;;) {
      const auto got = read_some(pipe.get(), chunk);
      if (!got || *got == 0) break;  // end of file, or an error that ends the reading as one
      const auto room = std::min<std::uint64_t>(keep - kept.bytes.size(), *got);
      kept.bytes.append(chunk.data(), static_cast<std::size_t>(room));
      if (room < *got) kept.dropped = true;
    }
    sender.set_value(std::move(kept));
  } catch (...) {
  }
}

PipeOutput collect_pipe_output(std::future<PipeOutput>& receiver) {
  if (!receiver.valid() || receiver.wait_for(COLLECT_WAIT) != std::future_status::ready) return {};
  try {
    return receiver.get();
  } catch (const std::future_error&) {
    return {};  // the reader ended without sending
  }
}
