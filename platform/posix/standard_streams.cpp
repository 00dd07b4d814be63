/*
 * Moves descriptors 0 to 2 to the lowest free descriptor of 3 or above.
 */
#include "platform/posix/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace qvplatform {
namespace posix {

int AboveStandardStreams(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  // errno is saved because close may overwrite it, so a failed move reports the fcntl error.
  const int error = errno;
  close(fd);
  errno = error;
  return moved;
}

}  // namespace posix
}  // namespace qvplatform
