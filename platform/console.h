// The console copy of log records: narrow text written to the process's
// standard output.
//
// The standard output belongs to the host, and whatever is at its other end
// may stop reading, go away or never have been there. Writing the copy must
// not disturb the host for that:
// - it never blocks: when the text cannot be taken at once (a pipe nobody
//   reads, a stopped terminal), it is not written at all and the call says so;
// - it never raises a signal in the process (no SIGPIPE for a pipe whose
//   reader has gone, no SIGTTOU that would stop a background host writing
//   to a terminal set to `tostop`: the copy is written as if the host were
//   in the foreground);
// - it never changes the state the host shares with it (the file status
//   flags of standard output stay as they are);
// - it keeps no handle of standard output open after it returns.
// A regular file or a device that cannot hold writers back (the null device)
// is written as it is.
#ifndef QVNT_PLATFORM_CONSOLE_H_
#define QVNT_PLATFORM_CONSOLE_H_

#include <cstddef>

namespace qvplatform {

class File;

enum class ConsoleWrite {
  kWritten,      // the whole text was taken
  kWouldBlock,   // standard output could not take it at once; nothing written
  kUnavailable,  // no standard output, or it failed (a broken pipe); nothing
                 // more can be said about what was written
};

// Writes `size` bytes of `text` to standard output under the rules above.
// Writes nothing (kUnavailable) when standard output is closed or refers to
// the same file as `own` (a log file of the caller's, which must not receive
// the copy); `own` may be null. Safe on any thread; a text written by one
// call is never interleaved with another call's.
ConsoleWrite WriteStandardOutput(const char* text, size_t size, const File* own);

// True when standard output is a terminal (a console window on Windows), where
// text redrawn in place with carriage returns reads as intended; false for a
// file, a pipe, the null device, or no standard output.
bool StandardOutputIsTerminal();

}  // namespace qvplatform

#endif  // QVNT_PLATFORM_CONSOLE_H_
