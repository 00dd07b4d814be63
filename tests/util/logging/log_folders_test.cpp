#include "util/logging/log_folders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "tests/support/temp_folder.h"
#include "util/paths.h"

namespace qvutil {
namespace logimpl {
namespace {

using qvplatform::kPathSeparator;
using qvtest::TempFolder;

TEST(RunFolderName, FormatsTheLocalTimeSoThatNamesSortByTime) {
  const struct {
    qvplatform::LocalTime time;
    const wchar_t* expected;
  } kCases[] = {
      {{2024, 3, 5, 14, 7, 9, 42}, L"2024-03-05 14-07-09-042"},
      {{2024, 1, 1, 0, 0, 0, 0}, L"2024-01-01 00-00-00-000"},
      {{1999, 12, 31, 23, 59, 59, 999}, L"1999-12-31 23-59-59-999"},
  };
  for (const auto& c : kCases) EXPECT_EQ(RunFolderName(c.time), c.expected);
}

// How many folders a start deletes before it makes its run folder: the
// count is taken without the new folder, which then brings the total to
// maxFolders.
TEST(RunFoldersToPrune, LeavesRoomForTheNewRunFolder) {
  const struct {
    int32_t count;
    int32_t max_folders;
    int32_t expected;
  } kCases[] = {
      {25, 20, 6},
      {19, 20, 0},
      {20, 20, 1},
      {0, 20, 0},
      {5, 1, 5},
      // 0 and below delete more than there are, so all of them.
      {5, 0, 6},
      {5, -3, 9},
      {0, 0, 1},
      {5, INT32_MIN, INT32_MAX},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(RunFoldersToPrune(c.count, c.max_folders), c.expected)
        << c.count << " folders, " << c.max_folders << " kept";
  }
}

// Folders "f00".."f<count-1>" listed in an order unrelated to their names,
// with creation times unrelated to both: entry i of the listing is folder
// (7 * i) % count, created at time (11 * i) % count (count prime to 7, 11).
std::vector<FolderCandidate> ScrambledListing(int count, std::vector<std::wstring>* oldest, int n) {
  std::vector<FolderCandidate> listed;
  for (int i = 0; i < count; ++i) {
    const int number = (7 * i) % count;
    const std::wstring name = (number < 10 ? L"f0" : L"f") + std::to_wstring(number);
    const uint64_t time = static_cast<uint64_t>((11 * i) % count);
    listed.push_back(FolderCandidate{name, 1000 + time});
    if (static_cast<int>(time) < n) oldest->push_back(name);
  }
  std::sort(oldest->begin(), oldest->end());
  return listed;
}

TEST(ChooseOldestFolders, ChoosesTheEarliestCreatedWhateverTheListingOrder) {
  const struct {
    int count;
    int32_t n;
  } kCases[] = {
      {25, 6},   // 20 kept of 25
      {19, 0},   // 20 kept of 19: nothing
      {20, 1},   // exactly 20 kept: the oldest
      {12, 12},  // 1 kept: all existing
      {12, 13},  // 0 kept: all existing
      {12, -1},
  };
  for (const auto& c : kCases) {
    std::vector<std::wstring> expected;
    const std::vector<FolderCandidate> listed = ScrambledListing(c.count, &expected, c.n);
    EXPECT_EQ(ChooseOldestFolders(listed, c.n), expected) << c.count << " folders, n " << c.n;
  }
}

// Among equal creation times the folders listed first stay candidates; when
// a candidate must make room, the latest one goes, and among equally late
// ones the first in name order.
TEST(ChooseOldestFolders, SettlesEqualTimesByListingThenNameOrder) {
  const struct {
    std::vector<FolderCandidate> listed;
    int32_t n;
    std::vector<std::wstring> expected;
  } kCases[] = {
      {{{L"c", 5}, {L"a", 5}, {L"b", 5}}, 2, {L"a", L"c"}},
      {{{L"z", 9}, {L"y", 9}, {L"x", 1}}, 2, {L"x", L"z"}},
      {{{L"b", 3}, {L"a", 3}}, 1, {L"b"}},
      {{}, 3, {}},
  };
  for (const auto& c : kCases) EXPECT_EQ(ChooseOldestFolders(c.listed, c.n), c.expected);
}

// On disk: folders made one after the other, so their creation times differ.
TEST(PruneRunFolders, DeletesTheEarliestFoldersOnlyAndLeavesFiles) {
  TempFolder temp;
  const std::wstring base = temp.path();
  const std::wstring sep(1, kPathSeparator);
  const std::vector<std::wstring> in_creation_order = {
      L"a user folder",  // any name counts like a run folder
      L"2024-03-05 14-07-09-042", L"2024-03-05 14-07-09-043", L"2024-01-01 00-00-00-000",
      L"2024-03-05 14-07-10-000"};
  for (const std::wstring& name : in_creation_order) {
    ASSERT_TRUE(CreateFolder((base + name).c_str()));
    ASSERT_TRUE(qvtest::WriteFileBytes(base + name + sep + L"QVLogicNet.log", "\xFF\xFE"));
    // Generous next to any file system's timestamp granularity.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }
  ASSERT_TRUE(qvtest::WriteFileBytes(base + L"notes.txt", "keep"));
  ASSERT_TRUE(qvtest::WriteFileBytes(base + L"0000 older looking file", "keep"));

  EXPECT_EQ(CountSubfolders(base), 5);
  EXPECT_EQ(CountSubfolders(base.substr(0, base.size() - 1)), 5);  // without the separator

  PruneRunFolders(base, 3);
  for (size_t i = 0; i < in_creation_order.size(); ++i) {
    EXPECT_EQ(qvplatform::IsDirectory(base + in_creation_order[i]), i >= 3)
        << std::string(in_creation_order[i].begin(), in_creation_order[i].end());
  }
  EXPECT_TRUE(qvplatform::IsFile(base + L"notes.txt"));
  EXPECT_TRUE(qvplatform::IsFile(base + L"0000 older looking file"));
  EXPECT_EQ(CountSubfolders(base), 2);

  PruneRunFolders(base, 0);
  EXPECT_EQ(CountSubfolders(base), 2);
  PruneRunFolders(base, 50);
  EXPECT_EQ(CountSubfolders(base), 0);
  EXPECT_TRUE(qvplatform::IsFile(base + L"notes.txt"));
}

TEST(PruneRunFolders, AMissingBaseFolderCountsNothingAndPrunesNothing) {
  TempFolder temp;
  EXPECT_EQ(CountSubfolders(temp / L"missing"), 0);
  PruneRunFolders(temp / L"missing", 5);
  EXPECT_FALSE(qvtest::PathExists(temp / L"missing"));
}

}  // namespace
}  // namespace logimpl
}  // namespace qvutil
