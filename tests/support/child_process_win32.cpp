/*
 * Runs a child with CreateProcessW, its standard output and error sharing one inheritable pipe; a
 * reader thread drains the pipe while the caller waits, and on time-out the child is terminated
 * with code 1 before its exit code is read.
 */
#include <windows.h>

#include <stdlib.h>

#include <thread>

#include "tests/support/child_process.h"

namespace qvtest {

namespace {

// Widens byte by byte, each char becoming one wchar_t of the same value.
std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Quotes one argument the way the C runtime's command-line parser reads it.
std::wstring Quote(const std::wstring& arg) {
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are doubled only before a quote, which then gets one more: for a\"b the result
    // is "a\\\"b".
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  quoted += L'"';
  return quoted;
}

}  // namespace

ChildResult RunChild(const std::wstring& program, const std::vector<std::string>& args,
                     uint32_t timeout_ms) {
  ChildResult result;
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  // The read end is then made non-inheritable, so the child holds only the write end.
  if (!::CreatePipe(&read_end, &write_end, &inherit, 0)) return result;
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

  std::wstring command = Quote(program);
  for (const std::string& arg : args) command += L" " + Quote(Widen(arg));

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process{};
  const BOOL created = ::CreateProcessW(program.c_str(), &command[0], nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &process);
  ::CloseHandle(write_end);
  if (!created) {
    ::CloseHandle(read_end);
    return result;
  }
  result.started = true;

  // Reading on its own thread keeps the child from blocking on a full pipe while the main thread
  // waits; output is touched only by this thread until join.
  std::thread reader([&] {
    char buffer[4096];
    DWORD n = 0;
    while (::ReadFile(read_end, buffer, sizeof(buffer), &n, nullptr) && n > 0) {
      result.output.append(buffer, n);
    }
  });
  if (::WaitForSingleObject(process.hProcess, timeout_ms) != WAIT_OBJECT_0) {
    result.timed_out = true;
    ::TerminateProcess(process.hProcess, 1);
    ::WaitForSingleObject(process.hProcess, INFINITE);
  }
  reader.join();
  DWORD code = 0;
  if (::GetExitCodeProcess(process.hProcess, &code)) result.exit_code = static_cast<int>(code);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
  ::CloseHandle(read_end);
  return result;
}

void SetEnvironmentVariableForTest(const char* name, const char* value) {
  _putenv_s(name, value != nullptr ? value : "");
}

}  // namespace qvtest
