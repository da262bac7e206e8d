#pragma once
// One open, proved connection to a bridge, shared by the slot of its port and
// by every caller that uses it. Both descriptors close with the last holder.
#include <atomic>
#include <cstdint>

#include "base/unique_fd.h"
#include "protocol/hello.h"
#include "protocol/line_stream.h"
#include "protocol/poisonable_mutex.h"

struct BridgeConnection {
  BridgeConnection(HelloInfo hello, LineStream io, UniqueFd shutdown_fd)
      : hello(std::move(hello)), io(std::move(io)), shutdown_fd(std::move(shutdown_fd)) {}

  // Marks the connection unusable and shuts its socket down in both
  // directions, without the `io` lock: a request blocked in a read then sees
  // the connection closed. A failed shutdown is ignored.
  void shut_down();

  const HelloInfo hello;
  // Only ever tried, never waited for: a second request fails as busy.
  PoisonableMutex io_lock;
  LineStream io;  // guarded by io_lock
  std::atomic<std::uint64_t> next_id{1};
  // A second descriptor of the socket, so that shut_down needs no lock.
  const UniqueFd shutdown_fd;
  std::atomic<bool> broken{false};
};
