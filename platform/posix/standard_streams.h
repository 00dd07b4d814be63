// Keeping the library's own descriptors off standard input, output and error.
#ifndef QVNT_PLATFORM_POSIX_STANDARD_STREAMS_H_
#define QVNT_PLATFORM_POSIX_STANDARD_STREAMS_H_

namespace qvplatform {
namespace posix {

// Moves a new descriptor above standard input, output and error (to 3 or
// above, close-on-exec): a host that closed one of them must not find its
// console output (or input) going to a file or socket of ours. Returns the
// descriptor to use: `fd` itself when it is already above 2 (or negative),
// the moved one otherwise, or -1 with `fd` closed and errno kept when it
// cannot be moved.
int AboveStandardStreams(int fd);

}  // namespace posix
}  // namespace qvplatform

#endif  // QVNT_PLATFORM_POSIX_STANDARD_STREAMS_H_
