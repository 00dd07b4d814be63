// What a host program of the system tests reads about itself from /proc:
// resident memory, threads, open descriptors, and the entries of a folder.
#ifndef QVNT_TESTS_SYSTEM_OWN_PROCESS_H_
#define QVNT_TESTS_SYSTEM_OWN_PROCESS_H_

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qvtest {

// The number of a "Name:" line of /proc/self/status (VmRSS in kB, Threads);
// -1 when there is none.
inline long StatusValue(const char* name) {
  std::FILE* file = std::fopen("/proc/self/status", "r");
  if (file == nullptr) return -1;
  char line[256];
  long value = -1;
  const size_t length = std::strlen(name);
  while (std::fgets(line, sizeof line, file) != nullptr) {
    if (std::strncmp(line, name, length) == 0 && line[length] == ':') {
      value = std::strtol(line + length + 1, nullptr, 10);
      break;
    }
  }
  std::fclose(file);
  return value;
}

// Entries of a folder, "." and ".." not counted; -1 when it cannot be read.
inline long CountEntries(const char* path) {
  DIR* folder = opendir(path);
  if (folder == nullptr) return -1;
  long count = 0;
  while (const dirent* entry = readdir(folder)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++count;
  }
  closedir(folder);
  return count;
}

// Descriptors open in this process, the one that lists them included.
inline long OpenDescriptors() { return CountEntries("/proc/self/fd"); }

}  // namespace qvtest

#endif  // QVNT_TESTS_SYSTEM_OWN_PROCESS_H_
