/*
 * Checks ModuleFilePath. Given null, it must return the running test program's absolute path, in
 * drive-letter form on Windows and rooted at "/" elsewhere. Given a heap address that lies in no
 * loaded module, it must return an empty string.
 */
#include "platform/module.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace qvplatform {
namespace {

// True when text ends with suffix. The size check comes first, so the offset passed to compare
// cannot underflow.
bool EndsWith(const std::wstring& text, const std::wstring& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

TEST(ModuleFilePath, NullNamesTheRunningProgram) {
  const std::wstring path = ModuleFilePath(nullptr);
#ifdef _WIN32
  EXPECT_TRUE(EndsWith(path, L"\\platform_module_test.exe")) << path;
  // Characters 1 and 2 of an absolute Windows path such as "C:\dir" are ":\".
  EXPECT_EQ(path.substr(1, 2), L":\\");
#else
  EXPECT_TRUE(EndsWith(path, L"/platform_module_test")) << path;
  EXPECT_EQ(path.substr(0, 1), L"/");
#endif
}

TEST(ModuleFilePath, AnAddressOutsideEveryModuleGivesNothing) {
  // A fresh heap allocation lies outside every loaded image, so its address belongs to no module.
  const auto not_a_module = std::make_unique<int>(0);
  EXPECT_EQ(ModuleFilePath(not_a_module.get()), L"");
}

}  // namespace
}  // namespace qvplatform
