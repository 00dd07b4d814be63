/*
 * Runs a program as a Win32 child process whose standard output and error both go to one inherited
 * file handle. Its command line is built by quoting every word. Impl holds the process handle from
 * a successful Start until Wait sees the end or Kill terminates it. Both then close the handle and
 * record the result in ended and exit_code, which later calls to Wait report.
 */
#include <windows.h>

#include "platform/text.h"
#include "tools/common/child_process.h"

namespace qvtools {
namespace {

// Quotes one argument the way the C runtime splits a command line.
std::wstring Quote(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  quoted += L'"';
  return quoted;
}

}  // namespace

struct ChildProcess::Impl {
  HANDLE process = nullptr;
  bool ended = false;
  int exit_code = -1;
};

ChildProcess::ChildProcess() : impl_(new Impl) {}

ChildProcess::~ChildProcess() { Kill(); }

bool ChildProcess::Start(const std::filesystem::path& program,
                         const std::vector<std::string>& arguments,
                         const std::filesystem::path& output, std::string* error) {
  // Inheritable, so the child receives this file handle when CreateProcessW is told to inherit
  // handles.
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  const HANDLE file =
      ::CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error =
        "cannot create " + output.string() + " (error " + std::to_string(::GetLastError()) + ")";
    return false;
  }
  std::wstring command = Quote(program.wstring());
  for (const std::string& argument : arguments) {
    command += L" " + Quote(qvplatform::Utf8ToWide(argument.data(), argument.size()));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = file;
  startup.hStdError = file;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command-line buffer, so it is given the string's own
  // writable storage.
  const BOOL created = ::CreateProcessW(program.c_str(), &command[0], nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &process);
  // Taken before CloseHandle, which can overwrite the last error; the parent's copy of the file is
  // closed whether or not the start worked, the child keeping its own.
  const DWORD reason = ::GetLastError();
  ::CloseHandle(file);
  if (!created) {
    *error = "cannot start " + program.string() + " (error " + std::to_string(reason) + ")";
    return false;
  }
  ::CloseHandle(process.hThread);
  // The thread handle is closed as unneeded; only the process handle is kept.
  impl_->process = process.hProcess;
  impl_->ended = false;
  return true;
}

bool ChildProcess::Wait(uint32_t timeout_ms, int* exit_code) {
  if (impl_->process != nullptr) {
    // A timeout returns false and keeps the handle for the next call.
    if (::WaitForSingleObject(impl_->process, timeout_ms) != WAIT_OBJECT_0) return false;
    DWORD code = 0;
    // A failed exit-code query reports -1.
    impl_->exit_code = ::GetExitCodeProcess(impl_->process, &code) ? static_cast<int>(code) : -1;
    impl_->ended = true;
    ::CloseHandle(impl_->process);
    impl_->process = nullptr;
  }
  if (!impl_->ended) return false;
  *exit_code = impl_->exit_code;
  return true;
}

void ChildProcess::Kill() {
  // Terminates with code 1 and waits for the end before closing, yet records -1, so a later Wait
  // reports -1.
  if (impl_->process == nullptr) return;
  ::TerminateProcess(impl_->process, 1);
  ::WaitForSingleObject(impl_->process, INFINITE);
  ::CloseHandle(impl_->process);
  impl_->process = nullptr;
  impl_->ended = true;
  impl_->exit_code = -1;
}

long ChildProcess::ProcessId() const {
  // After Wait or Kill the handle is null, so the id is -1.
  return impl_->process != nullptr ? static_cast<long>(::GetProcessId(impl_->process)) : -1;
}

}  // namespace qvtools
