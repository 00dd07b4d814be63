#include "util/logging/log_queue.h"

#include <cstring>

#include "platform/memory.h"
#include "util/error.h"
#include "util/logging/dropped_records.h"
#include "util/logging/utf16_bytes.h"

namespace qvutil {
namespace logimpl {

// The state word is written by the producer that reserved the record and read
// by the consumer, both through the atomic built-ins: the rest of the ring is
// plain memory, handed over by the state's and the head's ordering.
struct CLogQueue::Header {
  uint32_t state;  // 0 until complete; then the size in bytes | flags
  int32_t level;
  int32_t category;
  uint16_t length[4];
  uint32_t reserved;
  int64_t wallMs;
};

namespace {

constexpr uint32_t kComplete = 1;
constexpr uint32_t kPadding = 2;  // room skipped at the end of the ring
constexpr uint32_t kTimeText = 4;
constexpr uint32_t kFlags = 7;
constexpr uint32_t kMask = CLogQueue::kCapacityBytes - 1;

static_assert((CLogQueue::kCapacityBytes & kMask) == 0, "the ring is a power of two");

uint32_t LoadState(const uint32_t* state) { return __atomic_load_n(state, __ATOMIC_SEQ_CST); }
void StoreState(uint32_t* state, uint32_t value) {
  __atomic_store_n(state, value, __ATOMIC_SEQ_CST);
}

}  // namespace

CLogQueue::CLogQueue() {
  static_assert(sizeof(Header) == kHeaderBytes, "the header keeps its size on every target");
  // Mapped for the queue alone: a logger started and stopped many times
  // leaves no hole of this size in the heap.
  m_pRing = static_cast<char*>(qvplatform::AllocatePages(kCapacityBytes));
  if (m_pRing == nullptr || !m_wake.ok()) {
    qvplatform::FreePages(m_pRing, kCapacityBytes);
    throw QvError(kEOutOfMemory);
  }
  // The pages come zeroed (a zero state marks room nobody has written).
  // Touched now, so that log calls do not pay for the first touch of a page.
  volatile char* touch = m_pRing;
  for (uint32_t at = 0; at < kCapacityBytes; at += 4096) touch[at] = 0;
}

CLogQueue::~CLogQueue() { qvplatform::FreePages(m_pRing, kCapacityBytes); }

CLogQueue::Header* CLogQueue::HeaderAt(uint32_t position) const {
  return reinterpret_cast<Header*>(m_pRing + (position & kMask));
}

bool CLogQueue::Push(const LogEventView& call, const std::wstring_view* timeText) {
  const std::wstring_view texts[4] = {timeText != nullptr ? *timeText : std::wstring_view(),
                                      call.subCategory, call.summary, call.detail};
  static constexpr size_t kMax[4] = {kMaxTimeText, kMaxSubCategory, kMaxSummary, kMaxDetail};
  size_t units[4];
  size_t total = 0;
  for (int i = 0; i < 4; ++i) {
    units[i] = Utf16Length(texts[i], kMax[i]);
    total += units[i];
  }
  const uint32_t size = (kHeaderBytes + static_cast<uint32_t>(total * 2) + 7u) & ~7u;

  // Reserve: the record goes where the tail is, or at the start of the ring
  // when it would run past the end (the rest of the end is then padding).
  uint32_t tail = m_nTail.load(std::memory_order_relaxed);
  uint32_t need;
  for (;;) {
    const uint32_t toEnd = kCapacityBytes - (tail & kMask);
    need = size <= toEnd ? size : toEnd + size;
    const uint32_t head = m_nHead.load(std::memory_order_acquire);
    if (tail + need - head > kCapacityBytes) {
      // Full, unless our tail is stale and the head has passed it.
      const uint32_t now = m_nTail.load(std::memory_order_relaxed);
      if (now != tail) {
        tail = now;
        continue;
      }
      CountDroppedRecords(1);
      return false;
    }
    if (m_nTail.compare_exchange_weak(tail, tail + need, std::memory_order_relaxed)) break;
  }
  if (need != size) StoreState(&HeaderAt(tail)->state, (need - size) | kPadding | kComplete);

  const uint32_t at = (tail + need - size) & kMask;
  Header* header = HeaderAt(at);
  header->level = call.level;
  header->category = call.category;
  header->wallMs = call.wallMs;
  auto* out = reinterpret_cast<char16_t*>(m_pRing + at + kHeaderBytes);
  for (int i = 0; i < 4; ++i) {
    header->length[i] = static_cast<uint16_t>(units[i]);
    CopyAsUtf16(texts[i], units[i], out);
    out += units[i];
  }
  StoreState(&header->state, size | kComplete | (timeText != nullptr ? kTimeText : 0));

  // Pairs with WaitForRecord: the consumer announces its sleep before it
  // looks at the front again, this producer completed the record before it
  // looks at the announcement; one of the two sees the other.
  if (m_bAsleep.load(std::memory_order_seq_cst) && m_bAsleep.exchange(false)) m_wake.Set();
  return true;
}

bool CLogQueue::FrontComplete() {
  for (;;) {
    const uint32_t state = LoadState(&HeaderAt(m_nFront)->state);
    if ((state & kComplete) == 0) return false;
    if ((state & kPadding) == 0) return true;
    Release(state & ~kFlags);
  }
}

bool CLogQueue::Front(QueuedRecord* record) {
  if (!FrontComplete()) return false;
  const Header* header = HeaderAt(m_nFront);
  const uint32_t state = LoadState(&header->state);
  m_nFrontSize = state & ~kFlags;
  record->wallMs = header->wallMs;
  record->level = header->level;
  record->category = header->category;
  record->hasTimeText = (state & kTimeText) != 0;
  const auto* text = reinterpret_cast<const char16_t*>(m_pRing + (m_nFront & kMask) + kHeaderBytes);
  for (int i = 0; i < 4; ++i) {
    record->text[i] = text;
    record->length[i] = header->length[i];
    text += header->length[i];
  }
  return true;
}

void CLogQueue::PopFront() { Release(m_nFrontSize); }

void CLogQueue::Release(uint32_t bytes) {
  // Zeroed before it is given back: a producer that reserves this room later
  // relies on a zero state until it completes its record.
  std::memset(m_pRing + (m_nFront & kMask), 0, bytes);
  m_nFront += bytes;
  m_nHead.store(m_nFront, std::memory_order_release);
}

void CLogQueue::WaitForRecord(const std::atomic<bool>& stop) {
  m_bAsleep.store(true, std::memory_order_seq_cst);
  if (!stop.load(std::memory_order_acquire) && !FrontComplete()) {
    m_wake.Wait(qvplatform::kInfinite);
  }
  m_bAsleep.store(false, std::memory_order_relaxed);
}

void CLogQueue::Wake() {
  m_bAsleep.store(false, std::memory_order_relaxed);
  m_wake.Set();
}

bool CLogQueue::Empty() const {
  return m_nHead.load(std::memory_order_acquire) == m_nTail.load(std::memory_order_acquire);
}

}  // namespace logimpl
}  // namespace qvutil
