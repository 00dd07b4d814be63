/*
 * Owns a loopback UDP socket connected to itself. Open binds it, reads back the bound endpoint and
 * connects to that endpoint. Signal sends one byte and Drain reads one byte.
 */
#include "client/receive_wake.h"

namespace qvnet {

bool ReceiveWake::Open() {
  Close();
  m_socket = qvplatform::OpenUdpSocket();
  if (m_socket == qvplatform::kInvalidSocket) return false;
  qvplatform::Ipv4Endpoint self;
  self.address_be = qvplatform::LoopbackAddress();
  // The bind leaves the port to the system, so the endpoint is read back before connecting to it;
  // if any step fails, the socket is closed and Open returns false.
  if (!qvplatform::Bind(m_socket, self) || !qvplatform::GetLocalEndpoint(m_socket, &self) ||
      !qvplatform::ConnectTo(m_socket, self)) {
    Close();
    return false;
  }
  return true;
}

void ReceiveWake::Close() {
  if (m_socket == qvplatform::kInvalidSocket) return;
  qvplatform::CloseSocket(m_socket);
  m_socket = qvplatform::kInvalidSocket;
}

void ReceiveWake::Signal() const {
  if (m_socket == qvplatform::kInvalidSocket) return;
  const uint8_t wake = 0;
  qvplatform::SendConnected(m_socket, &wake, 1);
}

void ReceiveWake::Drain() const {
  uint8_t byte = 0;
  qvplatform::ReceiveFrom(m_socket, &byte, 1);
}

}  // namespace qvnet
