#pragma once
// The current connection of one bridge port. Callers wait for its lock, which
// is held while a connection is opened and proved, so that concurrent callers
// of one port share that connection instead of opening their own.
#include <memory>

#include "protocol/bridge_connection.h"
#include "protocol/poisonable_mutex.h"

struct ConnectionSlot {
  PoisonableMutex lock;
  std::shared_ptr<BridgeConnection> connection;  // guarded by lock; empty until the first connection
};
