/*
 * Each filter answers Neutral on a match, so later filters in the chain still run, and Deny
 * otherwise; none answers Accept.
 */
#include "util/logging/filters.h"

namespace qvutil {
namespace logimpl {

FilterDecision CLevelMatchFilter::Decide(const LogEvent& event) const {
  // Example: level 4 (Warning) against mask 12 shares a bit and gives Neutral; against mask 3 it
  // gives Deny.
  return (event.m_nLevel & m_nLevelMask) != 0 ? Neutral : Deny;
}

FilterDecision CCategoryMatchFilter::Decide(const LogEvent& event) const {
  return event.m_nCategory == m_nMatchCategory ? Neutral : Deny;
}

FilterDecision CSubCategoryMatchFilter::Decide(const LogEvent& event) const {
  if (m_strMatchText.empty() || event.m_strSubCategory.empty()) return Neutral;
  return event.m_strSubCategory.find(m_strMatchText) != std::wstring::npos ? Neutral : Deny;
}

}  // namespace logimpl
}  // namespace qvutil
