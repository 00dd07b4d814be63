/*
 * Caps how often each network-caused log record is written: every NetworkRecord kind has its own
 * window of kWindowMs, opened by its first record, that admits kRecordsPerWindow records and only
 * counts the rest. Admit reports a passed window's suppressed count when the next record of that
 * kind comes, and TakeSuppressed collects it when none comes. m_nPending counts the windows
 * holding unreported suppressions, so AnySuppressed answers without a scan. TextOf supplies each
 * kind's function name, format and level.
 */
#include "client/network_log_limiter.h"

#include <cstddef>

#include "util/logging/log_event.h"

namespace qvnet {

const NetworkRecordText& TextOf(NetworkRecord record) {
  using qvutil::logimpl::kLogDebug;
  using qvutil::logimpl::kLogError;
  // Indexed by NetworkRecord, so entries must stay in the enum's order; the static_assert below
  // catches only a wrong count, not a swapped pair.
  static const NetworkRecordText kTexts[] = {
      {L"ReadUdpPacket", L"I/O error while reading socket[numBytes:%d]", kLogError},
      {L"ReadUdpPacket", L"Datagram from a foreign sender dropped[%u.%u.%u.%u:%u]", kLogError},
      {L"HandleData", L"Data datagram too short[numBytes:%d]", kLogError},
      {L"HandlePacket", L"Error [magic: 0x%x]", kLogError},
      {L"HandleData", L"Data datagram far ahead held back[seq:%u highest:%u]", kLogError},
      {L"HandleUdpResp", L"HandleUdpResp error magic[%d] != VOICE_MAGIC_RESPONSE", kLogError},
      {L"HandleUdpResp", L"HandleUdpResp error uid[%I64d] != m_uid[%I64d]", kLogError},
      {L"Run", L"Receive error[%d: %ls] on the socket to %ls, reading on", kLogError},
      {L"HandleData", L"Data datagram far behind held back[seq:%u highest:%u]", kLogError},
      {L"Run", L"Notification function threw an exception[code:%d], reading on", kLogError},
      {L"HandleData", L"Gap before [seq:%u] after [highest:%u]: %u missing, asking for [%u..%u]",
       kLogDebug},
      {L"HandleData", L"Number recovered [seq:%u] on request %u, %u ms after the first", kLogDebug},
      {L"ServeDueRequests", L"Number given up [seq:%u] after %u requests, highest now %u",
       kLogDebug},
      {L"HandleData", L"Server renumbered [highest:%u, now %u then %u]", kLogDebug},
      {L"NoteRoundTrip", L"Round trip estimate [smoothed:%u ms], asking again after %u ms",
       kLogDebug},
      {L"ReadUdpPacket", L"Datagram with a bad signature dropped[kind:%u number:%u]", kLogError},
  };
  static_assert(sizeof(kTexts) / sizeof(kTexts[0]) == static_cast<size_t>(NetworkRecord::kCount),
                "one text per record");
  return kTexts[static_cast<int>(record)];
}

bool NetworkLogLimiter::Admit(NetworkRecord record, uint32_t now, uint32_t* suppressed) {
  Window& window = m_windows[static_cast<int>(record)];
  *suppressed = 0;
  // Unsigned subtraction keeps the age right across a tick wrap. Example: first record at tick 100
  // and twelve by tick 600 give 10 written and 2 suppressed; a record at tick 1100 has age 1000,
  // reopens the window, gets *suppressed = 2 and is written.
  if (!window.open || now - window.start >= kWindowMs) {
    if (window.suppressed != 0) --m_nPending;
    *suppressed = window.suppressed;
    window.open = true;
    window.start = now;
    window.written = 0;
    window.suppressed = 0;
  }
  if (window.written < kRecordsPerWindow) {
    ++window.written;
    return true;
  }
  // Only a window's first suppression raises m_nPending, matching the single decrement when that
  // window is reopened or taken.
  if (window.suppressed++ == 0) ++m_nPending;
  return false;
}

uint32_t NetworkLogLimiter::TakeSuppressed(NetworkRecord record, uint32_t now) {
  Window& window = m_windows[static_cast<int>(record)];
  if (window.suppressed == 0 || now - window.start < kWindowMs) return 0;
  const uint32_t suppressed = window.suppressed;
  --m_nPending;
  window.open = false;
  window.written = 0;
  window.suppressed = 0;
  return suppressed;
}

void NetworkLogLimiter::Reset() {
  for (Window& window : m_windows) window = Window();
  m_nPending = 0;
}

}  // namespace qvnet
