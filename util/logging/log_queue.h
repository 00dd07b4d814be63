// CLogQueue: the bounded queue between the log calls and the logger's worker.
//
// One ring of kCapacityBytes bytes, allocated when the queue is made, holds
// the queued records back to back: each a fixed header (time, level,
// category, text lengths) followed by its texts as UTF-16 code units, padded
// to 8 bytes. Any number of producer threads reserve room with a
// compare-and-swap, copy the call in and mark the record complete; one
// consumer reads complete records in order, in place, and gives their room
// back. No lock is taken and nothing is allocated after construction.
//
// A record that does not fit is dropped and counted (dropped_records.h);
// texts longer than kMaxSubCategory, kMaxSummary and kMaxDetail UTF-16 units
// are cut to that length. A consumer with nothing to read sleeps on an event
// that a producer sets only when the consumer has said that it sleeps, so a
// busy consumer costs the producers nothing but one load.
#ifndef QVNT_UTIL_LOGGING_LOG_QUEUE_H_
#define QVNT_UTIL_LOGGING_LOG_QUEUE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/sync.h"
#include "util/logging/log_event.h"

namespace qvutil {
namespace logimpl {

// One queued record, read in place: the texts point into the ring and stay
// valid until PopFront.
struct QueuedRecord {
  int64_t wallMs = 0;
  int32_t level = 0;
  int32_t category = 0;
  bool hasTimeText = false;      // the time came as text (timeText), not as wallMs
  const char16_t* text[4] = {};  // time text, sub-category, summary, detail
  size_t length[4] = {};
};

class CLogQueue {
 public:
  // 4 MiB: 10 000 records of up to 190 characters of text each fit at once,
  // and records of the transport's usual length (under 130 characters) 15 000.
  static constexpr uint32_t kCapacityBytes = 4u << 20;
  static constexpr size_t kMaxTimeText = 64;
  static constexpr size_t kMaxSubCategory = 256;
  static constexpr size_t kMaxSummary = 256;
  static constexpr size_t kMaxDetail = 4096;
  // Bytes a record takes in the ring before its texts.
  static constexpr uint32_t kHeaderBytes = 32;

  // Raises QvError(kEOutOfMemory) when the ring or the event cannot be made.
  CLogQueue();
  ~CLogQueue();
  CLogQueue(const CLogQueue&) = delete;
  CLogQueue& operator=(const CLogQueue&) = delete;

  // Producers, any thread. Copies the call (and, when given, `timeText` in
  // place of the time number) into the ring and wakes a sleeping consumer.
  // False when it does not fit: the record is dropped and counted.
  bool Push(const LogEventView& call, const std::wstring_view* timeText = nullptr);

  // Consumer, one thread. The front record, when a complete one is there.
  bool Front(QueuedRecord* record);
  // Gives the front record's room back; only after Front returned true.
  void PopFront();
  // Sleeps until a complete record may be at the front, `stop` is set or
  // Wake is called. May return early; the caller tests again.
  void WaitForRecord(const std::atomic<bool>& stop);

  // Any thread: wakes the consumer from WaitForRecord (or its next call).
  void Wake();
  // Any thread: whether every record pushed so far has been popped.
  bool Empty() const;

 private:
  struct Header;
  Header* HeaderAt(uint32_t position) const;
  // Whether the front record is complete; skips (and gives back) padding.
  bool FrontComplete();
  void Release(uint32_t bytes);

  char* m_pRing;
  std::atomic<uint32_t> m_nTail{0};  // end of the reserved bytes
  std::atomic<uint32_t> m_nHead{0};  // start of the bytes not given back
  uint32_t m_nFront = 0;             // consumer's copy of m_nHead
  uint32_t m_nFrontSize = 0;         // bytes of the record Front returned
  std::atomic<bool> m_bAsleep{false};
  qvplatform::AutoResetEvent m_wake;
};

}  // namespace logimpl
}  // namespace qvutil

#endif  // QVNT_UTIL_LOGGING_LOG_QUEUE_H_
