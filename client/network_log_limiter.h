// Rate limit for the log records that network input causes.
//
// Whoever can send datagrams to the client's port chooses how often such a
// record is written, so each message gets at most kRecordsPerWindow records
// per window of kWindowMs; further ones are only counted, and once the
// window has passed one record says how many were suppressed. The same holds
// for the Debug records that tell how the client dealt with losses: what
// the network loses decides how many of them there are.
#ifndef QVNT_CLIENT_NETWORK_LOG_LIMITER_H_
#define QVNT_CLIENT_NETWORK_LOG_LIMITER_H_

#include <cstdint>

namespace qvnet {

// The records that network input causes, each limited on its own.
enum class NetworkRecord : int {
  kBadLength,      // "I/O error while reading socket[numBytes:%d]"
  kForeignSender,  // a datagram not from the server's address and port
  kShortData,      // a data datagram without its whole header
  kUnknownKind,    // "Error [magic: 0x%x]"
  kJump,           // a data datagram far ahead of the highest number
  kWrongResponse,  // "HandleUdpResp error magic[%d] != VOICE_MAGIC_RESPONSE"
  kWrongUid,       // "HandleUdpResp error uid[...] != m_uid[...]"
  kReceiveError,   // a transient receive or wait error
  kFarBehind,      // a data datagram far behind, not asked for
  kNotifyThrew,    // the host's notification function threw an exception
  // Debug: what the client did about losses.
  kGapAsked,    // numbers missing before a datagram, and those asked for
  kRecovered,   // a number asked for arrived in time
  kGivenUp,     // a number asked for fell out of reach
  kRenumbered,  // the server's numbering moved, confirmed
  kRoundTrip,   // the smoothed round trip changed
  // Error:
  kBadSignature,  // a datagram from the server not signed with the host's token
  kCount
};

// The function name, the message format and the level of each such record.
struct NetworkRecordText {
  const wchar_t* function;
  const wchar_t* format;
  int32_t level;
};
const NetworkRecordText& TextOf(NetworkRecord record);

class NetworkLogLimiter {
 public:
  static constexpr uint32_t kRecordsPerWindow = 10;
  static constexpr uint32_t kWindowMs = 1000;

  // Called for each record of `record` that is about to be written at tick
  // `now`. Returns whether to write it. When an earlier window of the same
  // record has passed with records suppressed, *suppressed receives their
  // number (to be reported first) and the count starts afresh; otherwise 0.
  bool Admit(NetworkRecord record, uint32_t now, uint32_t* suppressed);

  // For records that stopped coming: the number suppressed in a window that
  // has passed by `now`, or 0. The count starts afresh.
  uint32_t TakeSuppressed(NetworkRecord record, uint32_t now);

  // Whether any record has suppressed ones waiting to be reported.
  bool AnySuppressed() const { return m_nPending != 0; }

  // Forgets every window and count.
  void Reset();

 private:
  struct Window {
    uint32_t start = 0;       // tick at which the window began
    uint32_t written = 0;     // records written in it
    uint32_t suppressed = 0;  // records suppressed in it
    bool open = false;
  };
  Window m_windows[static_cast<int>(NetworkRecord::kCount)];
  uint32_t m_nPending = 0;  // windows with suppressed records
};

}  // namespace qvnet

#endif  // QVNT_CLIENT_NETWORK_LOG_LIMITER_H_
