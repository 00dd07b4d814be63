#include <vector>

#include "platform/module.h"
#include "platform/win32/windows_include.h"

namespace qvplatform {
namespace {

// The longest path Windows handles (with the \\?\ prefix).
constexpr size_t kLongestPath = 32768;

}  // namespace

std::wstring ModuleFilePath(ModuleHandle module) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(static_cast<HMODULE>(module), buffer.data(),
                                              static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::wstring();
    // A result that fills the buffer has been cut short.
    if (length < buffer.size()) return std::wstring(buffer.data(), length);
    if (buffer.size() >= kLongestPath) return std::wstring();
    buffer.resize(buffer.size() * 2);
  }
}

bool KeepModuleLoaded() {
  HMODULE module = nullptr;
  return ::GetModuleHandleExW(
             GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
             reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&KeepModuleLoaded)),
             &module) != FALSE;
}

}  // namespace qvplatform

// The DLL's load-time entry. Only announces the module: whatever more the
// library does on load happens in OnProcessAttach, under the loader lock, so
// it must stay small there.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) qvplatform::OnProcessAttach(instance);
  return TRUE;
}
