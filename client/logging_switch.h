// Logging is off unless the host's installation asks for it with a file
// log.ini in the host executable's folder. Client objects switch the
// process's logger on when they are constructed and off when destroyed.
#ifndef QVNT_CLIENT_LOGGING_SWITCH_H_
#define QVNT_CLIENT_LOGGING_SWITCH_H_

#include <string>

namespace qvnet {

// The name the logger goes by for a library file: the file name without the
// version numbers that an installed shared object carries after ".so"
// (libQVNetTrans.so.1.2.0 and libQVNetTrans.so.1 log as libQVNetTrans.so),
// so that the log folder stays the same across versions. Other names are
// kept as they are.
std::wstring LibraryLogName(const std::wstring& fileTitle);

// Starts the process's logger, named after the library's own file, when a
// regular file log.ini (links followed) lies in the host executable's folder; a running logger is
// kept. False only when a logger was wanted and could not be had: the
// client then carries on without logging.
bool StartLoggingIfAsked();

// Stops and destroys the process's logger, if one runs.
void StopLogging();

}  // namespace qvnet

#endif  // QVNT_CLIENT_LOGGING_SWITCH_H_
