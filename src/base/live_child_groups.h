#pragma once
// The process groups of the children that are running now, so that the stop
// of the server can end them when their runs cannot: a worker still inside a
// run when the process ends would otherwise leave its child and everything in
// the child's group running. Every child is also tied to the life of this
// process through the server's lifeline, so that nothing of its group
// outlives a process that ends without a stop (SIGKILL).
//
// Each listed child is unreaped, and so is the leader of its group (the child
// itself, or its watchdog), so neither id can be taken by another process:
// signalling a listed group or child never hits a stranger. Whoever takes a
// child off the list reaps it and its group.
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <mutex>
#include <vector>

#include "base/spawn_child.h"

// How a child is tied to the life of this process.
enum class Lifeline : bool {
  // A watchdog started just before the child holds the lifeline and kills
  // the group, which the child joins (base/group_watchdog.h): for programs
  // that know nothing of the lifeline.
  Watched,
  // The child gets the lifeline as descriptor 3 and ends its group itself.
  Handed,
};

struct LiveChild {
  pid_t pid = 0;
  pid_t group = 0;  // the child's own id when handed the lifeline, else its watchdog's
};

class LiveChildGroups {
 public:
  // Starts the child with `spawn_child`, tied to this process as `lifeline`
  // says, and lists it. Once `end_all` has run, nothing starts any more:
  // ECANCELED.
  std::expected<LiveChild, SystemError> spawn(const CommandSpec& spec, ChildOutputs outputs, Lifeline lifeline);

  // Kills the child's group and the child and takes it off the list; true when
  // the caller is now to reap the child and then its group (`reap_group_until`
  // of base/group_gone.h). False when `end_all` took it: it has been killed
  // and reaped already, and its ids may belong to other processes now.
  bool kill_and_release(pid_t pid);

  // Refuses new children, kills every listed group and child, reaps the
  // children and then their groups, for at most `limit`.
  void end_all(std::chrono::milliseconds limit);

  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<LiveChild> live_;
  bool ended_ = false;
};

// The server's own list, which the child runner uses and the stop ends.
LiveChildGroups& live_child_groups();
