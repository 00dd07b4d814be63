// Run folders: each logger start writes into a folder of its own, named after
// the local time of the start, inside a base folder from which the oldest
// folders are pruned first.
#ifndef QVNT_UTIL_LOGGING_LOG_FOLDERS_H_
#define QVNT_UTIL_LOGGING_LOG_FOLDERS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace qvutil {
namespace logimpl {

// The number of folders directly inside `folder`, whatever their names ("."
// and ".." excepted); files do not count. 0 when the folder cannot be read.
int32_t CountSubfolders(const std::wstring& folder);

// Deletes, with their content, the n folders inside `folder` that were
// created first (all of them when there are fewer). Nothing for n <= 0.
// Folders that cannot be deleted are left and the rest still tried.
void PruneRunFolders(const std::wstring& folder, int32_t n);

// How many folders PruneRunFolders must delete before a new run folder is
// made, when the base folder holds `count` folders and `maxFolders` are to
// remain with the new one: count - maxFolders + 1 when count >= maxFolders,
// else 0. A maxFolders of 0 or below asks for all of them (and more).
int32_t RunFoldersToPrune(int32_t count, int32_t maxFolders);

// The run folder's name for a start at `time`: "2024-03-05 14-07-09-042".
// Names of this shape sort by time when compared character by character.
std::wstring RunFolderName(const qvplatform::LocalTime& time);

// A folder found in the base folder, with its platform creation time (later
// times compare greater).
struct FolderCandidate {
  std::wstring name;
  uint64_t creationTime;
};

// The choice PruneRunFolders makes, apart from the disk: from the folders in
// the order the platform listed them, the names of the n with the earliest
// creation times, in ascending name order (code unit by code unit). Among
// folders created at the same instant, those listed earlier are preferred.
std::vector<std::wstring> ChooseOldestFolders(const std::vector<FolderCandidate>& listed,
                                              int32_t n);

}  // namespace logimpl
}  // namespace qvutil

#endif  // QVNT_UTIL_LOGGING_LOG_FOLDERS_H_
