/*
 * Tests CSimpleLayout, which writes an event as an XML-like Record element with CR LF line ends
 * and a blank line after it. It also tests the LevelText and CategoryText words that appear in
 * that element. Expected strings are spelled out in full, with the pid attribute built from the
 * formatting thread's id at test time.
 */
#include "util/logging/layout.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "platform/thread.h"

namespace qvutil {
namespace logimpl {
namespace {

std::wstring Formatted(const LogEvent& event) {
  std::wostringstream stream;
  CSimpleLayout().Format(stream, event);
  return stream.str();
}

// The pid attribute holds the current thread id, so expectations build it the same way.
std::wstring Pid() { return std::to_wstring(qvplatform::CurrentThreadId()); }

LogEvent WorkedExample() {
  LogEvent e;
  e.m_strTime = L"2024-03-05 14:07:09.042";
  e.m_nLevel = 1;
  e.m_nCategory = 2;
  e.m_strSubCategory = L"CConnection";
  e.m_strSummary = L"Construct";
  e.m_strDetail = L"CConnection Construct";
  return e;
}

TEST(SimpleLayout, WorkedExampleByteForByte) {
  EXPECT_EQ(Formatted(WorkedExample()),
            L"<Record pid=\"" + Pid() +
                L"\" time=\"2024-03-05 14:07:09.042\" Loglevel=\"Debug\" "
                L"Category=\"Net.CConnection\">\r\n"
                L"    <Summary>Construct</Summary>\r\n"
                L"    <Detail>CConnection Construct</Detail>\r\n"
                L"</Record>\r\n\r\n");
}

// An empty sub-category drops the dot suffix from Category, and empty texts become self-closing
// elements.
TEST(SimpleLayout, EmptyTextsGiveShortElements) {
  LogEvent e = WorkedExample();
  e.m_strSubCategory.clear();
  e.m_strSummary.clear();
  e.m_strDetail.clear();
  EXPECT_EQ(Formatted(e), L"<Record pid=\"" + Pid() +
                              L"\" time=\"2024-03-05 14:07:09.042\" Loglevel=\"Debug\" "
                              L"Category=\"Net\">\r\n    <Summary/>\r\n    <Detail/>\r\n"
                              L"</Record>\r\n\r\n");
}

// Levels are the single bits 1, 2, 4, 8 and 16, while categories run from 0 to 5. Any other value,
// such as 3 or 32 for a level, gives the error word.
TEST(SimpleLayout, LevelAndCategoryWords) {
  struct Case {
    int32_t value;
    const wchar_t* level;
    const wchar_t* category;
  } cases[] = {
      {0, L"Error level", L"UI"},
      {1, L"Debug", L"LogicBiz"},
      {2, L"Info", L"Net"},
      {3, L"Error level", L"Fatal"},
      {4, L"Warning", L"Login"},
      {5, L"Error level", L"FileShare"},
      {6, L"Error level", L"Error log category!"},
      {8, L"Error", L"Error log category!"},
      {16, L"Fatal", L"Error log category!"},
      {32, L"Error level", L"Error log category!"},
      {-1, L"Error level", L"Error log category!"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(LevelText(c.value), c.level) << c.value;
    EXPECT_STREQ(CategoryText(c.value), c.category) << c.value;
  }
  LogEvent e = WorkedExample();
  e.m_nCategory = -1;
  EXPECT_NE(Formatted(e).find(L"Category=\"Error log category!.CConnection\">"),
            std::wstring::npos);
}

// No escaping is done: quotes, angle brackets, ampersands and line breaks reach the output as
// given.
TEST(SimpleLayout, TextsAreWrittenUnchanged) {
  LogEvent e = WorkedExample();
  e.m_strDetail = L"line one\r\nline \"two\" <b> & more";
  const std::wstring text = Formatted(e);
  EXPECT_NE(text.find(L"    <Detail>line one\r\nline \"two\" <b> & more</Detail>\r\n"),
            std::wstring::npos);
}

// Formatting twice gives equal text, so no state carries over, and a second thread sees its own id
// in pid.
TEST(SimpleLayout, RecordsDoNotCarryOverAndPidIsTheFormattingThread) {
  const std::wstring first = Formatted(WorkedExample());
  EXPECT_EQ(Formatted(WorkedExample()), first);
  std::wstring other_thread;
  std::wstring other_pid;
  std::thread([&] {
    other_thread = Formatted(WorkedExample());
    other_pid = Pid();
  }).join();
  EXPECT_NE(other_thread.find(L"pid=\"" + other_pid + L"\""), std::wstring::npos);
}

}  // namespace
}  // namespace logimpl
}  // namespace qvutil
