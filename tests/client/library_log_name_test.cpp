// The logger's name for the library file: installed shared objects keep one
// log folder whatever version the loader picked.
#include <gtest/gtest.h>

#include <string>

#include "client/logging_switch.h"

namespace qvtest {
namespace {

TEST(LibraryLogNameTest, DropsOnlyTheVersionAfterSo) {
  const struct {
    const wchar_t* file;
    const wchar_t* name;
  } kCases[] = {
      {L"libQVNetTrans.so.1.1.0", L"libQVNetTrans.so"},
      {L"libQVNetTrans.so.1", L"libQVNetTrans.so"},
      {L"libQVNetTrans.so", L"libQVNetTrans.so"},
      {L"QVNetTrans.dll", L"QVNetTrans.dll"},
      {L"libQVNetTrans.so.", L"libQVNetTrans.so."},
      {L"libQVNetTrans.so.1.old", L"libQVNetTrans.so.1.old"},
      {L"lib.so.x.so.2", L"lib.so.x.so"},
      {L".so.1", L".so.1"},
      {L"", L""},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(qvnet::LibraryLogName(c.file), c.name)
        << testing::PrintToString(std::wstring(c.file));
  }
}

}  // namespace
}  // namespace qvtest
