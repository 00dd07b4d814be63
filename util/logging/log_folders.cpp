#include "util/logging/log_folders.h"

#include <algorithm>
#include <climits>
#include <map>

#include "platform/files.h"
#include "util/paths.h"
#include "util/text.h"

namespace qvutil {
namespace logimpl {
namespace {

bool IsDotEntry(const std::wstring& name) { return name == L"." || name == L".."; }

// Calls `visit` for each folder inside `folder` except "." and "..".
template <typename Visit>
void ForEachSubfolder(const std::wstring& folder, Visit visit) {
  qvplatform::ListDirectory(folder, [&visit](const qvplatform::DirectoryEntry& entry) {
    if (entry.is_directory && !IsDotEntry(entry.name)) visit(entry);
  });
}

std::wstring WithSeparator(const std::wstring& folder) {
  if (!folder.empty() && folder.back() == qvplatform::kPathSeparator) return folder;
  return folder + qvplatform::kPathSeparator;
}

}  // namespace

int32_t CountSubfolders(const std::wstring& folder) {
  int32_t count = 0;
  ForEachSubfolder(folder, [&count](const qvplatform::DirectoryEntry&) { ++count; });
  return count;
}

int32_t RunFoldersToPrune(int32_t count, int32_t maxFolders) {
  if (count < maxFolders) return 0;
  // Worked out in 64 bits: with a very negative maxFolders the difference
  // passes the 32-bit range, and deleting "all of them" is what it means.
  const int64_t n = static_cast<int64_t>(count) - maxFolders + 1;
  return static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
}

std::vector<std::wstring> ChooseOldestFolders(const std::vector<FolderCandidate>& listed,
                                              int32_t n) {
  std::vector<std::wstring> chosen;
  if (n <= 0) return chosen;
  // Ordered by name: the deletions run in name order, and among candidates of
  // equal time the first in name order is the one replaced.
  std::map<std::wstring, uint64_t> candidates;
  for (const FolderCandidate& entry : listed) {
    if (candidates.size() < static_cast<size_t>(n)) {
      candidates.emplace(entry.name, entry.creationTime);
      continue;
    }
    auto latest = candidates.begin();
    for (auto it = candidates.begin(); it != candidates.end(); ++it) {
      if (it->second > latest->second) latest = it;
    }
    // Only a strictly earlier entry displaces a candidate, so among equal
    // times the ones listed first stay.
    if (latest->second > entry.creationTime) {
      candidates.erase(latest);
      candidates.emplace(entry.name, entry.creationTime);
    }
  }
  chosen.reserve(candidates.size());
  for (const auto& candidate : candidates) chosen.push_back(candidate.first);
  return chosen;
}

void PruneRunFolders(const std::wstring& folder, int32_t n) {
  if (n <= 0) return;
  std::vector<FolderCandidate> listed;
  ForEachSubfolder(folder, [&listed](const qvplatform::DirectoryEntry& entry) {
    listed.push_back(FolderCandidate{entry.name, entry.creation_time});
  });
  const std::wstring base = WithSeparator(folder);
  for (const std::wstring& name : ChooseOldestFolders(listed, n)) {
    // A folder that cannot be deleted (files open in it, permissions) is
    // left; the next start counts it again.
    DeleteFolder((base + name).c_str());
  }
}

std::wstring RunFolderName(const qvplatform::LocalTime& time) {
  std::wstring name;
  FormatText(name, L"%04d-%02d-%02d %02d-%02d-%02d-%03d", time.year, time.month, time.day,
             time.hour, time.minute, time.second, time.millisecond);
  return name;
}

}  // namespace logimpl
}  // namespace qvutil
