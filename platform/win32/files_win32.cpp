// clang-format off
#include "platform/win32/windows_include.h"
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>
// clang-format on

#include <utility>
#include <vector>

#include "platform/files.h"

namespace qvplatform {

const wchar_t kPathSeparator = L'\\';
const uint32_t kErrorAlreadyExists = ERROR_ALREADY_EXISTS;
const uint32_t kErrorNotRegularFile = ERROR_BAD_FILE_TYPE;

namespace {

HANDLE ToHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// INVALID_HANDLE_VALUE is -1, the same as File's "none".
intptr_t FromHandle(HANDLE handle) { return reinterpret_cast<intptr_t>(handle); }

uint64_t FileTimeValue(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace

File::~File() { Close(); }

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, kNone);
  }
  return *this;
}

// Handles are made without security attributes, so programs the host starts
// do not inherit them.

File File::OpenForReading(const std::wstring& path) {
  File file(FromHandle(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
  // A pipe or a device (a console, a serial port) is refused before anything
  // could wait on it.
  if (file.valid() && ::GetFileType(ToHandle(file.handle_)) != FILE_TYPE_DISK) {
    file.Close();
    ::SetLastError(kErrorNotRegularFile);
  }
  return file;
}

File File::OpenForAppending(const std::wstring& path) {
  // Sharing for reading only: a second writer fails with a sharing violation.
  return File(FromHandle(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)));
}

bool File::Size(uint64_t* size) const {
  LARGE_INTEGER value;
  if (!valid() || !::GetFileSizeEx(ToHandle(handle_), &value)) return false;
  *size = static_cast<uint64_t>(value.QuadPart);
  return true;
}

bool File::SeekToEnd() {
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  return valid() && ::SetFilePointerEx(ToHandle(handle_), zero, nullptr, FILE_END);
}

bool File::CutTo(uint64_t size) {
  uint64_t now = 0;
  if (!Size(&now)) return false;
  if (size < now) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size);
    if (!::SetFilePointerEx(ToHandle(handle_), at, nullptr, FILE_BEGIN) ||
        !::SetEndOfFile(ToHandle(handle_))) {
      return false;
    }
  }
  return SeekToEnd();
}

bool File::Read(void* buffer, uint32_t length, uint32_t* done) {
  *done = 0;
  DWORD count = 0;
  if (!valid() || !::ReadFile(ToHandle(handle_), buffer, length, &count, nullptr)) return false;
  *done = count;
  return true;
}

bool File::Write(const void* data, uint32_t length, uint32_t* done) {
  *done = 0;
  DWORD count = 0;
  if (!valid() || !::WriteFile(ToHandle(handle_), data, length, &count, nullptr)) return false;
  *done = count;
  return true;
}

void File::Close() {
  if (!valid()) return;
  ::CloseHandle(ToHandle(handle_));
  handle_ = kNone;
}

bool File::IsStandardOutput() const {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (!valid() || out == nullptr || out == INVALID_HANDLE_VALUE) return false;
  if (out == ToHandle(handle_)) return true;
  BY_HANDLE_FILE_INFORMATION mine;
  BY_HANDLE_FILE_INFORMATION other;
  return ::GetFileType(out) == FILE_TYPE_DISK &&
         ::GetFileInformationByHandle(ToHandle(handle_), &mine) &&
         ::GetFileInformationByHandle(out, &other) &&
         mine.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
         mine.nFileIndexHigh == other.nFileIndexHigh && mine.nFileIndexLow == other.nFileIndexLow;
}

bool IsRegularFile(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

bool IsFile(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsDirectory(const std::wstring& path) { return ::PathIsDirectoryW(path.c_str()) != FALSE; }

bool CreateOneDirectory(const std::wstring& path) {
  return ::CreateDirectoryW(path.c_str(), nullptr) != FALSE;
}

namespace {

// Whether every path in the tree below `folder` is shorter than MAX_PATH.
bool TreeFitsMaxPath(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  const HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return true;  // nothing below it
  bool fits = true;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring child = folder + L"\\" + name;
    const bool isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                          (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    fits = child.size() < MAX_PATH && (!isFolder || TreeFitsMaxPath(child));
  } while (fits && ::FindNextFileW(search, &found));
  ::FindClose(search);
  return fits;
}

}  // namespace

bool DeleteTree(const std::wstring& path) {
  // The shell's delete works on paths of fewer than MAX_PATH characters;
  // given a tree with a longer one it has been seen to delete the wrong
  // files (under Wine, those of the current directory). Such a tree is
  // refused, whole, instead.
  std::wstring folder = path;
  while (!folder.empty() && folder.back() == kPathSeparator) folder.pop_back();
  if (folder.empty() || folder.size() >= MAX_PATH || !TreeFitsMaxPath(folder)) {
    ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  // The source is a list of names, each ended by a null, the list by an empty
  // name. It is sized to the path rather than to MAX_PATH so that a longer
  // path can neither overflow the buffer nor lose its list terminator.
  std::vector<wchar_t> list(path.size() + 2, L'\0');
  path.copy(list.data(), path.size());
  SHFILEOPSTRUCTW operation = {};
  operation.hwnd = nullptr;
  operation.wFunc = FO_DELETE;
  operation.pFrom = list.data();
  operation.pTo = nullptr;
  // FOF_MULTIDESTFILES | FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR |
  // FOF_NOERRORUI: no dialog of any kind; without FOF_ALLOWUNDO the items
  // are deleted for good, not moved to the recycle bin.
  operation.fFlags = 0x615;
  operation.lpszProgressTitle = nullptr;
  operation.hNameMappings = nullptr;
  return ::SHFileOperationW(&operation) == 0;
}

bool ListDirectory(const std::wstring& folder,
                   const std::function<void(const DirectoryEntry&)>& visit) {
  std::wstring pattern = folder;
  if (pattern.empty() || pattern.back() != kPathSeparator) pattern += kPathSeparator;
  pattern += L"*.*";
  WIN32_FIND_DATAW found;
  const HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  do {
    DirectoryEntry entry;
    entry.name = found.cFileName;
    entry.is_directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // FILETIME counts 100 ns steps, so comparing the 64-bit values orders two
    // times as CompareFileTime does.
    entry.creation_time = FileTimeValue(found.ftCreationTime);
    visit(entry);
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return true;
}

std::wstring UserDataFolder() {
  // The shell writes at most MAX_PATH characters here. Its result is not
  // examined: on failure the buffer stays empty and so does the folder.
  wchar_t buffer[MAX_PATH + 1] = {};
  ::SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, buffer);
  std::wstring folder(buffer);
  while (!folder.empty() && folder.back() == kPathSeparator) folder.pop_back();
  return folder;
}

}  // namespace qvplatform
