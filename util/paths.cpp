#include "util/paths.h"

#include "platform/error.h"
#include "platform/files.h"

namespace qvutil {
namespace {

using qvplatform::kPathSeparator;

// The module's path as far as its first null. ModuleFilePath grows its buffer
// as needed, so a path longer than the classic 260 characters is neither cut
// nor written past a fixed buffer.
std::wstring ModulePath(qvplatform::ModuleHandle module) {
  std::wstring path = qvplatform::ModuleFilePath(module);
  const size_t end = path.find(L'\0');
  if (end != std::wstring::npos) path.resize(end);
  return path;
}

}  // namespace

std::wstring GetProcessFolder() {
  const std::wstring path = ModulePath(nullptr);
  const size_t last = path.rfind(kPathSeparator);
  if (last == std::wstring::npos) return std::wstring();
  return path.substr(0, last + 1);
}

std::wstring GetModuleFileTitle(qvplatform::ModuleHandle module) {
  const std::wstring path = ModulePath(module);
  const size_t last = path.rfind(kPathSeparator);
  if (last == std::wstring::npos) return path;
  return path.substr(last + 1);
}

std::wstring GetAppDataFolder() {
  std::wstring folder = qvplatform::UserDataFolder();
  folder += kPathSeparator;
  folder += L"QV";
  folder += kPathSeparator;
  return folder;
}

bool CreateFolder(const wchar_t* path) {
  if (path == nullptr) return false;
  const std::wstring folder(path);
  if (qvplatform::IsDirectory(folder)) return true;

  // Every parent, from the outermost in, is created before the folder itself.
  // The text before the first separator (a drive such as C:, or nothing for an
  // absolute path) is never created. Failures here are ignored: a parent that
  // could not be made shows up as the failure of the final creation.
  const size_t first = folder.find(kPathSeparator);
  if (first != std::wstring::npos) {
    for (size_t next = folder.find(kPathSeparator, first + 1); next != std::wstring::npos;
         next = folder.find(kPathSeparator, next + 1)) {
      qvplatform::CreateOneDirectory(folder.substr(0, next));
    }
  }

  // A trailing separator stays in: the folder was then made in the loop, and
  // this call reports that it exists already.
  qvplatform::SetLastError(0);
  if (qvplatform::CreateOneDirectory(folder)) return true;
  return qvplatform::LastError() == qvplatform::kErrorAlreadyExists;
}

bool DeleteFolder(const wchar_t* path) {
  // An empty list means nothing to the shell's delete; it is refused here.
  if (path == nullptr || path[0] == L'\0') return false;
  return qvplatform::DeleteTree(path);
}

}  // namespace qvutil
