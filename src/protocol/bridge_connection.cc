/*
 * Sets broken first, so connect_bridge stops handing this connection out.
 */
#include "protocol/bridge_connection.h"

#include <sys/socket.h>

void BridgeConnection::shut_down() {
  broken.store(true);
  ::shutdown(shutdown_fd.get(), SHUT_RDWR);
}
