/*
 * Exercises File and the path helpers against a fresh TempFolder in each test. File is opened for
 * appending or reading, and its Write, Read, Size, SeekToEnd, Close and move operations are
 * checked. The tests also cover how a held file is locked against other writers, and on POSIX how
 * its descriptors are placed and inherited. The free functions that classify, create, delete and
 * list paths are checked next, then UserDataFolder with its XDG environment rules. WriteText and
 * ReadAll turn File's single-call Write and Read into whole-string operations, and ScopedEnv
 * restores each environment variable a case changes.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "platform/error.h"
#include "tests/support/temp_folder.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <vector>
#endif

namespace qvplatform {
namespace {

using qvtest::ReadFileBytes;
using qvtest::TempFolder;
using qvtest::WriteFileBytes;

// Succeeds only when Write reports success and the written count equals the string length, so a
// short write counts as a failure.
bool WriteText(File& file, const std::string& text) {
  uint32_t done = 0;
  return file.Write(text.data(), static_cast<uint32_t>(text.size()), &done) && done == text.size();
}

// Reads in a loop until Read fails or returns zero bytes. Either one ends the text, so a read
// error halfway through yields only what came before it.
std::string ReadAll(File& file) {
  std::string text;
  char buffer[7];  // small, so that reading takes several calls
  uint32_t done = 0;
  while (file.Read(buffer, sizeof(buffer), &done) && done > 0) text.append(buffer, done);
  return text;
}

TEST(File, AppendingCreatesAMissingFileAndKeepsExistingContent) {
  TempFolder temp;
  const std::wstring path = temp / L"log.bin";
  {
    File file = File::OpenForAppending(path);
    ASSERT_TRUE(file.valid());
    // Starts at a nonzero value so that the check below proves Size wrote 0 for the newly created
    // file rather than leaving the variable untouched.
    uint64_t size = 99;
    ASSERT_TRUE(file.Size(&size));
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(WriteText(file, "first"));
  }
  File file = File::OpenForAppending(path);
  ASSERT_TRUE(file.valid());
  uint64_t size = 0;
  ASSERT_TRUE(file.Size(&size));
  EXPECT_EQ(size, 5u);  // not truncated
  // SeekToEnd comes before the second write, so the new bytes land after the five already there
  // and the reader sees "first+second".
  ASSERT_TRUE(file.SeekToEnd());
  EXPECT_TRUE(WriteText(file, "+second"));
  file.Close();
  // After Close the object holds no file, which is what valid() reports.
  EXPECT_FALSE(file.valid());

  File reader = File::OpenForReading(path);
  ASSERT_TRUE(reader.valid());
  EXPECT_EQ(ReadAll(reader), "first+second");
}

TEST(File, ReadingAMissingFileFailsAndAClosedFileRefusesEverything) {
  TempFolder temp;
  EXPECT_FALSE(File::OpenForReading(temp / L"missing").valid());

  // A default-constructed File holds nothing, so every operation on it is expected to fail.
  File closed;
  uint64_t size = 0;
  // Starts at 7 so the test can see that a failed Read resets the count to 0 instead of leaving
  // stale data.
  uint32_t done = 7;
  char byte = 0;
  EXPECT_FALSE(closed.Size(&size));
  EXPECT_FALSE(closed.SeekToEnd());
  EXPECT_FALSE(closed.Read(&byte, 1, &done));
  EXPECT_EQ(done, 0u);
  EXPECT_FALSE(closed.Write(&byte, 1, &done));
}

TEST(File, MovingHandsTheOpenFileOver) {
  TempFolder temp;
  File first = File::OpenForAppending(temp / L"moved");
  ASSERT_TRUE(first.valid());
  // The move constructor leaves the source invalid, and the move assignment below does the same.
  File second(std::move(first));
  EXPECT_FALSE(
      first.valid());  // NOLINT(bugprone-use-after-move): the moved-from state is the point.
  ASSERT_TRUE(second.valid());
  File third;
  third = std::move(second);
  EXPECT_FALSE(second.valid());  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(WriteText(third, "x"));
}

// While a file is held for appending, a second writer is refused and readers
// (the C++ streams, which share the file as other programs do) are not.
TEST(File, AHeldFileRefusesASecondWriterButNotReaders) {
  TempFolder temp;
  const std::wstring path = temp / L"held.log";
  File holder = File::OpenForAppending(path);
  ASSERT_TRUE(holder.valid());
  ASSERT_TRUE(WriteText(holder, "held"));

  // A second appending open of the same path in this process is refused while the holder keeps it
  // open.
  EXPECT_FALSE(File::OpenForAppending(path).valid());
  std::string bytes;
  // ReadFileBytes reads through a second, sharing reader, which still sees the four bytes already
  // written.
  ASSERT_TRUE(ReadFileBytes(path, &bytes));
  EXPECT_EQ(bytes, "held");

  holder.Close();
  // Closing the holder releases the file, so a new appending open succeeds.
  EXPECT_TRUE(File::OpenForAppending(path).valid());
}

#ifndef _WIN32
// The same between two processes: a child process may read the file that
// this process holds, but not open it for appending.
TEST(File, AnotherProcessCannotAppendToAHeldFile) {
  TempFolder temp;
  const std::wstring path = temp / L"held.log";
  File holder = File::OpenForAppending(path);
  ASSERT_TRUE(holder.valid());
  ASSERT_TRUE(WriteText(holder, "held"));

  // The child process inherits the open File, but it opens the path anew, so the check is against
  // this process's hold.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exit code: bit 0 set when appending was wrongly allowed, bit 1 set when
    // reading was wrongly refused.
    int result = 0;
    if (File::OpenForAppending(path).valid()) result |= 1;
    File reader = File::OpenForReading(path);
    if (!reader.valid() || ReadAll(reader) != "held") result |= 2;
    // _exit ends the child without running atexit handlers or flushing the stdio buffers copied
    // from the parent, so the test framework's state is not torn down twice.
    _exit(result);
  }
  int status = 0;
  // The parent reaps the child. A normal exit with status 0 means both checks in the child held.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

#ifndef _WIN32
// The descriptors of `path` this process holds open, from /proc/self/fd.
std::vector<int> DescriptorsOf(const std::string& path) {
  std::vector<int> found;
  // Only descriptors 0 to 1023 are scanned; a file opened above that range would not be found.
  for (int fd = 0; fd < 1024; ++fd) {
    char link[64];
    char target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // readlink does not add a terminating NUL, so one byte is kept free for it on the next line.
    const ssize_t length = readlink(link, target, sizeof target - 1);
    // Unopened descriptors make readlink fail with -1, and they are skipped.
    if (length <= 0) continue;
    target[length] = '\0';
    if (path == target) found.push_back(fd);
  }
  return found;
}

// A host that closed its standard streams must not find a file of ours in
// their place, and programs it starts inherit none of them.
TEST(File, OpenFilesNeverTakeTheStandardDescriptorsAndCloseOnExec) {
  TempFolder temp;
  const std::wstring path = temp / L"log";
  ASSERT_TRUE(WriteFileBytes(path, "x"));
  // The standard descriptors are duplicated before they are closed, so they can be put back once
  // the Files are open.
  const int saved[3] = {dup(0), dup(1), dup(2)};
  // Buffered stdout text is flushed first so that it reaches the real output and not whatever
  // later takes descriptor 1.
  fflush(stdout);
  close(0);
  close(1);
  close(2);
  File appending = File::OpenForAppending(path);
  File reading = File::OpenForReading(path);
  const std::vector<int> fds = DescriptorsOf(qvtest::Narrow(path));
  // F_GETFD returns -1 on a closed descriptor. This is checked before the restore, which reuses 0,
  // 1 and 2.
  const bool standard_still_closed =
      fcntl(0, F_GETFD) == -1 && fcntl(1, F_GETFD) == -1 && fcntl(2, F_GETFD) == -1;
  // The streams are restored before any EXPECT, so failure messages reach the real output.
  for (int fd = 0; fd < 3; ++fd) {
    dup2(saved[fd], fd);
    close(saved[fd]);
  }
  EXPECT_TRUE(appending.valid());
  EXPECT_TRUE(reading.valid());
  EXPECT_TRUE(standard_still_closed);
  // Exactly one descriptor per open File is expected, both above 2 and both marked close-on-exec.
  ASSERT_EQ(fds.size(), 2u);
  for (const int fd : fds) {
    EXPECT_GT(fd, 2);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << fd;
  }
}

// Reading a pipe, device or socket could wait for ever: it is refused at
// once.
TEST(File, ReadingRefusesWhatIsNotARegularFileWithoutWaiting) {
  TempFolder temp;
  const std::wstring fifo = temp / L"fifo";
  // A named pipe: opening it for reading with a blocking open would wait for a writer.
  ASSERT_EQ(mkfifo(qvtest::Narrow(fifo).c_str(), 0600), 0);
  // A FIFO, a character device and a directory are tried in turn. Each must fail with
  // kErrorNotRegularFile and be rejected by IsRegularFile.
  for (const std::wstring& path : {fifo, std::wstring(L"/dev/null"), temp.path()}) {
    SCOPED_TRACE(qvtest::Narrow(path));
    EXPECT_FALSE(File::OpenForReading(path).valid());  // a hang fails by time-out
    EXPECT_EQ(LastError(), kErrorNotRegularFile);
    EXPECT_FALSE(IsRegularFile(path));
  }
  ASSERT_TRUE(WriteFileBytes(temp / L"plain", "x"));
  EXPECT_TRUE(IsRegularFile(temp / L"plain"));
  EXPECT_TRUE(File::OpenForReading(temp / L"plain").valid());
}
#endif

// Table of path and expected kind. The empty path counts as neither a file nor a directory.
TEST(Files, TellFilesFromFolders) {
  TempFolder temp;
  ASSERT_TRUE(WriteFileBytes(temp / L"file.txt", "x"));
  const struct {
    std::wstring path;
    bool is_file;
    bool is_directory;
  } kCases[] = {
      {temp / L"file.txt", true, false},
      {temp.path(), false, true},
      {temp / L"missing", false, false},
      {L"", false, false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(IsFile(c.path), c.is_file) << std::string(c.path.begin(), c.path.end());
    EXPECT_EQ(IsDirectory(c.path), c.is_directory) << std::string(c.path.begin(), c.path.end());
  }
}

TEST(Files, CreateOneDirectoryReportsWhatIsAlreadyThere) {
  TempFolder temp;
  ASSERT_TRUE(WriteFileBytes(temp / L"file", "x"));

  EXPECT_TRUE(CreateOneDirectory(temp / L"new"));
  EXPECT_TRUE(IsDirectory(temp / L"new"));

  for (const std::wstring& existing : {temp / L"new", temp / L"file"}) {
    // LastError is cleared before each call so the check reflects this call alone. An existing
    // directory and an existing plain file both report kErrorAlreadyExists.
    SetLastError(0);
    EXPECT_FALSE(CreateOneDirectory(existing));
    EXPECT_EQ(LastError(), kErrorAlreadyExists);
  }

  SetLastError(0);
  // The parent "no" does not exist. The call fails with some error other than already-exists,
  // since only one directory level is created.
  EXPECT_FALSE(CreateOneDirectory(temp / L"no" + kPathSeparator + L"parent"));
  EXPECT_NE(LastError(), 0u);
  EXPECT_NE(LastError(), kErrorAlreadyExists);
}

TEST(Files, DeleteTreeRemovesEverythingBelowAndFailsOnAMissingFolder) {
  TempFolder temp;
  const std::wstring root = temp / L"tree";
  const std::wstring sub = root + kPathSeparator + L"sub";
  ASSERT_TRUE(CreateOneDirectory(root));
  ASSERT_TRUE(CreateOneDirectory(sub));
  ASSERT_TRUE(CreateOneDirectory(sub + kPathSeparator + L"empty"));
  ASSERT_TRUE(WriteFileBytes(root + kPathSeparator + L"a.txt", "a"));
  ASSERT_TRUE(WriteFileBytes(sub + kPathSeparator + L"b.txt", "b"));

  EXPECT_TRUE(DeleteTree(root));
  // The whole tree is gone, the enclosing folder survives, and a second DeleteTree fails because
  // the root is missing.
  EXPECT_FALSE(qvtest::PathExists(root));
  EXPECT_TRUE(IsDirectory(temp.path()));
  EXPECT_FALSE(DeleteTree(root));
}

TEST(Files, ListDirectoryNamesEveryEntryWithItsKind) {
  TempFolder temp;
  ASSERT_TRUE(CreateOneDirectory(temp / L"older"));
  // The pause makes the two directories' creation times differ even where the file system stores
  // coarse timestamps.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(CreateOneDirectory(temp / L"newer"));
  ASSERT_TRUE(WriteFileBytes(temp / L"file.txt", "x"));

  std::map<std::wstring, DirectoryEntry> found;
  ASSERT_TRUE(ListDirectory(
      temp.path(), [&found](const DirectoryEntry& entry) { found.emplace(entry.name, entry); }));
  // The listing may include "." and "..", so they are dropped before the entries are counted.
  found.erase(L".");
  found.erase(L"..");
  ASSERT_EQ(found.size(), 3u);
  EXPECT_TRUE(found.at(L"older").is_directory);
  EXPECT_TRUE(found.at(L"newer").is_directory);
  EXPECT_FALSE(found.at(L"file.txt").is_directory);
  EXPECT_LT(found.at(L"older").creation_time, found.at(L"newer").creation_time);

  // Listing a folder that does not exist fails, and the callback is never needed.
  EXPECT_FALSE(ListDirectory(temp / L"missing", [](const DirectoryEntry&) {}));
}

TEST(Files, UserDataFolderHasNoFinalSeparator) {
  const std::wstring folder = UserDataFolder();
  ASSERT_FALSE(folder.empty());
  // The folder may be any path, but it must not end in a separator, so callers can append one
  // themselves.
  EXPECT_NE(folder.back(), kPathSeparator);
}

#ifndef _WIN32
// Sets an environment variable for one scope (null: unset) and restores it.
class ScopedEnv {
 public:
  // Records whether the variable existed and copies its value, because the pointer from getenv may
  // not survive the setenv that follows.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    Set(value);
  }
  // Puts back the old value, or unsets the variable if it had none.
  ~ScopedEnv() { Set(had_ ? old_.c_str() : nullptr); }

 private:
  void Set(const char* value) {
    if (value == nullptr) {
      unsetenv(name_);
    } else {
      setenv(name_, value, 1);
    }
  }
  // Only the pointer is kept, so the name must outlive the object. The tests pass string literals.
  const char* name_;
  bool had_ = false;
  std::string old_;
};

TEST(Files, UserDataFolderFollowsTheXdgRules) {
  // Each case sets both variables and expects a result. Trailing slashes are dropped, as in
  // "/xdg/data//" giving "/xdg/data". A relative or empty XDG_DATA_HOME falls back to HOME plus
  // "/.local/share", and a trailing slash on HOME is dropped before the suffix is added. With both
  // variables unset the result is empty.
  const struct {
    const char* data_home;
    const char* home;
    const wchar_t* expected;
  } kCases[] = {
      {"/xdg/data", "/home/u", L"/xdg/data"},
      {"/xdg/data//", "/home/u", L"/xdg/data"},
      {"relative/data", "/home/u", L"/home/u/.local/share"},  // relative: invalid
      {"", "/home/u", L"/home/u/.local/share"},
      {nullptr, "/home/u/", L"/home/u/.local/share"},
      {nullptr, nullptr, L""},
  };
  for (const auto& c : kCases) {
    // Both guards are destroyed at the end of each iteration, HOME first, so no case's settings
    // leak into the next.
    ScopedEnv data_home("XDG_DATA_HOME", c.data_home);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(UserDataFolder(), c.expected) << (c.data_home ? c.data_home : "(unset)");
  }
}
#endif

}  // namespace
}  // namespace qvplatform
