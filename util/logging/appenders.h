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
  // Hands whatever the appender has gathered to the operating system. An
  // appender that writes each record at once has nothing to do.
  virtual void Flush() {}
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
// mark FF FE. Failures drop records (counted, see dropped_records.h): after a
// failed write or a failed open the file is tried again at the first record
// that comes at least kReopenIntervalMs later; the records in between are
// dropped. A record reaches the file whole or not at all: after a write that
// failed part way, the file is cut back to the end of the last record it
// took whole (when the cut itself fails, it is made when the file is next
// opened). The console copy never holds the writer back: copies standard
// output cannot take at once are left out and counted (DroppedEchoes).
//
// Records are gathered, already in their file and console forms, in buffers
// the appender reuses, and written with one write to the file and one to
// standard output by Flush, by Close, or as soon as kBatchBytes are waiting.
class CFileAppender : public CAppenderSkeleton {
 public:
  explicit CFileAppender(const std::wstring& path);
  ~CFileAppender() override;

  // Bytes of file text gathered before they are written without waiting
  // for Flush.
  static constexpr size_t kBatchBytes = 64 * 1024;

  // Writes what is gathered and closes the file; the appender stays usable
  // and reopens it for the next record.
  void Close() override;
  // Writes the gathered records: the console copy, then the file text.
  void Flush() override;
  // Opens the file unless it is open; see the class comment. True when it is
  // open and positioned at its end.
  bool EnsureOpen();

  const std::wstring& path() const { return m_strPath; }

  // The least time between two attempts to open the file after a failure.
  static constexpr uint32_t kReopenIntervalMs = 1000;

  // Console copies left out since construction (standard output could not
  // take them at once).
  uint64_t DroppedEchoes();

 protected:
  void Append(const LogEvent& event) override;

 private:
  // Writes all `length` bytes; false (with the file left open) on failure.
  // `written` receives the count written either way.
  bool WriteAll(const char* bytes, size_t length, size_t* written);
  // After a write of the gathered records that stopped after `written`
  // bytes: keeps the records written whole, cuts off the rest, counts the
  // records lost and closes the file.
  void KeepWholeRecords(size_t written);
  // EnsureOpen, unless the last failure is less than kReopenIntervalMs ago.
  bool OpenUnlessFailedRecently();

  const std::wstring m_strPath;
  qvplatform::File m_hFile;
  // Reused for every record: the record text, and the gathered file bytes
  // (UTF-16LE) and console bytes of the records not yet written.
  std::wstring m_strRecord;
  std::string m_fileBytes;
  std::string m_consoleBytes;
  // Counts lost records: `records` ordinary ones, and reports of dropped
  // records whose counts add up to `reports`.
  static void CountLost(uint32_t reports, uint32_t records);

  // Each record in m_fileBytes: where it ends there, and its
  // LogEvent::m_nReportsDropped.
  struct GatheredRecord {
    size_t end;
    uint32_t reportsDropped;
  };
  std::vector<GatheredRecord> m_gathered;
  uint64_t m_nFileEnd = 0;        // the file's size up to its last whole record
  bool m_bCutPending = false;     // the file still needs cutting to m_nCutTo
  uint64_t m_nCutTo = 0;
  bool m_bFailed = false;         // the last open or write failed
  uint32_t m_dwFailedAt = 0;      // TickCount() of that failure
  uint64_t m_nDroppedEchoes = 0;  // guarded by m_cs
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
