// Loaded modules: the library's own file and the host executable.
#ifndef QVNT_PLATFORM_MODULE_H_
#define QVNT_PLATFORM_MODULE_H_

#include <string>

namespace qvplatform {

// A loaded module (HMODULE / HINSTANCE); null stands for the host executable.
using ModuleHandle = void*;

// The full path of a loaded module (GetModuleFileNameW). Empty on failure.
std::wstring ModuleFilePath(ModuleHandle module);

// Keeps the module that holds the library's code loaded until the process
// ends, whatever the host unloads later: for a thread of the library that
// may still run after the host's last call. False when it cannot.
bool KeepModuleLoaded();

// Supplied by the library, not by the platform layer: the platform's load-time
// entry point (DllMain on process attach; a load-time constructor elsewhere)
// calls it once with the module that holds the library's code.
void OnProcessAttach(ModuleHandle module);

}  // namespace qvplatform

#endif  // QVNT_PLATFORM_MODULE_H_
