#include <dlfcn.h>
#include <link.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/module.h"
#include "platform/text.h"

namespace qvplatform {
namespace {

// Paths longer than this are not followed.
constexpr size_t kLongestPath = size_t{1} << 20;

// File names are bytes here; they are read as UTF-8.
std::wstring PathToWide(const char* path, size_t length) { return Utf8ToWide(path, length); }

std::wstring ExecutablePath() {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return std::wstring();
    // readlink does not say whether it cut the name; a full buffer may have.
    if (static_cast<size_t>(length) < buffer.size()) {
      return PathToWide(buffer.data(), static_cast<size_t>(length));
    }
    if (buffer.size() >= kLongestPath) return std::wstring();
    buffer.resize(buffer.size() * 2);
  }
}

// Runs when the module holding this code is loaded, before main() for the
// executable or before dlopen() returns for a shared library, and announces
// that module (named by its load address) to the library.
__attribute__((constructor)) void AnnounceModuleLoaded() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&AnnounceModuleLoaded), &info) != 0) {
    OnProcessAttach(info.dli_fbase);
  }
}

}  // namespace

std::wstring ModuleFilePath(ModuleHandle module) {
  if (module == nullptr) return ExecutablePath();
  // A module is named by its load address, which lies inside the module.
  Dl_info info{};
  link_map* map = nullptr;
  if (dladdr1(module, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) {
    return std::wstring();
  }
  // The main program has no name of its own in the link map (dladdr gives
  // argv[0], which may be relative to another directory).
  if (map == nullptr || map->l_name == nullptr || map->l_name[0] == '\0' ||
      info.dli_fname == nullptr || info.dli_fname[0] == '\0') {
    return ExecutablePath();
  }
  char* absolute = realpath(info.dli_fname, nullptr);
  if (absolute == nullptr) return std::wstring();
  std::wstring path = PathToWide(absolute, std::strlen(absolute));
  free(absolute);
  return path;
}

bool KeepModuleLoaded() {
  Dl_info info{};
  link_map* map = nullptr;
  if (dladdr1(reinterpret_cast<void*>(&KeepModuleLoaded), &info, reinterpret_cast<void**>(&map),
              RTLD_DL_LINKMAP) == 0) {
    return false;
  }
  // Code in the main program stays as long as the process.
  if (map == nullptr || map->l_name == nullptr || map->l_name[0] == '\0') return true;
  // Another reference to the loaded library, which also marks it never to be
  // unloaded. The handle is never closed.
  return dlopen(map->l_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

}  // namespace qvplatform
