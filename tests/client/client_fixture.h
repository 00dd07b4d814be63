// A connected client and a scripted server, for the transport's integration
// tests: real UDP on 127.0.0.1, real threads.
#ifndef QVNT_TESTS_CLIENT_CLIENT_FIXTURE_H_
#define QVNT_TESTS_CLIENT_CLIENT_FIXTURE_H_

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "client/QVNetTrans.h"
#include "tests/support/recording_logger.h"
#include "tests/support/socket_library_scope.h"
#include "tests/support/udp_test_server.h"

namespace qvtest {

// One call of the host's notification function.
struct Notification {
  int32_t source;
  int32_t code;
  uint32_t number;
  NetTransPacket packet;  // data points nowhere after the call
  Bytes payload;          // copy of the payload of a data notification
};

// Collects the notifications of one client. The host value 0 given to
// SetUserInfo selects the recorder, since a notification carries no other
// context.
class NotificationRecorder {
 public:
  NotificationRecorder();
  ~NotificationRecorder();

  uint32_t host_value() const { return slot_; }
  static int32_t QVNT_STDCALL Callback(int32_t source, int32_t code, NetTransPacket* packet,
                                       uint32_t number);

  std::vector<Notification> All() const;
  // Waits until `count` notifications have been recorded in all.
  bool WaitForCount(size_t count, uint32_t timeout_ms) const;
  // Waits until what has been recorded satisfies `done`.
  bool WaitUntil(const std::function<bool(const std::vector<Notification>&)>& done,
                 uint32_t timeout_ms) const;
  std::vector<Notification> WithCode(int32_t code) const;

 private:
  void Record(const Notification& notification);

  uint32_t slot_;
  mutable std::mutex mutex_;
  mutable std::condition_variable recorded_;
  std::vector<Notification> notifications_;
};

// A UDP socket on 127.0.0.1 that is not the server: whoever else on the
// machine can reach the client's port.
class ForeignSocket {
 public:
  ForeignSocket();
  ~ForeignSocket();
  ForeignSocket(const ForeignSocket&) = delete;
  ForeignSocket& operator=(const ForeignSocket&) = delete;
  void SendTo(const qvplatform::Ipv4Endpoint& to, const Bytes& bytes);

 private:
  qvplatform::SocketHandle socket_;
};

// The client's statistics, read through its INetTransStats interface.
NetTransStats ReadStats(INetTransCOM* client);

// A client made through the library's creation path, with a recording logger
// and a server that answers connect requests.
// The socket library is held from before the derived fixtures' members are
// made, so that their sockets are valid on every system.
class ClientTest : public ::testing::Test {
 protected:
  SocketLibraryScope sockets_;

  static constexpr uint32_t kToken = 0x5EC12E7u;
  static constexpr int64_t kUid = 0x1122334455667788LL;
  static constexpr uint32_t kHost1 = 0xABCDu;

  void SetUp() override;
  void TearDown() override;

  // Connects to the server; true on success.
  bool Connect();
  INetTransCOM* client() const { return client_; }

  // Sends a data datagram with the given payload; returns Send's result.
  int32_t SendPayload(const Bytes& payload, uint32_t hdrWord = 0, uint8_t hdrByte = 0);

  // Takes the next datagram of `kind` the server received; fails on time-out.
  Datagram NextOfKind(uint8_t kind, uint32_t timeout_ms = 5000);
  // True when no datagram of `kind` arrives within `ms`.
  bool NoneOfKind(uint8_t kind, uint32_t ms);
  // Sets one of the client's options through INetTransOptions; SetOption's
  // result.
  int32_t SetOption(uint32_t option, uint32_t value);
  // Waits until `counter` of the client's statistics reaches `value`.
  bool WaitForStat(uint64_t NetTransStats::*counter, uint64_t value, uint32_t timeout_ms = 5000);

  std::unique_ptr<RecordingLogger> logger_;
  std::unique_ptr<UdpTestServer> server_;
  std::unique_ptr<NotificationRecorder> recorder_;
  INetTransCOM* client_ = nullptr;
};

}  // namespace qvtest

#endif  // QVNT_TESTS_CLIENT_CLIENT_FIXTURE_H_
