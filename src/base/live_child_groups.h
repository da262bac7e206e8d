#pragma once
// The process groups of the children that are running now, so that the stop
// of the server can end them when their runs cannot: a worker still inside a
// run when the process ends would otherwise leave its child and everything in
// the child's group running.
//
// Each listed child is unreaped, so its id, which is also its group's id,
// cannot be taken by another process: signalling a listed group never hits a
// stranger. Whoever takes a child off the list reaps it.
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <mutex>
#include <vector>

#include "base/spawn_child.h"

class LiveChildGroups {
 public:
  // Starts the child with `spawn_child` and lists it. Once `end_all` has run,
  // nothing starts any more: ECANCELED.
  std::expected<pid_t, SystemError> spawn(const CommandSpec& spec, ChildOutputs outputs);

  // Kills the child's group and the child and takes it off the list; true when
  // the caller is now to reap it. False when `end_all` took it: it has been
  // killed and reaped already, and its id may belong to another process now.
  bool kill_and_release(pid_t pid);

  // Refuses new children, kills every listed group and child, reaps the
  // children and waits until their groups are gone, for at most `limit`.
  void end_all(std::chrono::milliseconds limit);

  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<pid_t> live_;
  bool ended_ = false;
};

// The server's own list, which the child runner uses and the stop ends.
LiveChildGroups& live_child_groups();
