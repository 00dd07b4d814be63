// Seams for the library's own tests; hosts never use them.
#ifndef QVNT_CLIENT_TESTING_H_
#define QVNT_CLIENT_TESTING_H_

#include <cstdint>

#include "client/QVNetTrans.h"

namespace qvnet {
namespace testing {

// Shortens the keep-alive interval of a client made by CreateNetTransClient,
// so that tests need not wait a minute. Call it before Connect.
void SetKeepAliveInterval(INetTransCOM* client, int32_t milliseconds);

// The client's socket, for fault injection on it.
intptr_t SocketOf(INetTransCOM* client);

}  // namespace testing
}  // namespace qvnet

#endif  // QVNT_CLIENT_TESTING_H_
