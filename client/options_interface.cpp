// INetTransOptions: the client's settings, as a third interface of the
// client object.
#include "client/connection.h"

namespace qvnet {

namespace {
// Largest value SetOption accepts for QVNT_OPTION_RESEND_INTERVAL_MS.
constexpr uint32_t kMaxFixedIntervalMs = 10000;
// Range for a nonzero playout deadline; 0 is accepted separately and makes PastDeadline never give
// a number up.
constexpr uint32_t kMinPlayoutDeadlineMs = 20;
constexpr uint32_t kMaxPlayoutDeadlineMs = 2000;
// Packs minor and patch one byte each below the major: 2.5.1 gives 0x00020501, readable only
// through GetOption.
constexpr uint32_t kLibraryVersion =
    (QVNT_VERSION_MAJOR << 16) | (QVNT_VERSION_MINOR << 8) | QVNT_VERSION_PATCH;
}  // namespace

// Each method of this interface forwards to the owning connection, so reference count and settings
// are the owner's, and a pointer obtained here keeps the whole object alive.
int32_t CNetTransOptions::QueryInterface(const QVNetTransIID* iid, void** object) {
  return m_pOwner->QueryInterface(iid, object);
}

uint32_t CNetTransOptions::AddRef() { return m_pOwner->AddRef(); }

uint32_t CNetTransOptions::Release() { return m_pOwner->Release(); }

int32_t CNetTransOptions::SetOption(uint32_t option, uint32_t value) {
  return m_pOwner->SetOption(option, value);
}

int32_t CNetTransOptions::GetOption(uint32_t option, uint32_t* value) {
  return m_pOwner->GetOption(option, value);
}

// Each case checks the value before storing, so a rejected call returns -1 and leaves the old
// setting; stores are relaxed because each setting is read on its own, with no order against other
// data.
int32_t CConnection::SetOption(uint32_t option, uint32_t value) {
  switch (option) {
    case QVNT_OPTION_RESEND_ATTEMPTS:
      if (value < 1 || value > QVNT_RESEND_ATTEMPTS_MAX) return -1;
      m_nResendAttempts.store(value, std::memory_order_relaxed);
      return 0;
    case QVNT_OPTION_RESEND_INTERVAL_MS:
      if (value > kMaxFixedIntervalMs) return -1;
      m_nResendIntervalMs.store(value, std::memory_order_relaxed);
      return 0;
    case QVNT_OPTION_VERIFY_SERVER:
      if (value > 1) return -1;
      m_bVerifyServer.store(value != 0, std::memory_order_relaxed);
      return 0;
    // Example: 0 and 2 are accepted; 1, and anything from kSendRingSize up, are refused.
    case QVNT_OPTION_EXTRA_COPY_DISTANCE:
      // 1 is the copy every datagram gets anyway; the ring holds 15 before.
      if (value == 1 || value >= kSendRingSize) return -1;
      m_nExtraCopyDistance.store(value, std::memory_order_relaxed);
      return 0;
    case QVNT_OPTION_DROP_DUPLICATES:
      if (value > 1) return -1;
      m_bDropDuplicates.store(value != 0, std::memory_order_relaxed);
      return 0;
    case QVNT_OPTION_PLAYOUT_DEADLINE_MS:
      if (value != 0 && (value < kMinPlayoutDeadlineMs || value > kMaxPlayoutDeadlineMs)) {
        return -1;
      }
      m_nPlayoutDeadlineMs.store(value, std::memory_order_relaxed);
      return 0;
    case QVNT_OPTION_EARLY_REQUEST:
      if (value > 1) return -1;
      m_bEarlyRequest.store(value != 0, std::memory_order_relaxed);
      return 0;
    // QVNT_OPTION_LIBRARY_VERSION lands here, since only GetOption handles it.
    default:  // unknown, or read only
      return -1;
  }
}

// A null output pointer is refused before the option is looked at.
int32_t CConnection::GetOption(uint32_t option, uint32_t* value) const {
  if (value == nullptr) return -1;
  switch (option) {
    case QVNT_OPTION_RESEND_ATTEMPTS:
      *value = m_nResendAttempts.load(std::memory_order_relaxed);
      return 0;
    case QVNT_OPTION_RESEND_INTERVAL_MS:
      *value = m_nResendIntervalMs.load(std::memory_order_relaxed);
      return 0;
    case QVNT_OPTION_LIBRARY_VERSION:
      *value = kLibraryVersion;
      return 0;
    case QVNT_OPTION_VERIFY_SERVER:
      *value = m_bVerifyServer.load(std::memory_order_relaxed) ? 1 : 0;
      return 0;
    case QVNT_OPTION_EXTRA_COPY_DISTANCE:
      *value = m_nExtraCopyDistance.load(std::memory_order_relaxed);
      return 0;
    case QVNT_OPTION_DROP_DUPLICATES:
      *value = m_bDropDuplicates.load(std::memory_order_relaxed) ? 1 : 0;
      return 0;
    case QVNT_OPTION_PLAYOUT_DEADLINE_MS:
      *value = m_nPlayoutDeadlineMs.load(std::memory_order_relaxed);
      return 0;
    case QVNT_OPTION_EARLY_REQUEST:
      *value = m_bEarlyRequest.load(std::memory_order_relaxed) ? 1 : 0;
      return 0;
    default:
      return -1;
  }
}

// Built afresh from the two current settings on each call, so a change made through SetOption
// applies to the next scheduling pass; the reach stays kGapWindow.
ResendSchedule::Policy CConnection::ResendPolicy() const {
  ResendSchedule::Policy policy;
  policy.attempts = m_nResendAttempts.load(std::memory_order_relaxed);
  policy.interval_ms = m_nResendIntervalMs.load(std::memory_order_relaxed);
  policy.reach = kGapWindow;
  return policy;
}

}  // namespace qvnet
