#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/files.h"
#include "platform/posix/standard_streams.h"
#include "platform/text.h"

namespace qvplatform {

const wchar_t kPathSeparator = L'/';
const uint32_t kErrorAlreadyExists = EEXIST;
const uint32_t kErrorNotRegularFile = EINVAL;

namespace {

// File names are bytes here; the library's wide paths are written to and read
// from them as UTF-8 (WideToOem is UTF-8 on this platform).
std::string NativePath(const std::wstring& path) { return WideToOem(path); }

std::wstring WidePath(const char* path) { return Utf8ToWide(path, std::strlen(path)); }

int ToFd(intptr_t handle) { return static_cast<int>(handle); }

// Nanoseconds since 1970 fit 64 bits until the year 2554; times before 1970
// (which no folder made by this library has) all read as 0.
uint64_t Nanoseconds(int64_t seconds, uint32_t nanoseconds) {
  if (seconds < 0) return 0;
  return static_cast<uint64_t>(seconds) * 1000000000u + nanoseconds;
}

// The birth time where the file system records it, else the time of the last
// status change, which for a folder nobody renames or re-permissions is close
// to its creation. The entry itself is looked at, not a symbolic link's target.
bool StatEntry(int folder_fd, const char* name, bool* is_directory, uint64_t* time) {
  struct statx status;
  if (statx(folder_fd, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_BTIME | STATX_CTIME,
            &status) != 0) {
    return false;
  }
  *is_directory = S_ISDIR(status.stx_mode);
  const statx_timestamp& stamp =
      (status.stx_mask & STATX_BTIME) != 0 ? status.stx_btime : status.stx_ctime;
  *time = Nanoseconds(stamp.tv_sec, stamp.tv_nsec);
  return true;
}

int OpenRetrying(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return posix::AboveStandardStreams(fd);
}

int RemoveEntry(const char* path, const struct stat* /*status*/, int type, FTW* /*where*/) {
  // FTW_DEPTH lists a folder (FTW_DP) after everything inside it.
  const int result = type == FTW_DP ? rmdir(path) : unlink(path);
  return result == 0 ? 0 : -1;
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

File File::OpenForReading(const std::wstring& path) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer
  // (and reading it for data). The kind is checked on the opened file, so it
  // cannot change in between.
  const int fd = OpenRetrying(NativePath(path), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return File();
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    errno = static_cast<int>(kErrorNotRegularFile);
    return File();
  }
  // Reading a regular file does not wait for anybody either way; the flag is
  // cleared to leave an ordinary descriptor.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return File(fd);
}

File File::OpenForAppending(const std::wstring& path) {
  const int fd = OpenRetrying(NativePath(path), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return File();
  // Windows refuses a second writer through the share mode. Here an exclusive
  // advisory lock on the open file stands in for it: every writer takes it,
  // so a second writer (in this process or another) is refused, while readers,
  // who take no lock, are not affected.
  int locked;
  do {
    locked = flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return File();
  }
  return File(fd);
}

bool File::Size(uint64_t* size) const {
  struct stat status;
  if (!valid() || fstat(ToFd(handle_), &status) != 0) return false;
  *size = static_cast<uint64_t>(status.st_size);
  return true;
}

bool File::SeekToEnd() { return valid() && lseek(ToFd(handle_), 0, SEEK_END) >= 0; }

bool File::CutTo(uint64_t size) {
  uint64_t now = 0;
  if (!Size(&now)) return false;
  if (size < now) {
    int result;
    do {
      result = ftruncate(ToFd(handle_), static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    if (result != 0) return false;
  }
  return SeekToEnd();
}

bool File::Read(void* buffer, uint32_t length, uint32_t* done) {
  *done = 0;
  if (!valid()) return false;
  ssize_t count;
  do {
    count = read(ToFd(handle_), buffer, length);
  } while (count < 0 && errno == EINTR);
  if (count < 0) return false;
  *done = static_cast<uint32_t>(count);
  return true;
}

bool File::Write(const void* data, uint32_t length, uint32_t* done) {
  *done = 0;
  if (!valid()) return false;
  ssize_t count;
  do {
    count = write(ToFd(handle_), data, length);
  } while (count < 0 && errno == EINTR);
  if (count < 0) return false;
  *done = static_cast<uint32_t>(count);
  return true;
}

void File::Close() {
  if (!valid()) return;
  // Closing the only descriptor of the open file also drops its lock.
  close(ToFd(handle_));
  handle_ = kNone;
}

bool File::IsStandardOutput() const {
  struct stat mine;
  struct stat out;
  return valid() && fstat(ToFd(handle_), &mine) == 0 && fstat(1, &out) == 0 &&
         mine.st_dev == out.st_dev && mine.st_ino == out.st_ino;
}

bool IsRegularFile(const std::wstring& path) {
  struct stat status;
  return stat(NativePath(path).c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool IsFile(const std::wstring& path) {
  struct stat status;
  return stat(NativePath(path).c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

bool IsDirectory(const std::wstring& path) {
  struct stat status;
  return stat(NativePath(path).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool CreateOneDirectory(const std::wstring& path) {
  return mkdir(NativePath(path).c_str(), 0777) == 0;
}

bool DeleteTree(const std::wstring& path) {
  // FTW_PHYS: a symbolic link is removed itself and never followed, so
  // nothing outside the tree is touched. The walk stops at the first entry
  // that cannot be removed.
  return nftw(NativePath(path).c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS) == 0;
}

bool ListDirectory(const std::wstring& folder,
                   const std::function<void(const DirectoryEntry&)>& visit) {
  DIR* listing = opendir(NativePath(folder).c_str());
  if (listing == nullptr) return false;
  const int folder_fd = dirfd(listing);
  for (;;) {
    errno = 0;
    const dirent* found = readdir(listing);
    if (found == nullptr) break;
    DirectoryEntry entry;
    entry.name = WidePath(found->d_name);
    entry.is_directory = false;
    entry.creation_time = 0;
    // An entry removed since it was listed is passed over.
    if (!StatEntry(folder_fd, found->d_name, &entry.is_directory, &entry.creation_time)) continue;
    visit(entry);
  }
  closedir(listing);
  return true;
}

std::wstring UserDataFolder() {
  // Relative values of XDG_DATA_HOME are invalid and ignored, as the XDG base
  // directory rules ask.
  const auto without_final_slashes = [](std::string folder) {
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    return folder;
  };
  std::string folder;
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home != nullptr && data_home[0] == '/') {
    folder = without_final_slashes(data_home);
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') return std::wstring();
    folder = without_final_slashes(home) + "/.local/share";
  }
  return WidePath(folder.c_str());
}

}  // namespace qvplatform
