#include "util/logging/layout.h"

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

std::wostream& CSimpleLayout::Format(std::wostream& stream, const LogEvent& event) const {
  // The thread id is written as plain digits whatever the stream's state.
  const std::wstring pid = std::to_wstring(qvplatform::CurrentThreadId());
  stream << L"<Record pid=\"" << pid << L"\" time=\"" << event.m_strTime << L"\" Loglevel=\""
         << LevelText(event.m_nLevel) << L"\" Category=\"" << CategoryText(event.m_nCategory);
  if (!event.m_strSubCategory.empty()) stream << L'.' << event.m_strSubCategory;
  stream << L"\">\r\n    ";
  if (event.m_strSummary.empty()) {
    stream << L"<Summary/>";
  } else {
    stream << L"<Summary>" << event.m_strSummary << L"</Summary>";
  }
  stream << L"\r\n    ";
  if (event.m_strDetail.empty()) {
    stream << L"<Detail/>";
  } else {
    stream << L"<Detail>" << event.m_strDetail << L"</Detail>";
  }
  stream << L"\r\n</Record>\r\n\r\n";
  return stream;
}

}  // namespace logimpl
}  // namespace qvutil
