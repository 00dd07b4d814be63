#include "client/testing.h"

#include "client/connection.h"

namespace qvnet {

struct TestAccess {
  static int RunHandshake(CConnection& connection, uint32_t address, uint16_t port) {
    const int answered = connection.UdpConnect(address, port);
    connection.CloseSocket();
    return answered;
  }
};

namespace testing {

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
