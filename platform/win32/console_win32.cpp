// clang-format off
#include "platform/win32/windows_include.h"
#include <winternl.h>
// clang-format on

#include "platform/console.h"
#include "platform/files.h"

namespace qvplatform {
namespace {

// The state of a pipe end, as NtQueryInformationFile reports it for
// FilePipeLocalInformation; read through ntdll's export, looked up once.
using QueryInformationFile = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG,
                                              FILE_INFORMATION_CLASS);
constexpr ULONG kFilePipeLocalInformation = 24;
constexpr ULONG kPipeClosingState = 4;

QueryInformationFile PipeQuery() {
  static const QueryInformationFile query = [] {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll == nullptr ? nullptr
                            : reinterpret_cast<QueryInformationFile>(reinterpret_cast<void*>(
                                  ::GetProcAddress(ntdll, "NtQueryInformationFile")));
  }();
  return query;
}

// A pipe can hold WriteFile back until its reader takes data, which may be
// never. It is written only when the room it reports takes the whole text.
ConsoleWrite PipeRoom(HANDLE pipe, size_t size) {
  const QueryInformationFile query = PipeQuery();
  if (query == nullptr) return ConsoleWrite::kUnavailable;
  IO_STATUS_BLOCK status = {};
  FILE_PIPE_LOCAL_INFORMATION info = {};
  if (query(pipe, &status, &info, sizeof info,
            static_cast<FILE_INFORMATION_CLASS>(kFilePipeLocalInformation)) < 0) {
    return ConsoleWrite::kUnavailable;
  }
  if (info.NamedPipeState == kPipeClosingState) return ConsoleWrite::kUnavailable;
  return size <= info.WriteQuotaAvailable ? ConsoleWrite::kWritten : ConsoleWrite::kWouldBlock;
}

// Serialises the writes. A slim reader/writer lock needs no set-up and
// cannot fail, so a static one serves from the first call.
SRWLOCK g_consoleLock = SRWLOCK_INIT;

class ConsoleLockHolder {
 public:
  ConsoleLockHolder() { ::AcquireSRWLockExclusive(&g_consoleLock); }
  ~ConsoleLockHolder() { ::ReleaseSRWLockExclusive(&g_consoleLock); }
  ConsoleLockHolder(const ConsoleLockHolder&) = delete;
  ConsoleLockHolder& operator=(const ConsoleLockHolder&) = delete;
};

}  // namespace

ConsoleWrite WriteStandardOutput(const char* text, size_t size, const File* own) {
  const ConsoleLockHolder serialised;
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return ConsoleWrite::kUnavailable;
  if (own != nullptr && own->IsStandardOutput()) return ConsoleWrite::kUnavailable;
  if (size == 0) return ConsoleWrite::kWritten;
  switch (::GetFileType(out)) {
    case FILE_TYPE_PIPE: {
      const ConsoleWrite room = PipeRoom(out, size);
      if (room != ConsoleWrite::kWritten) return room;
      break;
    }
    case FILE_TYPE_DISK:
    case FILE_TYPE_CHAR:  // a console, or the null device
      break;
    default:
      return ConsoleWrite::kUnavailable;
  }
  // A broken pipe fails here with an error; Windows raises no signal.
  while (size > 0) {
    const DWORD piece = size < 0x10000000u ? static_cast<DWORD>(size) : 0x10000000u;
    DWORD done = 0;
    if (!::WriteFile(out, text, piece, &done, nullptr) || done == 0) {
      return ConsoleWrite::kUnavailable;
    }
    text += done;
    size -= done;
  }
  return ConsoleWrite::kWritten;
}

bool StandardOutputIsTerminal() {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  return out != nullptr && out != INVALID_HANDLE_VALUE && ::GetConsoleMode(out, &mode) != 0;
}

}  // namespace qvplatform
