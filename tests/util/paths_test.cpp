#include "util/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/support/temp_folder.h"

namespace qvutil {
namespace {

using qvplatform::IsDirectory;
using qvplatform::kPathSeparator;
using qvtest::Narrow;
using qvtest::TempFolder;
using qvtest::WriteFileBytes;

const std::wstring kSep(1, kPathSeparator);

TEST(GetProcessFolder, NamesTheFolderOfThisTestProgram) {
  const std::wstring folder = GetProcessFolder();
  const std::wstring title = GetModuleFileTitle(nullptr);
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), kPathSeparator);
  EXPECT_TRUE(IsDirectory(folder));

  // The program's own file name, the ".exe" kept where there is one.
  EXPECT_EQ(title.find(kPathSeparator), std::wstring::npos);
  EXPECT_EQ(title.rfind(L"util_paths_test", 0), 0u) << Narrow(title);
  EXPECT_TRUE(title == L"util_paths_test" || title == L"util_paths_test.exe") << Narrow(title);
  EXPECT_TRUE(qvplatform::IsFile(folder + title));
}

TEST(GetAppDataFolder, IsTheUsersDataFolderWithTheProductFolder) {
  const std::wstring folder = GetAppDataFolder();
  EXPECT_EQ(folder, qvplatform::UserDataFolder() + kSep + L"QV" + kSep);
  ASSERT_GT(folder.size(), 4u);  // more than the product folder alone
}

#ifndef _WIN32
TEST(GetAppDataFolder, FollowsXdgDataHome) {
  const char* old = std::getenv("XDG_DATA_HOME");
  const std::string saved = old != nullptr ? old : "";
  setenv("XDG_DATA_HOME", "/srv/user data", 1);
  EXPECT_EQ(GetAppDataFolder(), L"/srv/user data/QV/");
  if (old != nullptr) {
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
}
#endif

TEST(CreateFolder, CreatesEveryMissingParent) {
  TempFolder temp;
  ASSERT_TRUE(WriteFileBytes(temp / L"file", "x"));
  const struct {
    std::wstring path;
    bool result;
    std::wstring folder_afterwards;  // empty: nothing to check
  } kCases[] = {
      {temp / L"a" + kSep + L"b" + kSep + L"c", true, temp / L"a" + kSep + L"b" + kSep + L"c"},
      {temp / L"t" + kSep + L"u" + kSep, true, temp / L"t" + kSep + L"u"},  // trailing separator
      {temp.path(), true, temp.path()},                                     // exists already
      {temp / L"a", true, temp / L"a"},
      // A file of the name reports "already exists", which counts as success.
      {temp / L"file", true, L""},
      {temp / L"file" + kSep + L"sub", false, L""},  // the parent is a file
      {L"", false, L""},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(CreateFolder(c.path.c_str()), c.result) << Narrow(c.path);
    if (!c.folder_afterwards.empty()) {
      EXPECT_TRUE(IsDirectory(c.folder_afterwards));
    }
  }
  EXPECT_FALSE(CreateFolder(nullptr));
}

TEST(CreateFolder, ABareNameIsMadeInTheCurrentFolder) {
  TempFolder temp;
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(std::filesystem::path(temp.path()));
  const bool created = CreateFolder(L"bare");
  std::filesystem::current_path(previous);
  EXPECT_TRUE(created);
  EXPECT_TRUE(IsDirectory(temp / L"bare"));
}

// Only the platform's own separator separates: the other slash character
// makes no parent folder. Windows itself still reads '/' in the final
// creation, which then fails for the missing parent; elsewhere '\' is an
// ordinary character, and the one folder of that name is made.
TEST(CreateFolder, TheOtherSlashIsNoSeparator) {
  TempFolder temp;
  const wchar_t other = kPathSeparator == L'\\' ? L'/' : L'\\';
  const std::wstring path = temp / L"missing" + other + L"b";
  const bool other_is_a_name_character = kPathSeparator == L'/';

  EXPECT_EQ(CreateFolder(path.c_str()), other_is_a_name_character);
  EXPECT_FALSE(qvtest::PathExists(temp / L"missing"));
  EXPECT_EQ(IsDirectory(path), other_is_a_name_character);
}

TEST(DeleteFolder, RemovesTheFolderWithEverythingInIt) {
  TempFolder temp;
  const std::wstring root = temp / L"run";
  const std::wstring sub = root + kSep + L"sub";
  ASSERT_TRUE(CreateFolder((sub + kSep + L"deeper").c_str()));
  ASSERT_TRUE(WriteFileBytes(root + kSep + L"QVLogicNet.log", "\xFF\xFE"));
  ASSERT_TRUE(WriteFileBytes(sub + kSep + L"other.txt", "x"));

  EXPECT_TRUE(DeleteFolder(root.c_str()));
  EXPECT_FALSE(qvtest::PathExists(root));
  EXPECT_TRUE(IsDirectory(temp.path()));

  EXPECT_FALSE(DeleteFolder(root.c_str()));  // missing now
  EXPECT_FALSE(DeleteFolder(L""));
  EXPECT_FALSE(DeleteFolder(nullptr));
}

// Paths beyond the classic 260 characters must not overflow any buffer. Where
// the platform makes such folders (Linux), they are made and removed; where
// it refuses them (Windows without long-path support), both calls fail
// cleanly.
TEST(Paths, PathsLongerThan260CharactersAreHandled) {
  // The Windows shell's delete, handed a tree with too long a path, has
  // deleted the current directory's files instead (under Wine).
  const auto listing = [](const std::filesystem::path& folder) {
    std::vector<std::wstring> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      names.push_back(entry.path().filename().wstring());
    }
    return names;
  };
  const auto cwd = std::filesystem::current_path();
  const std::vector<std::wstring> cwd_before = listing(cwd);
  TempFolder temp;
  const std::wstring top = temp / L"long";
  std::wstring path = top;
  while (path.size() <= 300) path += kSep + std::wstring(20, L'x');

  const bool created = CreateFolder(path.c_str());
  EXPECT_EQ(created, IsDirectory(path));
  if (kPathSeparator == L'/') {
    EXPECT_TRUE(created);
  }
  if (created) {
    ASSERT_TRUE(WriteFileBytes(path + kSep + L"file.txt", "x"));
    // The Windows shell's delete may refuse such a path (Wine makes the
    // folder but will not delete it); whichever way, the answer is true.
    const bool deleted = DeleteFolder(path.c_str());
    EXPECT_EQ(deleted, !IsDirectory(path));
    if (kPathSeparator == L'/') {
      EXPECT_TRUE(deleted);
    }
  } else {
    EXPECT_FALSE(DeleteFolder(path.c_str()));
  }
  // A tree with a path too long for the platform's delete is refused whole.
  const bool deleted_top = DeleteFolder(top.c_str());
  EXPECT_EQ(deleted_top, !IsDirectory(top));
  if (kPathSeparator == L'/') {
    EXPECT_TRUE(deleted_top);
  }
  EXPECT_EQ(listing(cwd), cwd_before);
}

}  // namespace
}  // namespace qvutil
