// Files and folders, as the logging framework needs them.
//
// Paths are wide text in the platform's own form: backslash-separated on
// Windows, slash-separated elsewhere (kPathSeparator). Every function that
// fails leaves the reason in LastError() (platform/error.h).
#ifndef QVNT_PLATFORM_FILES_H_
#define QVNT_PLATFORM_FILES_H_

#include <cstdint>
#include <functional>
#include <string>

namespace qvplatform {

// The one separator the library's path code looks for.
extern const wchar_t kPathSeparator;

// The platform's "already exists" error code (ERROR_ALREADY_EXISTS, EEXIST).
extern const uint32_t kErrorAlreadyExists;
// The error OpenForReading leaves for a name that is not a regular file
// (ERROR_BAD_FILE_TYPE, EINVAL).
extern const uint32_t kErrorNotRegularFile;

// An open file. Move-only; closing or destroying it releases the handle (and
// on POSIX the advisory lock that stands in for Windows' share mode).
// Handles are never inherited by programs the host starts (close-on-exec; not
// inheritable on Windows), and on POSIX never take the place of standard
// input, output or error (descriptors 0 to 2), even when the host has closed
// one of them.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens an existing regular file (links followed) for reading; others may
  // read it too. Never waits: a pipe, device or socket of that name is
  // refused with LastError() == kErrorNotRegularFile.
  static File OpenForReading(const std::wstring& path);
  // Opens a file for writing, creating it when missing and never truncating
  // it. While it is open others may open it for reading but not for writing:
  // an open for writing of a file that another File (in any process) holds
  // open for writing fails. The position is the start of the file.
  static File OpenForAppending(const std::wstring& path);

  bool valid() const { return handle_ != kNone; }
  // The size in bytes; false on failure.
  bool Size(uint64_t* size) const;
  // Moves the position to the end of the file.
  bool SeekToEnd();
  // Cuts the file to its first `size` bytes (never lengthens it) and moves
  // the position to the new end. Works on a full disk. False on failure.
  bool CutTo(uint64_t size);
  // Reads up to `length` bytes; *done receives the count read. False on error.
  bool Read(void* buffer, uint32_t length, uint32_t* done);
  // Writes up to `length` bytes at the position; *done receives the count
  // written, which may be less than asked. False on error.
  bool Write(const void* data, uint32_t length, uint32_t* done);
  void Close();
  // Whether standard output refers to this same open file.
  bool IsStandardOutput() const;

 private:
  static constexpr intptr_t kNone = -1;
  explicit File(intptr_t handle) : handle_(handle) {}
  intptr_t handle_ = kNone;
};

// Whether the path names an existing file (not a folder) / an existing folder.
bool IsFile(const std::wstring& path);
// Whether the path names an existing regular file, links followed: not a
// folder, pipe, device or socket.
bool IsRegularFile(const std::wstring& path);
bool IsDirectory(const std::wstring& path);

// Creates one folder whose parent exists (CreateDirectoryW). False with
// LastError() == kErrorAlreadyExists when the folder (or a file of that
// name) is already there.
bool CreateOneDirectory(const std::wstring& path);

// Deletes a folder with everything below it, silently and for good. False
// when the folder is missing, its path is longer than the platform can
// delete (Windows: MAX_PATH), or anything could not be removed.
bool DeleteTree(const std::wstring& path);

// One entry of a folder listing.
struct DirectoryEntry {
  std::wstring name;  // without the folder
  bool is_directory;
  uint64_t creation_time;  // platform file time; later entries compare greater
};
// Calls `visit` for every entry of `folder` ("." and ".." included where the
// platform lists them). False when the listing cannot start.
bool ListDirectory(const std::wstring& folder,
                   const std::function<void(const DirectoryEntry&)>& visit);

// The full path of the host executable / of the module holding the library
// are in platform/module.h. The per-user application-data folder (the
// roaming AppData folder on Windows; $XDG_DATA_HOME, else $HOME/.local/share
// elsewhere), without a final separator; empty when it cannot be found.
std::wstring UserDataFolder();

// Writing to standard output is in platform/console.h.

}  // namespace qvplatform

#endif  // QVNT_PLATFORM_FILES_H_
