/*
 * Turns a view of a log call into an owned event: the time number becomes its text and each
 * borrowed text is copied, so the event outlives the caller's memory.
 */
#include "util/logging/log_event.h"

#include "util/logging/time_stamp.h"

namespace qvutil {
namespace logimpl {

LogEvent ToLogEvent(const LogEventView& view) {
  LogEvent event;
  event.m_strTime = FormatLogTime(view.wallMs);
  event.m_nLevel = view.level;
  event.m_nCategory = view.category;
  event.m_strSubCategory.assign(view.subCategory.data(), view.subCategory.size());
  event.m_strSummary.assign(view.summary.data(), view.summary.size());
  event.m_strDetail.assign(view.detail.data(), view.detail.size());
  return event;
}

}  // namespace logimpl
}  // namespace qvutil
