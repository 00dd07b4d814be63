#include "client/network_log_limiter.h"

#include <cstddef>

namespace qvnet {

const NetworkRecordText& TextOf(NetworkRecord record) {
  static const NetworkRecordText kTexts[] = {
      {L"ReadUdpPacket", L"I/O error while reading socket[numBytes:%d]"},
      {L"ReadUdpPacket", L"Datagram from a foreign sender dropped[%u.%u.%u.%u:%u]"},
      {L"HandleData", L"Data datagram too short[numBytes:%d]"},
      {L"HandlePacket", L"Error [magic: 0x%x]"},
      {L"HandleData", L"Data datagram far ahead held back[seq:%u highest:%u]"},
      {L"HandleUdpResp", L"HandleUdpResp error magic[%d] != VOICE_MAGIC_RESPONSE"},
      {L"HandleUdpResp", L"HandleUdpResp error uid[%I64d] != m_uid[%I64d]"},
      {L"Run", L"Receive error[%d], reading on"},
      {L"HandleData", L"Data datagram far behind held back[seq:%u highest:%u]"},
      {L"Run", L"Notification function threw an exception[code:%d], reading on"},
  };
  static_assert(sizeof(kTexts) / sizeof(kTexts[0]) == static_cast<size_t>(NetworkRecord::kCount),
                "one text per record");
  return kTexts[static_cast<int>(record)];
}

bool NetworkLogLimiter::Admit(NetworkRecord record, uint32_t now, uint32_t* suppressed) {
  Window& window = m_windows[static_cast<int>(record)];
  *suppressed = 0;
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
