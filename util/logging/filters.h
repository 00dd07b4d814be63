// Filters: each appender asks its chain, in order, whether to write an event.
#ifndef QVNT_UTIL_LOGGING_FILTERS_H_
#define QVNT_UTIL_LOGGING_FILTERS_H_

#include <cstdint>
#include <string>

#include "util/logging/log_event.h"

namespace qvutil {
namespace logimpl {

// A filter's answer. The first answer that is not Neutral decides; a chain
// whose filters are all Neutral (or that is empty) answers Accept.
enum FilterDecision : int32_t {
  Deny = 0,
  Neutral = 1,
  Accept = 2,
};

class IFilter {
 public:
  virtual ~IFilter() = default;
  virtual FilterDecision Decide(const LogEvent& event) const = 0;
};

// The common base of the concrete filters. Filters are immutable once made,
// so one may be shared by threads without a lock.
class CFilterSkeleton : public IFilter {
 protected:
  CFilterSkeleton() = default;
};

// Lets an event through when its level shares a bit with the mask.
class CLevelMatchFilter : public CFilterSkeleton {
 public:
  explicit CLevelMatchFilter(int32_t levelMask) : m_nLevelMask(levelMask) {}
  FilterDecision Decide(const LogEvent& event) const override;

 private:
  const int32_t m_nLevelMask;
};

// Lets an event through when its category equals the one given.
class CCategoryMatchFilter : public CFilterSkeleton {
 public:
  explicit CCategoryMatchFilter(int32_t category) : m_nMatchCategory(category) {}
  FilterDecision Decide(const LogEvent& event) const override;

 private:
  const int32_t m_nMatchCategory;
};

// Lets an event through when the text occurs in its sub-category (the
// reporting class), compared case-sensitively. An empty text, or an event
// without a sub-category, passes.
class CSubCategoryMatchFilter : public CFilterSkeleton {
 public:
  explicit CSubCategoryMatchFilter(std::wstring text) : m_strMatchText(std::move(text)) {}
  ~CSubCategoryMatchFilter() override = default;
  FilterDecision Decide(const LogEvent& event) const override;

 private:
  const std::wstring m_strMatchText;
};

}  // namespace logimpl
}  // namespace qvutil

#endif  // QVNT_UTIL_LOGGING_FILTERS_H_
