/*
 * Builds the text of one record. CSimpleLayout appends fixed fragments and the event's fields
 * straight into the caller's string, and its Format writes that string to a stream; the base
 * AppendRecord goes the other way, through a stream. LevelText and CategoryText turn the numbers
 * into the words written.
 */
#include "util/logging/layout.h"

#include <sstream>
#include <string>

#include "platform/thread.h"

namespace qvutil {
namespace logimpl {

const wchar_t* LevelText(int32_t level) {
  switch (level) {
    case kLogDebug:
      return L"Debug";
    case kLogInfo:
      return L"Info";
    case kLogWarning:
      return L"Warning";
    case kLogError:
      return L"Error";
    case kLogFatal:
      return L"Fatal";
    default:
      // Only the exact single-bit values match, so a combined value such as 3 falls here.
      return L"Error level";
  }
}

const wchar_t* CategoryText(int32_t category) {
  switch (category) {
    case kLogCategoryUI:
      return L"UI";
    case kLogCategoryLogicBiz:
      return L"LogicBiz";
    case kLogCategoryNet:
      return L"Net";
    case kLogCategoryFatal:
      return L"Fatal";
    case kLogCategoryLogin:
      return L"Login";
    case kLogCategoryFileShare:
      return L"FileShare";
    default:
      return L"Error log category!";
  }
}

void ILayout::AppendRecord(std::wstring& text, const LogEvent& event) const {
  // A fresh stream per call, whose string is then copied, so this path allocates every time.
  std::wostringstream stream;
  Format(stream, event);
  text += stream.str();
}

namespace {

// The calling thread's identifier as decimal digits, read once per thread.
struct ThreadIdText {
  // Ten places hold any 32-bit value; the largest, 4294967295, has ten digits.
  wchar_t digits[10];
  size_t length = 0;

  ThreadIdText() {
    uint32_t id = qvplatform::CurrentThreadId();
    wchar_t reversed[10];
    // A do-while, so that id 0 still gives one digit; digits come least significant first, e.g.
    // 4660 gives 0, 6, 6, 4, and are then reversed.
    do {
      reversed[length++] = static_cast<wchar_t>(L'0' + id % 10);
      id /= 10;
    } while (id != 0);
    for (size_t i = 0; i < length; ++i) digits[i] = reversed[length - 1 - i];
  }
};

// N counts the terminating null, hence N - 1; the length is known at compile time, with no scan
// for the end.
template <size_t N>
void Append(std::wstring& text, const wchar_t (&literal)[N]) {
  text.append(literal, N - 1);
}

}  // namespace

void CSimpleLayout::AppendRecord(std::wstring& text, const LogEvent& event) const {
  // Read once per thread, at its first record, so pid names the thread that formats.
  static thread_local const ThreadIdText pid;
  Append(text, L"<Record pid=\"");
  text.append(pid.digits, pid.length);
  Append(text, L"\" time=\"");
  text += event.m_strTime;
  Append(text, L"\" Loglevel=\"");
  text += LevelText(event.m_nLevel);
  Append(text, L"\" Category=\"");
  text += CategoryText(event.m_nCategory);
  // A dot joins the sub-category, e.g. Net.CConnection; without one only the category word is
  // written.
  if (!event.m_strSubCategory.empty()) {
    text += L'.';
    text += event.m_strSubCategory;
  }
  Append(text, L"\">\r\n    ");
  // An empty field gives a self-closing element rather than an empty pair.
  if (event.m_strSummary.empty()) {
    Append(text, L"<Summary/>");
  } else {
    Append(text, L"<Summary>");
    text += event.m_strSummary;
    Append(text, L"</Summary>");
  }
  Append(text, L"\r\n    ");
  if (event.m_strDetail.empty()) {
    Append(text, L"<Detail/>");
  } else {
    Append(text, L"<Detail>");
    text += event.m_strDetail;
    Append(text, L"</Detail>");
  }
  Append(text, L"\r\n</Record>\r\n\r\n");
}

std::wostream& CSimpleLayout::Format(std::wostream& stream, const LogEvent& event) const {
  std::wstring text;
  AppendRecord(text, event);
  // Written as a block: the stream's width and fill settings do not apply.
  stream.write(text.data(), static_cast<std::streamsize>(text.size()));
  return stream;
}

}  // namespace logimpl
}  // namespace qvutil
