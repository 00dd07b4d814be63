// CConnection: the client object behind INetTransCOM.
//
// Threads: the host drives one object from one thread at a time. Connect
// starts two threads of the object's own: the keep-alive job (CRecvProcess)
// and the receive loop (this object's CThreadJob thread), which makes every
// call of the host's notification function. Disconnect and destruction stop
// both before they release anything the threads use. Called from inside the
// notification function, Disconnect only asks the receive loop to end (it
// ends when the notification returns), and the last Release leaves the
// destruction to the receive thread once its loop has ended.
//
// Shared state: the send ring, the send counter, the connected flag and the
// socket handle are written under m_sendLock, which Send holds throughout,
// so a Disconnect on the receive thread never closes the socket under a
// Send on a host thread. The lock is never held across a call into the
// host. Flags and user values that the threads read while the host may
// write them are atomics.
#ifndef QVNT_CLIENT_CONNECTION_H_
#define QVNT_CLIENT_CONNECTION_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "client/QVNetTrans.h"
#include "client/network_log_limiter.h"
#include "client/qvcom_object.h"
#include "client/receive_wake.h"
#include "client/recv_process.h"
#include "client/stream_timing.h"
#include "client/transport_counters.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "platform/udp_socket.h"
#include "protocol/number_probation.h"
#include "protocol/resend_schedule.h"
#include "protocol/round_trip_estimator.h"
#include "protocol/wire_format.h"
#include "util/logging/log_event.h"
#include "util/logging/write_log.h"
#include "util/text.h"
#include "util/threads/thread_job.h"

namespace qvnet {

// Handshake constants.
constexpr int kConnectAttempts = 20;
constexpr int kWaitsPerAttempt = 6;
constexpr uint32_t kWaitMs = 50;
constexpr int kSocketReceiveBuffer = 262144;
constexpr int kSocketSendBuffer = 1048576;

// Receive loop.
constexpr uint32_t kReceiveWaitMs = 100;
// Datagrams the receive loop takes from the socket per wake-up at most.
constexpr int kReceiveBatch = 16;
constexpr uint32_t kGapWindow = 16;
// After a jump to s the client asks for at most s - 15 .. s - 1: an answer
// for s - 16 could never be handed over (it is late on arrival), and a
// server that keeps its last 16 datagrams holds s in that number's slot.
constexpr uint32_t kRequestWindow = kGapWindow - 1;
// Pause after a transient receive error before the loop reads again.
constexpr uint32_t kReceiveErrorPauseMs = 10;

// One datagram sent, kept for resends exactly as it went out.
struct SendSlot {
  uint8_t bytes[kMaxDatagram];
  uint32_t length;
};
constexpr uint32_t kSendRingSize = 16;

class CConnection;

// The INetTransStats interface of a CConnection, a part of it that shares
// its reference count and identity.
class CNetTransStats final : public INetTransStats {
 public:
  explicit CNetTransStats(CConnection* owner) : m_pOwner(owner) {}
  int32_t QVNT_STDCALL QueryInterface(const QVNetTransIID* iid, void** object) override;
  uint32_t QVNT_STDCALL AddRef() override;
  uint32_t QVNT_STDCALL Release() override;
  int32_t QVNT_STDCALL GetStats(NetTransStats* stats) override;

 private:
  CConnection* const m_pOwner;
};

// The INetTransOptions interface of a CConnection, a part of it that shares
// its reference count and identity.
class CNetTransOptions final : public INetTransOptions {
 public:
  explicit CNetTransOptions(CConnection* owner) : m_pOwner(owner) {}
  int32_t QVNT_STDCALL QueryInterface(const QVNetTransIID* iid, void** object) override;
  uint32_t QVNT_STDCALL AddRef() override;
  uint32_t QVNT_STDCALL Release() override;
  int32_t QVNT_STDCALL SetOption(uint32_t option, uint32_t value) override;
  int32_t QVNT_STDCALL GetOption(uint32_t option, uint32_t* value) override;

 private:
  CConnection* const m_pOwner;
};

class CConnection : public qvutil::CThreadJob, public CQVCOMObject<INetTransCOM> {
 public:
  explicit CConnection(NetTransNotifyProc notify);
  ~CConnection() override;

  // Whether every part of the object (strings, locks, events) was made; an
  // object that is not complete must be destroyed unused.
  bool Complete() const { return m_bComplete; }

  // INetTransCOM.
  int32_t QVNT_STDCALL QueryInterface(const QVNetTransIID* iid, void** object) override;
  int32_t QVNT_STDCALL SetUserInfo(uint32_t hostValue0, uint32_t hostValue1, uint32_t uidLow,
                                   uint32_t uidHigh, uint32_t token) override;
  int32_t QVNT_STDCALL Connect(uint32_t address, uint32_t port) override;
  int32_t QVNT_STDCALL Disconnect() override;
  int32_t QVNT_STDCALL Send(NetTransPacket* packet) override;

  // The receive loop: 1 when it ends on a stop request, 0 on a socket error.
  int32_t Run() override;
  // Also wakes the receive loop from its wait at once.
  void RequestStop() override;

  // Hands one received datagram to the checks and the dispatch; `received`
  // says how the receive went (kOk or kTooLong) and from whom. Called on the
  // receive thread for every datagram read.
  void ProcessDatagram(const uint8_t* datagram, const qvplatform::ReceiveResult& received);

  // Fills the fields of the statistics record that this object knows.
  void FillStats(NetTransStats* out) const;
  TransportCounters& Counters() { return m_counters; }

  // INetTransOptions, on any thread.
  int32_t SetOption(uint32_t option, uint32_t value);
  int32_t GetOption(uint32_t option, uint32_t* value) const;

  // Builds the header of a datagram whose bytes from 10 on are filled, signs
  // it and sends its first `length` bytes to the server. For data datagrams
  // the previous data datagram goes out again first. Always 1.
  int SignAndSend(uint8_t kind, uint8_t* datagram, uint32_t length);

  // Read by the keep-alive job.
  qvplatform::SocketHandle Socket() const { return m_udpsock; }
  const qvplatform::Ipv4Endpoint& ServerAddress() const { return m_serverAddr; }
  int64_t Uid() const { return m_uid.load(std::memory_order_relaxed); }
  uint32_t Token() const { return m_dwToken.load(std::memory_order_relaxed); }

  CRecvProcess& KeepAliveJob() { return m_recvProcess; }

  // Client objects constructed and not yet destroyed in this process.
  static int32_t LiveCount();

 protected:
  void FinalRelease() override;
  void OnRunEnded() override;

 private:
  // The library's own tests and fuzzers reach single steps through it
  // (client/testing/seams.cpp).
  friend struct TestAccess;

  // Handshake.
  int InitUdpSocket();
  int UdpConnect(uint32_t address, uint16_t port);
  int HandleUdpResp(const uint8_t* datagram);
  // The connect requests of one handshake: their numbers and send ticks.
  struct HandshakeRequests {
    static constexpr int kMax = 2 * kConnectAttempts;
    int count = 0;
    uint32_t number[kMax];
    uint32_t tick[kMax];
    // The round trip of the request that `response` answers, when that is
    // unambiguous.
    bool RoundTrip(const uint8_t* response, uint32_t now, uint32_t* ms) const;
  };
  // One new connect request (a fresh random number), noted in *sent.
  void SendConnectRequest(HandshakeRequests* sent);
  // Reads one datagram into m_recvBuffer, zero-filled first.
  qvplatform::ReceiveResult ReadUdpPacket();
  // After a wait said readable: reads the datagrams already queued, up to
  // kReceiveBatch, into m_recvBatch (each buffer zero beyond its datagram)
  // and their results into m_recvResults. Their number, 0 when none was
  // queued, -1 when the receive failed (LastSocketError() says why).
  int ReadQueuedPackets();
  // Checks a received datagram's sender and length; its length when it may
  // be looked at, or -1 when it has been counted and dropped.
  int AcceptDatagram(const qvplatform::ReceiveResult& received);
  // With QVNT_OPTION_VERIFY_SERVER on, whether a datagram that passed
  // AcceptDatagram is signed with the host's token; one that is not has been
  // counted and logged. Always true with the option off.
  bool SignedByServer(const uint8_t* datagram);
  void CloseSocket();

  // Receive path.
  int32_t ReceiveLoop();
  int32_t EndBySelf();
  void PauseAfterError();
  bool OnReceiveThread() const;
  int HandlePacket(const uint8_t* datagram, int length);
  void HandleData(const uint8_t* datagram, int length);
  // Hands a data datagram over with a 237 notification (filling *packet);
  // false when the host stopped the loop from inside the notification.
  bool HandOver(const uint8_t* datagram, int length, uint32_t sequence, NetTransPacket* packet);
  // The successor of a held candidate came: numbering restarts from it, and
  // both go to the host in order.
  void Renumber(const uint8_t* datagram, int length, uint32_t sequence);
  // Reports a candidate that its next data datagram did not confirm; false
  // when the host stopped the loop from inside the notification.
  bool ReportReleased(const NumberProbation::Released& released);
  // Asks again for the missing numbers that are due, gives up those out of
  // reach, and asks for the overdue ones early; on the receive thread.
  void ServeDueRequests();
  // Asks for the numbers after the highest that are overdue (with
  // QVNT_OPTION_EARLY_REQUEST on).
  void AskOverdue(uint32_t now);
  // Asks for `number` the first time (early: before a later datagram showed
  // it missing), unless its answer would come past the playout deadline.
  void AskFor(uint32_t number, uint32_t now, bool early);
  // Whether an answer to a request for `number` made at `now` would come
  // after the playout deadline (never with the deadline off or the pace
  // unknown).
  bool PastDeadline(uint32_t number, uint32_t now) const;
  ResendSchedule::Policy ResendPolicy() const;
  // How long the receive loop may wait before a request falls due.
  uint32_t ReceiveWaitMs() const;
  void HandleResendRequest(const uint8_t* datagram);
  // Sends a resend request for `sequence`, as a pair unless told otherwise.
  void SendResendRequest(uint32_t sequence, int copies = 2);
  void Notify(int32_t code, NetTransPacket* packet, uint32_t number);
  void ResetReceiveState();
  // Sends one datagram to the server, counting a refusal.
  void SendToServer(const uint8_t* datagram, uint32_t length);
  // Sends `count` datagrams in order (see qvplatform::SendConnectedBatch for
  // `segment`); what a port-unreachable report failed is sent again.
  void SendToServer(const qvplatform::OutgoingDatagram* batch, int count, bool* segment);
  // Counts `count` datagrams the socket refused with `error`.
  void CountSendErrors(uint64_t count, int error);
  // Counts a transient receive error that the client goes on after.
  void CountReceiveError(int error);
  // Counts it and logs it with the system's text and the server's address.
  void NoteReceiveError(int error);
  // Logs the smoothed round trip when it has changed since it was last logged.
  void NoteRoundTrip();
  void WakeReceiveThread();

  // Logging: each record's function name and message are built per call, so
  // the host thread and the receive thread never share a buffer. Allocates
  // nothing (a literal message is not turned into a string), so it is safe on
  // the destruction path, which must not throw.
  void Log(const wchar_t* function, int32_t level, std::wstring_view message) const;
  // A record caused by network input, subject to the rate limit; its
  // function name, format and level are those of TextOf(record). Costs a
  // pointer test while logging is off.
  template <typename... Args>
  void LogNetwork(NetworkRecord record, Args... args) {
    if (!qvutil::logimpl::LoggingActive()) return;
    uint32_t suppressed = 0;
    const bool admitted = m_networkLogLimiter.Admit(record, qvplatform::TickCount(), &suppressed);
    const NetworkRecordText& text = TextOf(record);
    if (suppressed != 0) LogSuppressed(text, suppressed);
    if (admitted) LogFormat(text.function, text.level, text.format, args...);
  }
  void LogSuppressed(const NetworkRecordText& text, uint32_t count) const;
  // Reports records suppressed in windows that have passed.
  void FlushSuppressedRecords();
  // Formats the message only when a logger runs: the receive path must not
  // allocate while logging is off.
  template <typename... Args>
  void LogFormat(const wchar_t* function, int32_t level, const wchar_t* format,
                 Args... args) const {
    if (!qvutil::logimpl::LoggingActive()) return;
    try {
      std::wstring message;
      qvutil::FormatText(message, format, args...);
      Log(function, level, message);
    } catch (...) {
      // Logging never disturbs the transport.
    }
  }

  CNetTransStats m_stats{this};
  CNetTransOptions m_options{this};
  CRecvProcess m_recvProcess;
  const NetTransNotifyProc m_pfnNotify;
  std::atomic<uint32_t> m_dwHost0{0};
  std::atomic<uint32_t> m_dwHost1{0};
  std::atomic<int64_t> m_uid{0};
  std::atomic<uint32_t> m_dwToken{0};
  std::atomic<bool> m_bConnect{false};
  qvplatform::SocketHandle m_udpsock = qvplatform::kInvalidSocket;
  qvplatform::Ipv4Endpoint m_serverAddr;
  ReceiveWake m_wake;            // ends the receive loop's wait
  uint32_t m_nRecvSeq = 0;       // highest data number received; receive thread only
  bool m_bRecvSeqValid = false;  // a data datagram has been received since connecting
  // Which of the 32 numbers up to the highest have been received: bit i for
  // m_nRecvSeq - i; receive thread only.
  uint32_t m_nRecvSeen = 0;
  // A data datagram far from m_nRecvSeq, held until the next one; receive thread only.
  NumberProbation m_probation;
  // The numbers asked for and when to ask again; receive thread only.
  ResendSchedule m_resendSchedule;
  // Fed by the handshake (host thread, before the receive thread starts) and
  // by answered requests (receive thread).
  RoundTripEstimator m_rtt;
  uint32_t m_nLoggedRoundTripMs = 0xFFFFFFFFu;  // the smoothed round trip last logged
  std::atomic<uint32_t> m_nResendAttempts{1};
  std::atomic<uint32_t> m_nResendIntervalMs{0};
  std::atomic<bool> m_bVerifyServer{false};
  std::atomic<uint32_t> m_nExtraCopyDistance{0};  // 0, or 2..kSendRingSize - 1
  std::atomic<bool> m_bDropDuplicates{false};
  std::atomic<uint32_t> m_nPlayoutDeadlineMs{0};  // 0, or 20..2000
  std::atomic<bool> m_bEarlyRequest{false};
  StreamTiming m_streamTiming;  // receive thread only
  // Numbers after the highest asked for early since it arrived; receive thread only.
  uint32_t m_nEarlyAsked = 0;
  uint32_t m_nSendSeq = 0;             // number of the next data datagram; under m_sendLock
  SendSlot m_sendRing[kSendRingSize];  // under m_sendLock
  qvplatform::RecursiveLock m_sendLock;
  // Whether both datagrams of a Send may still go out in one system call
  // (segmentation offload); under m_sendLock.
  bool m_bSegmentSends = false;
  uint8_t m_recvBuffer[kMaxDatagram];  // the handshake's receive buffer
  // The receive loop's buffers, one per datagram of a batch; receive thread only.
  uint8_t m_recvBatch[kReceiveBatch][kMaxDatagram];
  qvplatform::ReceiveResult m_recvResults[kReceiveBatch];
  std::wstring m_strClassName;

  // Receive thread state, read by other threads.
  std::atomic<uint32_t> m_dwRecvThreadId{0};  // while Run runs
  std::atomic<bool> m_bRecvRunning{false};
  std::atomic<bool> m_bRecvFailed{false};  // the loop ended by itself since Connect
  std::atomic<uint32_t> m_dwLastServerTick{0};
  bool m_bDestroyOnRunEnd = false;  // the last Release came on the receive thread
  bool m_bComplete = false;

  NetworkLogLimiter m_networkLogLimiter;
  TransportCounters m_counters;
};

}  // namespace qvnet

#endif  // QVNT_CLIENT_CONNECTION_H_
