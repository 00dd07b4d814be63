// CConnection: the client object behind INetTransCOM.
//
// Threads: the host drives one object from one thread at a time. Connect
// starts two threads of the object's own: the keep-alive job (CRecvProcess)
// and the receive loop (this object's CThreadJob thread), which makes every
// call of the host's notification function. Disconnect and destruction stop
// both before they release anything the threads use, so neither may be
// called from inside the notification function.
//
// Shared state: the send ring and the send counter are written by Send on a
// host thread and read by the receive thread when the server asks for a
// resend; m_sendLock guards them, and is never held across a call into the
// host. Flags and user values that the threads read while the host may write
// them are atomics.
#ifndef QVNT_CLIENT_CONNECTION_H_
#define QVNT_CLIENT_CONNECTION_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "client/QVNetTrans.h"
#include "client/qvcom_object.h"
#include "client/recv_process.h"
#include "client/wire_format.h"
#include "platform/sync.h"
#include "platform/udp_socket.h"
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
constexpr uint32_t kGapWindow = 16;

// One datagram sent, kept for resends exactly as it went out.
struct SendSlot {
  uint8_t bytes[kMaxDatagram];
  uint32_t length;
};
constexpr uint32_t kSendRingSize = 16;

class CConnection : public qvutil::CThreadJob, public CQVCOMObject<INetTransCOM> {
 public:
  explicit CConnection(NetTransNotifyProc notify);
  ~CConnection() override;

  // INetTransCOM.
  int32_t QVNT_STDCALL SetUserInfo(uint32_t hostValue0, uint32_t hostValue1, uint32_t uidLow,
                                   uint32_t uidHigh, uint32_t token) override;
  int32_t QVNT_STDCALL Connect(uint32_t address, uint32_t port) override;
  int32_t QVNT_STDCALL Disconnect() override;
  int32_t QVNT_STDCALL Send(NetTransPacket* packet) override;

  // The receive loop: 1 when it ends on a stop request, 0 on a socket error.
  int32_t Run() override;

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

 private:
  // Handshake.
  int InitUdpSocket();
  int UdpConnect(uint32_t address, uint16_t port);
  int HandleUdpResp(const uint8_t* datagram);
  // Reads one datagram into m_recvBuffer; its length, or -1. *socketFailed
  // tells a failed receive from a datagram of a length outside 10..1028.
  int ReadUdpPacket(uint8_t** datagram, bool* socketFailed);
  void CloseSocket();

  // Receive path.
  int HandlePacket(const uint8_t* datagram, int length);
  void HandleData(const uint8_t* datagram, int length);
  void HandleResendRequest(const uint8_t* datagram);
  void SendResendRequest(uint32_t sequence);
  void Notify(int32_t code, NetTransPacket* packet, uint32_t number);

  // Logging: each record's function name and message are built per call, so
  // the host thread and the receive thread never share a buffer.
  void Log(const wchar_t* function, int32_t level, const std::wstring& message) const;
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

  CRecvProcess m_recvProcess;
  const NetTransNotifyProc m_pfnNotify;
  std::atomic<uint32_t> m_dwHost0{0};
  std::atomic<uint32_t> m_dwHost1{0};
  std::atomic<int64_t> m_uid{0};
  std::atomic<uint32_t> m_dwToken{0};
  std::atomic<bool> m_bConnect{false};
  qvplatform::SocketHandle m_udpsock = qvplatform::kInvalidSocket;
  qvplatform::Ipv4Endpoint m_serverAddr;
  uint32_t m_nRecvSeq = 0;             // highest data number received; receive thread only
  bool m_bRecvSeqValid = false;        // a data datagram has been received since connecting
  uint32_t m_nSendSeq = 0;             // number of the next data datagram; under m_sendLock
  SendSlot m_sendRing[kSendRingSize];  // under m_sendLock
  qvplatform::RecursiveLock m_sendLock;
  uint8_t m_recvBuffer[kMaxDatagram];  // this object's receive buffer
  std::wstring m_strClassName;
};

}  // namespace qvnet

#endif  // QVNT_CLIENT_CONNECTION_H_
