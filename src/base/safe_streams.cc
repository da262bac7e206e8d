/*
 * Fills closed descriptors 0 to 2 in order with /dev/null, left open across exec, then ignores
 * SIGPIPE.
 */
#include "base/safe_streams.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

void make_standard_streams_safe() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // open gives the lowest free descriptor, which is `fd` itself.
      const int opened = ::open("/dev/null", O_RDWR | O_CLOEXEC);
      // dup2 leaves the copy without close-on-exec; an open that landed on fd itself needs the
      // flag cleared.
      if (opened >= 0 && opened != fd) {
        ::dup2(opened, fd);
        ::close(opened);
      } else if (opened == fd) {
        ::fcntl(fd, F_SETFD, 0);
      }
    }
  }
  ::signal(SIGPIPE, SIG_IGN);
}
