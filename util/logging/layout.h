// Record layout: turns one event into the text of one log record.
#ifndef QVNT_UTIL_LOGGING_LAYOUT_H_
#define QVNT_UTIL_LOGGING_LAYOUT_H_

#include <ostream>
#include <string>

#include "util/logging/log_event.h"

namespace qvutil {
namespace logimpl {

class ILayout {
 public:
  virtual ~ILayout() = default;
  // Appends the event's whole record text to the stream and returns it.
  virtual std::wostream& Format(std::wostream& stream, const LogEvent& event) const = 0;
  // Appends the same text to `text`. The default goes through a stream;
  // layouts that can build the text directly do so, and a caller that
  // reuses `text` then allocates nothing once its capacity suffices.
  virtual void AppendRecord(std::wstring& text, const LogEvent& event) const;
};

class CLayoutSkeleton : public ILayout {
 protected:
  CLayoutSkeleton() = default;
};

// An XML-like element per event, ended by CR LF and an empty line:
//   <Record pid="4660" time="2024-03-05 14:07:09.042" Loglevel="Debug" Category="Net.CConnection">
//       <Summary>Construct</Summary>
//       <Detail>CConnection Construct</Detail>
//   </Record>
// pid is the formatting thread's identifier. Texts are written unescaped.
// Stateless: any number of threads may format with one object.
class CSimpleLayout : public CLayoutSkeleton {
 public:
  std::wostream& Format(std::wostream& stream, const LogEvent& event) const override;
  void AppendRecord(std::wstring& text, const LogEvent& event) const override;
};

// The fixed words of the layout: unknown values give "Error level" and
// "Error log category!".
const wchar_t* LevelText(int32_t level);
const wchar_t* CategoryText(int32_t category);

}  // namespace logimpl
}  // namespace qvutil

#endif  // QVNT_UTIL_LOGGING_LAYOUT_H_
