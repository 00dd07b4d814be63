/*
 * Test hooks that reach into a client's connection object: one shortens the keep-alive timer under
 * the job's lock, one exposes the socket.
 */
#include "client/testing.h"

#include "client/connection.h"

namespace qvnet {
namespace testing {

void SetKeepAliveInterval(INetTransCOM* client, int32_t milliseconds) {
  CRecvProcess& job = static_cast<CConnection*>(client)->KeepAliveJob();
  job.Lock();
  job.m_timeout.m_interval[TIMER_KEEPALIVE] = milliseconds;
  job.Unlock();
}

intptr_t SocketOf(INetTransCOM* client) { return static_cast<CConnection*>(client)->Socket(); }

}  // namespace testing
}  // namespace qvnet
