// Appenders: each takes the events its filters let through and writes them
// out. The only kind is the file appender, one per log category, writing a
// UTF-16LE log file in the run folder.
#ifndef QVNT_UTIL_LOGGING_APPENDERS_H_
#define QVNT_UTIL_LOGGING_APPENDERS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/sync.h"
#include "util/logging/filters.h"
#include "util/logging/layout.h"
#include "util/logging/log_event.h"
#include "util/ref_ptr.h"

namespace qvutil {
namespace logimpl {

class IAppender {
 public:
  virtual ~IAppender() = default;
  // Closes the appender's output; a later event may open it again.
  virtual void Close() = 0;
  // Offers one event; the appender writes it when its filters let it through.
  // The event is used only during the call.
  virtual void DoAppend(const LogEvent& event) = 0;
};

// The common base: a lock, a layout (a CSimpleLayout from the start) and a
// filter chain. DoAppend, AddFilter, SetLayout, GetLayout and Close hold the
// appender's own lock, so one appender may be fed from several threads and
// the records it writes never interleave. No other lock is taken while it is
// held.
class CAppenderSkeleton : public IAppender {
 public:
  CAppenderSkeleton();
  // Releases the filter chain, then the layout, then the lock.
  ~CAppenderSkeleton() override;
  CAppenderSkeleton(const CAppenderSkeleton&) = delete;
  CAppenderSkeleton& operator=(const CAppenderSkeleton&) = delete;

  // Runs the filters and, unless one denies, Append()s the event. Does
  // nothing once the appender is closed for good (m_bClosed).
  void DoAppend(const LogEvent& event) override;
  // Formats the following records with `layout`.
  virtual void SetLayout(RefPtr<ILayout> layout);
  // Copies the current layout reference into `layout` and returns it.
  virtual RefPtr<ILayout>& GetLayout(RefPtr<ILayout>& layout);

  // Adds a filter at the end of the chain.
  void AddFilter(RefPtr<IFilter> filter);

 protected:
  // Writes one event that the filters let through; called with the lock held.
  virtual void Append(const LogEvent& event) = 0;
  // The chain's answer: the first filter answer that is not Neutral, else
  // Accept (also for an empty chain). Called with the lock held.
  FilterDecision RunFilters(const LogEvent& event) const;

  // Declared in this order so that destruction releases the filters, then
  // the layout, then the lock.
  qvplatform::RecursiveLock m_cs;
  RefPtr<ILayout> m_pLayout;
  std::vector<RefPtr<IFilter>> m_filters;
  bool m_bClosed;
};

// Writes each accepted record to one log file, and copies it to standard
// output. The file is opened at the first record (its folder and the file
// created when missing, existing content kept), stays open and holds off
// other writers (readers may open it), and is closed when the appender is
// destroyed. A file that is empty when opened first receives the byte-order
// mark FF FE. Failures drop records silently: after a failed write or a
// failed open the file is tried again at the first record that comes at
// least kReopenIntervalMs later; the records in between are dropped and
// counted (DroppedRecords). The console copy never holds the writer back: a
// copy standard output cannot take at once is left out and counted
// (DroppedEchoes).
class CFileAppender : public CAppenderSkeleton {
 public:
  explicit CFileAppender(const std::wstring& path);
  ~CFileAppender() override;

  // Closes the file; the appender stays usable and reopens it for the next
  // record.
  void Close() override;
  // Opens the file unless it is open; see the class comment. True when it is
  // open and positioned at its end.
  bool EnsureOpen();

  const std::wstring& path() const { return m_strPath; }

  // The least time between two attempts to open the file after a failure.
  static constexpr uint32_t kReopenIntervalMs = 1000;

  // Records that passed the filters but were not written to the file, and
  // console copies left out; both since construction.
  uint64_t DroppedRecords();
  uint64_t DroppedEchoes();

 protected:
  void Append(const LogEvent& event) override;

 private:
  // Writes all `length` bytes; false (with the file left open) on failure.
  bool WriteAll(const char* bytes, size_t length);
  // EnsureOpen, unless the last failure is less than kReopenIntervalMs ago.
  bool OpenUnlessFailedRecently();
  // Prints the record's console copy; see the class comment.
  void Echo(const std::wstring& text);

  const std::wstring m_strPath;
  qvplatform::File m_hFile;
  bool m_bFailed = false;          // the last open or write failed
  uint32_t m_dwFailedAt = 0;       // TickCount() of that failure
  uint64_t m_nDroppedRecords = 0;  // guarded by m_cs
  uint64_t m_nDroppedEchoes = 0;   // guarded by m_cs
};

// Fills `appenders` with the six file appenders, in this order, each for a
// file in `runFolder` (which ends with the path separator):
//   QVLogicBiz.log (LogicBiz), QVLogicNet.log (Net), QVLogicFatal.log (Fatal),
//   QVLogicLogin.log (Login), QVLogicUI.log (UI): the category, then
//   `levelMask`, then `category` as a sub-category text;
//   QVLogicFileShare.log (FileShare): the category only.
// No file is opened here.
void SetupAppenders(std::vector<RefPtr<IAppender>>& appenders, int32_t levelMask,
                    const std::wstring& category, const std::wstring& runFolder);

}  // namespace logimpl
}  // namespace qvutil

#endif  // QVNT_UTIL_LOGGING_APPENDERS_H_
