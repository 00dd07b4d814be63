/*
 * Test seams that drive a client's connection by hand. Each public function casts the interface to
 * its connection object and forwards to TestAccess, which works on the connection's private
 * members. Tests can connect without starting threads, then play the receive thread themselves by
 * feeding datagrams through DeliverDatagram, and inspect the receive buffers between calls.
 */
#include "client/testing/seams.h"

#include <cstring>

#include "client/connection.h"

namespace qvnet {

// Every reach into CConnection's private state goes through this struct; the functions below only
// cast and forward.
struct TestAccess {
  static int ConnectWithoutThreads(CConnection& connection, uint32_t address, uint16_t port) {
    // Disconnect ends any earlier session and the receive numbering is forgotten, so each call
    // starts from a clean state.
    connection.Disconnect();
    connection.ResetReceiveState();
    if (!connection.UdpConnect(address, port)) return 0;
    // The connected flag is raised under the send lock, and only once UdpConnect got an answer; on
    // failure the client stays disconnected.
    qvplatform::ScopedLock guard(connection.m_sendLock);
    connection.m_bConnect.store(true);
    return 1;
  }

  static void DeliverDatagram(CConnection& connection, const uint8_t* bytes, uint32_t length,
                              uint32_t fromAddress, uint16_t fromPort) {
    // Zero-filled first, so no bytes of an earlier, longer datagram remain past this one's length.
    std::memset(connection.m_recvBuffer, 0, sizeof(connection.m_recvBuffer));
    qvplatform::ReceiveResult received;
    received.from.address_be = fromAddress;
    received.from.port_be = fromPort;
    // A datagram of buffer size plus one byte is not copied; only the too-long status reaches
    // ProcessDatagram.
    if (length > sizeof(connection.m_recvBuffer)) {
      received.status = qvplatform::ReceiveStatus::kTooLong;
    } else {
      // Guarded so that an empty datagram never touches `bytes`.
      if (length > 0) std::memcpy(connection.m_recvBuffer, bytes, length);
      received.status = qvplatform::ReceiveStatus::kOk;
      received.length = static_cast<int32_t>(length);
    }
    connection.ProcessDatagram(connection.m_recvBuffer, received);
  }

  static void ResetReceiveState(CConnection& connection) { connection.ResetReceiveState(); }

  static void ReceiveBuffers(CConnection& connection, const uint8_t** receive, const uint8_t** held,
                             uint32_t* size) {
    *receive = connection.m_recvBuffer;
    *held = connection.m_probation.held_bytes();
    *size = sizeof(connection.m_recvBuffer);
  }

  static int RunHandshake(CConnection& connection, uint32_t address, uint16_t port) {
    // The socket UdpConnect opened is closed whether or not the server answered.
    const int answered = connection.UdpConnect(address, port);
    connection.CloseSocket();
    return answered;
  }
};

namespace testing {

int32_t ConnectWithoutThreads(INetTransCOM* client, uint32_t address, uint16_t port) {
  return TestAccess::ConnectWithoutThreads(*static_cast<CConnection*>(client), address, port);
}

void DeliverDatagram(INetTransCOM* client, const uint8_t* bytes, uint32_t length,
                     uint32_t fromAddress, uint16_t fromPort) {
  TestAccess::DeliverDatagram(*static_cast<CConnection*>(client), bytes, length, fromAddress,
                              fromPort);
}

void ResetReceiveState(INetTransCOM* client) {
  TestAccess::ResetReceiveState(*static_cast<CConnection*>(client));
}

void ReceiveBuffers(INetTransCOM* client, const uint8_t** receive, const uint8_t** held,
                    uint32_t* size) {
  TestAccess::ReceiveBuffers(*static_cast<CConnection*>(client), receive, held, size);
}

void SetKeepAliveInterval(INetTransCOM* client, int32_t milliseconds) {
  CRecvProcess& job = static_cast<CConnection*>(client)->KeepAliveJob();
  job.Lock();
  job.m_timeout.m_interval[TIMER_KEEPALIVE] = milliseconds;
  job.Unlock();
}

int32_t LiveClientCount() { return CConnection::LiveCount(); }

int32_t RunHandshake(INetTransCOM* client, uint32_t address, uint16_t port) {
  return TestAccess::RunHandshake(*static_cast<CConnection*>(client), address, port);
}

intptr_t SocketOf(INetTransCOM* client) { return static_cast<CConnection*>(client)->Socket(); }

}  // namespace testing
}  // namespace qvnet
