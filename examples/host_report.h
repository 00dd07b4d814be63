// What the voice hosts report besides their summaries: the --times file that
// pairs a sender's and a receiver's clock readings, and the reason a file
// could not be opened.
#ifndef QVNT_EXAMPLES_HOST_REPORT_H_
#define QVNT_EXAMPLES_HOST_REPORT_H_

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <chrono>

namespace examples {

// The clock both voice hosts stamp frames with, so that the two --times files
// of one machine can be subtracted: microseconds of std::chrono::steady_clock.
inline int64_t MonotonicMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Why the last file call failed, from errno (cleared before the call):
// some C libraries leave it unset, hence the fallback.
inline const char* FileErrorText() { return errno != 0 ? strerror(errno) : "unknown reason"; }

// Writes the --times file `path`, nothing when it is null: write_lines(FILE*)
// prints the lines. False, and "<program>: cannot write <path>" on stderr,
// when the file could not be written.
template <typename WriteLines>
bool WriteTimesFile(const char* program, const char* path, WriteLines write_lines) {
  if (path == nullptr) return true;
  FILE* out = fopen(path, "w");
  bool written = false;
  if (out != nullptr) {
    write_lines(out);
    written = fclose(out) == 0;
  }
  if (!written) fprintf(stderr, "%s: cannot write %s\n", program, path);
  return written;
}

}  // namespace examples

#endif  // QVNT_EXAMPLES_HOST_REPORT_H_
