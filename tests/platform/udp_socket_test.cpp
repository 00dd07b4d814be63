#include "platform/udp_socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace qvplatform {
namespace {

constexpr uint32_t kGenerousMs = 5000;

class SocketLibrary : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(InitSocketLibrary()); }
  void TearDown() override { ShutdownSocketLibrary(); }
};
::testing::Environment* const socket_library =
    ::testing::AddGlobalTestEnvironment(new SocketLibrary);

// Closes the socket when the test ends, however it ends.
class Socket {
 public:
  Socket() : handle_(OpenUdpSocket()) {}
  ~Socket() { CloseSocket(handle_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  SocketHandle get() const { return handle_; }

 private:
  SocketHandle handle_;
};

Ipv4Endpoint Loopback(uint16_t port_be = 0) {
  Ipv4Endpoint endpoint;
  endpoint.address_be = LoopbackAddress();
  endpoint.port_be = port_be;
  return endpoint;
}

// Binds `socket` to a free port on 127.0.0.1 and returns where it listens.
Ipv4Endpoint BindLoopback(const Socket& socket) {
  Ipv4Endpoint local;
  EXPECT_TRUE(Bind(socket.get(), Loopback())) << LastSocketError();
  EXPECT_TRUE(GetLocalEndpoint(socket.get(), &local)) << LastSocketError();
  return local;
}

int Send(const Socket& from, const Ipv4Endpoint& to, const std::string& text) {
  return SendTo(from.get(), to, reinterpret_cast<const uint8_t*>(text.data()),
                static_cast<uint32_t>(text.size()));
}

// Waits for the next datagram and receives it into a buffer of `capacity`.
ReceiveResult WaitAndReceive(const Socket& socket, std::vector<uint8_t>* buffer) {
  bool readable = false;
  EXPECT_EQ(WaitReadable(socket.get(), kGenerousMs, &readable), 1);
  EXPECT_TRUE(readable);
  return ReceiveFrom(socket.get(), buffer->data(), static_cast<uint32_t>(buffer->size()));
}

std::string Text(const std::vector<uint8_t>& buffer, const ReceiveResult& result) {
  return std::string(reinterpret_cast<const char*>(buffer.data()),
                     static_cast<size_t>(result.length));
}

TEST(UdpSocket, BindsToAFreeLoopbackPort) {
  Socket socket;
  ASSERT_NE(socket.get(), kInvalidSocket);
  const Ipv4Endpoint local = BindLoopback(socket);
  EXPECT_EQ(local.address_be, LoopbackAddress());
  EXPECT_NE(local.port_be, 0);
  EXPECT_EQ(DottedAddress(LoopbackAddress()), "127.0.0.1");
}

TEST(UdpSocket, TakesItsOptions) {
  Socket socket;
  ASSERT_NE(socket.get(), kInvalidSocket);
  EXPECT_TRUE(DisableConnectionResetReports(socket.get()));
  EXPECT_TRUE(SetReceiveBufferSize(socket.get(), 256 * 1024));
  EXPECT_TRUE(SetSendBufferSize(socket.get(), 256 * 1024));
  EXPECT_TRUE(SetAbortiveClose(socket.get()));
  EXPECT_TRUE(SetReuseAddress(socket.get(), true));
  EXPECT_TRUE(SetReuseAddress(socket.get(), false));
}

TEST(UdpSocket, DatagramTravelsBothWays) {
  Socket server;
  Socket client;
  const Ipv4Endpoint server_at = BindLoopback(server);
  ASSERT_EQ(Send(client, server_at, "hello"), 5);

  std::vector<uint8_t> buffer(64);
  const ReceiveResult request = WaitAndReceive(server, &buffer);
  ASSERT_EQ(request.status, ReceiveStatus::kOk);
  EXPECT_EQ(Text(buffer, request), "hello");
  EXPECT_EQ(request.from.address_be, LoopbackAddress());
  Ipv4Endpoint client_at;
  ASSERT_TRUE(GetLocalEndpoint(client.get(), &client_at));
  EXPECT_EQ(request.from.port_be, client_at.port_be);

  ASSERT_EQ(Send(server, request.from, "world!"), 6);
  const ReceiveResult reply = WaitAndReceive(client, &buffer);
  ASSERT_EQ(reply.status, ReceiveStatus::kOk);
  EXPECT_EQ(Text(buffer, reply), "world!");
  EXPECT_EQ(reply.from.port_be, server_at.port_be);
}

TEST(UdpSocket, WaitReadableTimesOut) {
  Socket socket;
  BindLoopback(socket);
  for (const SocketHandle handle : {socket.get(), kInvalidSocket}) {
    SCOPED_TRACE(handle == kInvalidSocket ? "empty set" : "idle socket");
    bool readable = true;
    const uint32_t start = TickCount();
    EXPECT_EQ(WaitReadable(handle, 120, &readable), 0);
    EXPECT_FALSE(readable);
    EXPECT_GE(static_cast<uint32_t>(TickCount() - start), 100u);
  }
}

TEST(UdpSocket, OverlongDatagramIsDroppedAndTheNextArrives) {
  Socket server;
  Socket client;
  const Ipv4Endpoint server_at = BindLoopback(server);
  ASSERT_EQ(Send(client, server_at, std::string(100, 'x')), 100);
  ASSERT_EQ(Send(client, server_at, "short"), 5);

  std::vector<uint8_t> buffer(50);
  const ReceiveResult too_long = WaitAndReceive(server, &buffer);
  EXPECT_EQ(too_long.status, ReceiveStatus::kTooLong);
  EXPECT_EQ(too_long.length, -1);
  const ReceiveResult next = WaitAndReceive(server, &buffer);
  ASSERT_EQ(next.status, ReceiveStatus::kOk);
  EXPECT_EQ(Text(buffer, next), "short");
}

TEST(UdpSocket, PortUnreachableDoesNotBreakLaterReceives) {
  // A port that was free a moment ago, so nothing listens there.
  Ipv4Endpoint closed_port;
  {
    Socket probe;
    closed_port = BindLoopback(probe);
  }
  Socket sender;
  ASSERT_TRUE(DisableConnectionResetReports(sender.get()));
  ASSERT_EQ(Send(sender, closed_port, "anyone?"), 7);
  // Give the ICMP port-unreachable reply time to come back.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Ipv4Endpoint sender_at;
  ASSERT_TRUE(GetLocalEndpoint(sender.get(), &sender_at));

  Socket peer;
  ASSERT_EQ(Send(peer, Loopback(sender_at.port_be), "still here"), 10);
  std::vector<uint8_t> buffer(64);
  const ReceiveResult result = WaitAndReceive(sender, &buffer);
  ASSERT_EQ(result.status, ReceiveStatus::kOk) << LastSocketError();
  EXPECT_EQ(Text(buffer, result), "still here");
}

}  // namespace
}  // namespace qvplatform
