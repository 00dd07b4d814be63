/*
 * Checks the UDP socket layer over loopback: binding, options, and single and batched sends.
 * Receiving covers datagrams too long for the buffer and port-unreachable reports. Connected
 * sockets, waits on one or two sockets, error texts and non-inheritance are also covered. A global
 * test environment starts the socket library once for the whole program. Socket owns one handle
 * and closes it when the test ends. BindLoopback, Send, WaitAndReceive and Text turn the
 * address-and-buffer calls into one-line steps. Batch keeps the parallel buffer, pointer and
 * result arrays that ReceiveQueued fills.
 */
#include "platform/udp_socket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"

#ifdef _WIN32
#include "platform/win32/windows_include.h"
#else
#include <fcntl.h>
#include <sys/socket.h>
#endif

namespace qvplatform {
namespace {

// Long enough that loopback delivery always arrives in time, so only a lost datagram fails a wait.
constexpr uint32_t kGenerousMs = 5000;

// Registered before main runs. SetUp initialises the socket library before the first test, and
// TearDown shuts it down after the last.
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
  // Opens the UDP socket at construction. Copying is deleted so each handle is closed exactly
  // once.
  Socket() : handle_(OpenUdpSocket()) {}
  ~Socket() { CloseSocket(handle_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  SocketHandle get() const { return handle_; }

 private:
  SocketHandle handle_;
};

// A port of 0 lets the system choose a free port when the endpoint is bound.
Ipv4Endpoint Loopback(uint16_t port_be = 0) {
  Ipv4Endpoint endpoint;
  endpoint.address_be = LoopbackAddress();
  endpoint.port_be = port_be;
  return endpoint;
}

// Binds `socket` to a free port on 127.0.0.1 and returns where it listens.
Ipv4Endpoint BindLoopback(const Socket& socket) {
  Ipv4Endpoint local;
  // EXPECT rather than ASSERT because the function returns a value. A failure still logs the
  // socket error code.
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

// Used only on kOk results, whose length is the number of bytes received.
std::string Text(const std::vector<uint8_t>& buffer, const ReceiveResult& result) {
  return std::string(reinterpret_cast<const char*>(buffer.data()),
                     static_cast<size_t>(result.length));
}

TEST(UdpSocket, BindsToAFreeLoopbackPort) {
  Socket socket;
  ASSERT_NE(socket.get(), kInvalidSocket);
  const Ipv4Endpoint local = BindLoopback(socket);
  EXPECT_EQ(local.address_be, LoopbackAddress());
  // A nonzero port shows that the system assigned one for the port-0 request.
  EXPECT_NE(local.port_be, 0);
  EXPECT_EQ(DottedAddress(LoopbackAddress()), "127.0.0.1");
}

// A port taken twice: the system's own words for the error, without a line
// end; where the system has none (Wine knows no texts for socket errors),
// "error N" with the code.
TEST(UdpSocket, ErrorTextIsTheSystemsOwn) {
  Socket first;
  const Ipv4Endpoint taken = BindLoopback(first);
  Socket second;
  // The endpoint already bound by the first socket cannot be bound again, which produces a real
  // socket error to describe.
  ASSERT_FALSE(Bind(second.get(), taken));
  const int error = LastSocketError();
  const std::wstring text = SocketErrorText(error);
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find_first_of(L"\r\n"), std::wstring::npos);
  // When the text is the fallback form, it must be exactly "error " followed by the same code.
  if (text.rfind(L"error ", 0) == 0) {
    EXPECT_EQ(text, L"error " + std::to_wstring(error));
  }
#ifndef _WIN32
  // On POSIX the fallback is never expected, since strerror describes every socket error.
  EXPECT_NE(text.rfind(L"error ", 0), 0u) << "strerror has words for every socket error";
#endif
}

TEST(UdpSocket, TakesItsOptions) {
  Socket socket;
  ASSERT_NE(socket.get(), kInvalidSocket);
  EXPECT_TRUE(DisableConnectionResetReports(socket.get()));
  EXPECT_TRUE(SetReceiveBufferSize(socket.get(), 256 * 1024));
  EXPECT_TRUE(SetSendBufferSize(socket.get(), 256 * 1024));
  EXPECT_TRUE(SetAbortiveClose(socket.get()));
  EXPECT_TRUE(SetReuseAddress(socket.get(), true));
  // The option must be accepted when set and again when cleared.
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

  // The reply goes to the address the request came from, which must be the client's own bound
  // port.
  ASSERT_EQ(Send(server, request.from, "world!"), 6);
  const ReceiveResult reply = WaitAndReceive(client, &buffer);
  ASSERT_EQ(reply.status, ReceiveStatus::kOk);
  EXPECT_EQ(Text(buffer, reply), "world!");
  EXPECT_EQ(reply.from.port_be, server_at.port_be);
}

TEST(UdpSocket, WaitReadableTimesOut) {
  Socket socket;
  BindLoopback(socket);
  // The invalid handle means an empty set of sockets to watch. Even then the call waits out the
  // full 120 ms, allowing 20 ms for the coarse tick clock.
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
  // Both datagrams are queued before anything is received, so the short one waits behind the long
  // one.
  ASSERT_EQ(Send(client, server_at, std::string(100, 'x')), 100);
  ASSERT_EQ(Send(client, server_at, "short"), 5);

  std::vector<uint8_t> buffer(50);
  const ReceiveResult too_long = WaitAndReceive(server, &buffer);
  // The 100-byte datagram does not fit the 50-byte buffer. It is reported as kTooLong with length
  // -1 and removed from the queue, so the next receive returns "short".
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
    // The probe socket closes at the end of the block, which frees the port it was given.
    closed_port = BindLoopback(probe);
  }
  Socket sender;
  // Reports are disabled before the send, so the port-unreachable reply cannot surface as an error
  // on the receive below.
  ASSERT_TRUE(DisableConnectionResetReports(sender.get()));
  ASSERT_EQ(Send(sender, closed_port, "anyone?"), 7);
  // Give the ICMP port-unreachable reply time to come back.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Ipv4Endpoint sender_at;
  ASSERT_TRUE(GetLocalEndpoint(sender.get(), &sender_at));

  Socket peer;
  // A third socket sends to the sender's port to prove it still receives normally.
  ASSERT_EQ(Send(peer, Loopback(sender_at.port_be), "still here"), 10);
  std::vector<uint8_t> buffer(64);
  const ReceiveResult result = WaitAndReceive(sender, &buffer);
  ASSERT_EQ(result.status, ReceiveStatus::kOk) << LastSocketError();
  EXPECT_EQ(Text(buffer, result), "still here");
}

// Receive buffers for a batch and the pointers ReceiveQueued takes.
struct Batch {
  // Every buffer has the same capacity, and Receive passes the first buffer's size for all of
  // them. The pointers are taken once storage is fully built and never resized, so they stay
  // valid.
  explicit Batch(int count, uint32_t capacity)
      : storage(static_cast<size_t>(count), std::vector<uint8_t>(capacity)),
        results(static_cast<size_t>(count)) {
    for (auto& buffer : storage) pointers.push_back(buffer.data());
  }
  int Receive(const Socket& socket, int count) {
    return ReceiveQueued(socket.get(), pointers.data(), static_cast<uint32_t>(storage[0].size()),
                         results.data(), count);
  }
  // The qualified name reaches the free Text function, which the member of the same name would
  // otherwise hide.
  std::string Text(int i) const { return qvplatform::Text(storage[i], results[i]); }

  std::vector<std::vector<uint8_t>> storage;
  std::vector<uint8_t*> pointers;
  std::vector<ReceiveResult> results;
};

// Waits until the socket is readable, then a little longer, so that every
// datagram sent before has been queued wherever delivery is not immediate.
void WaitUntilQueued(const Socket& socket) {
  bool readable = false;
  ASSERT_EQ(WaitReadable(socket.get(), kGenerousMs, &readable), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

TEST(UdpSocketBatch, SendBatchSendsEachDatagramInOrder) {
  Socket receiver;
  Socket sender;
  const Ipv4Endpoint receiver_at = BindLoopback(receiver);
  // More than one system call's worth, of different lengths.
  std::vector<std::string> texts;
  // Texts such as "0", "1.", "2.." through "6......", then "7" again, so lengths vary and each
  // text is unique.
  for (int i = 0; i < 100; ++i) texts.push_back(std::to_string(i) + std::string(i % 7, '.'));
  std::vector<OutgoingDatagram> batch(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    batch[i].data = reinterpret_cast<const uint8_t*>(texts[i].data());
    batch[i].length = static_cast<uint32_t>(texts[i].size());
  }
  // SendBatch returns how many datagrams went out, all 100 here.
  ASSERT_EQ(SendBatch(sender.get(), receiver_at, batch.data(), static_cast<int>(batch.size())),
            100);
  Ipv4Endpoint sender_at;
  ASSERT_TRUE(GetLocalEndpoint(sender.get(), &sender_at));
  std::vector<uint8_t> buffer(64);
  for (const std::string& text : texts) {
    const ReceiveResult got = WaitAndReceive(receiver, &buffer);
    ASSERT_EQ(got.status, ReceiveStatus::kOk);
    EXPECT_EQ(Text(buffer, got), text);
    EXPECT_EQ(got.from.port_be, sender_at.port_be);
  }
}

TEST(UdpSocketBatch, ReceiveQueuedTakesWhatIsQueuedInOrderAndNoMore) {
  Socket receiver;
  Socket sender;
  const Ipv4Endpoint receiver_at = BindLoopback(receiver);
  Ipv4Endpoint sender_at;
  for (const char* text : {"one", "two", "three"})
    ASSERT_EQ(Send(sender, receiver_at, text), static_cast<int>(strlen(text)));
  ASSERT_TRUE(GetLocalEndpoint(sender.get(), &sender_at));
  WaitUntilQueued(receiver);

  Batch batch(8, 64);
  // Eight slots but only three datagrams queued: the call returns 3 without waiting for more.
  ASSERT_EQ(batch.Receive(receiver, 8), 3);
  EXPECT_EQ(batch.Text(0), "one");
  EXPECT_EQ(batch.Text(1), "two");
  EXPECT_EQ(batch.Text(2), "three");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(batch.results[i].from.address_be, LoopbackAddress());
    EXPECT_EQ(batch.results[i].from.port_be, sender_at.port_be);
  }
  bool readable = true;
  // A 50 ms wait that times out shows that the batch left nothing behind.
  EXPECT_EQ(WaitReadable(receiver.get(), 50, &readable), 0) << "nothing left behind";
}

TEST(UdpSocketBatch, ReceiveQueuedStopsAtCountAndTheNextCallGoesOn) {
  Socket receiver;
  Socket sender;
  const Ipv4Endpoint receiver_at = BindLoopback(receiver);
  for (const char* text : {"a", "b", "c", "d", "e"}) ASSERT_EQ(Send(sender, receiver_at, text), 1);
  WaitUntilQueued(receiver);

  Batch batch(5, 16);
  // A count of 2 takes "a" and "b" and leaves the rest queued. The next call reuses slots 0 to 2
  // for "c", "d" and "e".
  ASSERT_EQ(batch.Receive(receiver, 2), 2);
  EXPECT_EQ(batch.Text(0) + batch.Text(1), "ab");
  ASSERT_EQ(batch.Receive(receiver, 5), 3);
  EXPECT_EQ(batch.Text(0) + batch.Text(1) + batch.Text(2), "cde");
}

TEST(UdpSocketBatch, OverlongDatagramInABatchIsReportedInItsPlace) {
  Socket receiver;
  Socket sender;
  const Ipv4Endpoint receiver_at = BindLoopback(receiver);
  ASSERT_EQ(Send(sender, receiver_at, "before"), 6);
  ASSERT_EQ(Send(sender, receiver_at, std::string(100, 'x')), 100);
  ASSERT_EQ(Send(sender, receiver_at, "after"), 5);
  WaitUntilQueued(receiver);

  // batch collects results in arrival order. Each call's fresh part is copied into the next free
  // slots, so the order holds wherever a call ends early.
  Batch batch(4, 50);
  int got = 0;
  // Wherever a platform ends a batch at the overlong datagram, the next call
  // goes on after it.
  while (got < 3) {
    bool readable = false;
    ASSERT_EQ(WaitReadable(receiver.get(), kGenerousMs, &readable), 1);
    Batch part(4, 50);
    const int n = part.Receive(receiver, 4);
    ASSERT_GT(n, 0);
    for (int i = 0; i < n; ++i) {
      batch.results[got] = part.results[i];
      batch.storage[got] = part.storage[i];
      ++got;
    }
  }
  EXPECT_EQ(got, 3);
  ASSERT_EQ(batch.results[0].status, ReceiveStatus::kOk);
  EXPECT_EQ(batch.Text(0), "before");
  // The 100-byte datagram keeps its position between the other two, marked kTooLong with length
  // -1.
  EXPECT_EQ(batch.results[1].status, ReceiveStatus::kTooLong);
  EXPECT_EQ(batch.results[1].length, -1);
  ASSERT_EQ(batch.results[2].status, ReceiveStatus::kOk);
  EXPECT_EQ(batch.Text(2), "after");
}

TEST(UdpSocket, IsNeverInheritedByStartedPrograms) {
  Socket socket;
  ASSERT_NE(socket.get(), kInvalidSocket);
#ifdef _WIN32
  DWORD flags = 0;
  ASSERT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(socket.get()), &flags));
  // The inherit flag must be clear on the socket handle.
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
#else
  // The descriptor must carry close-on-exec.
  EXPECT_NE(fcntl(static_cast<int>(socket.get()), F_GETFD) & FD_CLOEXEC, 0);
#endif
}

// A connected socket sends without an address, and hears its peer only.
TEST(UdpConnected, SendsToItsPeerAndHearsNobodyElse) {
  Socket peer;
  Socket connected;
  Socket stranger;
  const Ipv4Endpoint peer_at = BindLoopback(peer);
  // Connecting binds the socket to a local port and fixes its peer.
  ASSERT_TRUE(ConnectTo(connected.get(), peer_at)) << LastSocketError();
  Ipv4Endpoint connected_at;
  ASSERT_TRUE(GetLocalEndpoint(connected.get(), &connected_at));
  EXPECT_NE(connected_at.port_be, 0);  // bound by the connect

  const std::string hello = "hello";
  ASSERT_EQ(SendConnected(connected.get(), reinterpret_cast<const uint8_t*>(hello.data()), 5), 5);
  std::vector<uint8_t> buffer(64);
  ReceiveResult result = WaitAndReceive(peer, &buffer);
  ASSERT_EQ(result.status, ReceiveStatus::kOk);
  EXPECT_EQ(Text(buffer, result), "hello");
  EXPECT_EQ(result.from.port_be, connected_at.port_be);

  // The stranger's datagram is sent first, yet only "peer" arrives. The 200 ms timeout after it
  // shows the stranger's datagram is never delivered.
  ASSERT_EQ(Send(stranger, connected_at, "stranger"), 8);
  ASSERT_EQ(Send(peer, connected_at, "peer"), 4);
  result = WaitAndReceive(connected, &buffer);
  ASSERT_EQ(result.status, ReceiveStatus::kOk);
  EXPECT_EQ(Text(buffer, result), "peer");
  bool readable = true;
  EXPECT_EQ(WaitReadable(connected.get(), 200, &readable), 0);
}

// The datagrams of a batch arrive whole, in order, however they went out: one
// call with segmentation offload where the platform has it and all but the
// last are as long as the first and the last no longer, one send each
// otherwise.
TEST(UdpConnected, BatchSendsEachDatagramWholeAndInOrder) {
  // Each case gives the datagram lengths and whether offload is asked for. {1028, 24} fits the
  // rule: the first is full length and the last is shorter. {24, 1028} and {300, 300, 400} break
  // it because the last is longer, and {183, 100, 183} breaks it because a middle one is shorter.
  // Every case must still arrive whole and in order.
  struct Case {
    std::vector<uint32_t> lengths;
    bool segment;
  } cases[] = {
      {{1028, 1028}, true},     {{1028, 24}, true},      {{183, 183}, true},
      {{24, 1028}, true},       {{1028, 24}, false},     {{183, 183, 183}, true},
      {{183, 183, 100}, true},  {{183, 100, 183}, true}, {{300, 300, 400}, true},
      {{183, 183, 183}, false},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const uint32_t length : c.lengths) name += std::to_string(length) + " ";
    SCOPED_TRACE(name + (c.segment ? "segmented" : ""));
    Socket receiver;
    Socket sender;
    const Ipv4Endpoint receiver_at = BindLoopback(receiver);
    ASSERT_TRUE(ConnectTo(sender.get(), receiver_at));
    std::vector<std::vector<uint8_t>> datagrams;
    std::vector<OutgoingDatagram> batch;
    for (size_t i = 0; i < c.lengths.size(); ++i) {
      // Each datagram is filled with its own byte value and ends with its index plus one. A
      // datagram that is merged, split or swapped with a neighbour then fails the comparison
      // below.
      datagrams.emplace_back(c.lengths[i], static_cast<uint8_t>(0xA1 + i));
      datagrams.back().back() = static_cast<uint8_t>(i + 1);
    }
    for (const std::vector<uint8_t>& d : datagrams) {
      batch.push_back(OutgoingDatagram{d.data(), static_cast<uint32_t>(d.size())});
    }
    const int count = static_cast<int>(batch.size());
    // Offload is asked for only when the case wants it and the socket offers it.
    bool segment = c.segment && SegmentationOffered(sender.get());
    const bool offered = segment;
    // segment is in and out: it asks for the offload and comes back saying whether it was used.
    ASSERT_EQ(SendConnectedBatch(sender.get(), batch.data(), count, &segment), count)
        << LastSocketError();
    // Loopback takes the offload wherever the kernel has it.
    EXPECT_EQ(segment, offered);
    std::vector<uint8_t> buffer(2048);
    for (const std::vector<uint8_t>& expected : datagrams) {
      const ReceiveResult result = WaitAndReceive(receiver, &buffer);
      ASSERT_EQ(result.status, ReceiveStatus::kOk);
      // Length is checked first, so the byte comparison below never reads past the received data.
      ASSERT_EQ(static_cast<size_t>(result.length), expected.size());
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
    }
  }
}

#ifdef __linux__
// A kernel that refuses the offload (here because the socket sends without
// checksums, which segmentation cannot do) still gets both datagrams out, one
// send each, and the flag says not to try again.
TEST(UdpConnected, RefusedSegmentationFallsBackToOneSendEach) {
  Socket receiver;
  Socket sender;
  const Ipv4Endpoint receiver_at = BindLoopback(receiver);
  ASSERT_TRUE(ConnectTo(sender.get(), receiver_at));
  if (!SegmentationOffered(sender.get())) GTEST_SKIP() << "no UDP segmentation offload here";
  const int no_checksum = 1;
  // Turning off checksums makes the kernel refuse segmentation offload on this socket.
  ASSERT_EQ(setsockopt(static_cast<int>(sender.get()), SOL_SOCKET, SO_NO_CHECK, &no_checksum,
                       sizeof(no_checksum)),
            0);
  const std::vector<uint8_t> first(300, 1), second(200, 2);
  OutgoingDatagram batch[2];
  batch[0].data = first.data();
  batch[0].length = 300;
  batch[1].data = second.data();
  batch[1].length = 200;
  bool segment = true;
  ASSERT_EQ(SendConnectedBatch(sender.get(), batch, 2, &segment), 2) << LastSocketError();
  // The refusal clears the flag, and the two datagrams still arrive with their own lengths of 300
  // and 200.
  EXPECT_FALSE(segment);
  std::vector<uint8_t> buffer(2048);
  for (const int32_t length : {300, 200}) {
    const ReceiveResult result = WaitAndReceive(receiver, &buffer);
    ASSERT_EQ(result.status, ReceiveStatus::kOk);
    EXPECT_EQ(result.length, length);
  }
}
#endif

// On a connected socket the system reports that nothing listens on the
// peer's port; the report is transient, and the socket goes on working.
TEST(UdpConnected, PortUnreachableIsReportedAsTransient) {
  Ipv4Endpoint closed_port;
  {
    Socket probe;
    // The probe socket closes at the end of the block, leaving nothing listening on that port.
    closed_port = BindLoopback(probe);
  }
  Socket connected;
  ASSERT_TRUE(ConnectTo(connected.get(), closed_port));
  const uint8_t byte = 1;
  ASSERT_EQ(SendConnected(connected.get(), &byte, 1), 1);
  bool readable = false;
  // Readable within two seconds means the system delivered the port-unreachable report. If it
  // never does, the test is skipped.
  if (WaitReadable(connected.get(), 2000, &readable) == 0) {
    GTEST_SKIP() << "this system reports no port-unreachable on a connected socket (Wine)";
  }
  std::vector<uint8_t> buffer(64);
  const ReceiveResult result =
      ReceiveFrom(connected.get(), buffer.data(), static_cast<uint32_t>(buffer.size()));
  // The report comes back as a receive error, and the code is read straight afterwards from
  // LastSocketError.
  ASSERT_EQ(result.status, ReceiveStatus::kError);
  const int error = LastSocketError();
  EXPECT_TRUE(IsPortUnreachableError(error)) << error;
  EXPECT_TRUE(IsTransientSocketError(error)) << error;
  // The system has words for it: no number of ours, no line end.
  const std::wstring text = SocketErrorText(error);
  EXPECT_FALSE(text.empty());
  // The text is the system's own wording, not the "error N" fallback.
  EXPECT_NE(text.rfind(L"error ", 0), 0u) << std::string(text.begin(), text.end());
  EXPECT_EQ(text.find_first_of(L"\r\n"), std::wstring::npos);
  // Reported once: the next send goes out.
  EXPECT_EQ(SendConnected(connected.get(), &byte, 1), 1);
}

TEST(UdpSocket, WaitsForEitherOfTwoSockets) {
  Socket a;
  Socket b;
  Socket sender;
  BindLoopback(a);
  const Ipv4Endpoint b_at = BindLoopback(b);
  bool a_readable = true;
  bool b_readable = true;
  // Neither socket has data, so a 50 ms wait returns 0.
  EXPECT_EQ(WaitReadable(a.get(), b.get(), 50, &a_readable, &b_readable), 0);
  ASSERT_EQ(Send(sender, b_at, "b"), 1);
  // Only b received a datagram. The call returns 1, with a's flag clear and b's set.
  ASSERT_EQ(WaitReadable(a.get(), b.get(), kGenerousMs, &a_readable, &b_readable), 1);
  EXPECT_FALSE(a_readable);
  EXPECT_TRUE(b_readable);
  // An invalid one is not watched.
  ASSERT_EQ(WaitReadable(kInvalidSocket, b.get(), kGenerousMs, &a_readable, &b_readable), 1);
  EXPECT_TRUE(b_readable);
}

}  // namespace
}  // namespace qvplatform
