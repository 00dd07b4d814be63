// The connect handshake against a scripted server on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "platform/udp_socket.h"
#include "tests/client/client_fixture.h"
#include "tests/support/wire.h"
#include "util/text.h"

namespace qvtest {
namespace {

// True while some socket holds the UDP port on any local address.
bool PortInUse(uint16_t port_be) {
  qvplatform::SocketHandle probe = qvplatform::OpenUdpSocket();
  qvplatform::Ipv4Endpoint any;
  any.port_be = port_be;
  const bool bound = qvplatform::Bind(probe, any);
  qvplatform::CloseSocket(probe);
  return !bound;
}

Bytes FirstBytes(Bytes bytes, size_t count) {
  bytes.resize(count);
  return bytes;
}

class HandshakeTest : public ClientTest {
 protected:
  std::wstring AddressText() const {
    const uint16_t port_be = server_->port_be();
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&port_be);
    std::wstring text;
    qvutil::FormatText(text, L"%d : %d -- 127.0.0.1 : %d", 16777343, p[0] | (p[1] << 8),
                       (p[0] << 8) | p[1]);
    return text;
  }

  // A responder that sends `count` copies of `junk` and then the proper
  // answer to the first connect request, and the proper answer alone to
  // later ones, all from the server's address.
  void AnswerAfterJunk(int count, Bytes junk) {
    auto first = std::make_shared<std::atomic<bool>>(true);
    server_->SetResponder([first, count, junk](const Datagram& request) -> std::vector<Bytes> {
      if (request.kind() != 234) return {};
      std::vector<Bytes> answers;
      if (first->exchange(false)) answers.assign(static_cast<size_t>(count), junk);
      answers.push_back(UdpTestServer::AnswerConnect(request).front());
      return answers;
    });
  }
};

TEST_F(HandshakeTest, AnsweredAtOnceSendsOneSignedRequest) {
  ASSERT_EQ(0, client()->Connect(server_->address_be(), server_->port_be()));
  const Datagram request = NextOfKind(234);
  EXPECT_EQ(request.bytes.size(), 18u);
  EXPECT_EQ(request.bytes[1], 0);
  EXPECT_EQ(UidOf(request.bytes), kUid);
  EXPECT_TRUE(SignatureValid(request.bytes, kToken));
  EXPECT_TRUE(NoneOfKind(234, 500));
  EXPECT_EQ(1u, logger_->Count(L"Retry 0 times connected to datagram server " + AddressText()));
  qvutil::logimpl::LogEvent event;
  ASSERT_TRUE(
      logger_->Find(L"Retry 0 times connected to datagram server " + AddressText(), &event));
  EXPECT_EQ(event.m_strSubCategory, L"CConnection");
  EXPECT_EQ(event.m_strSummary, L"UdpConnect");
  EXPECT_EQ(event.m_nLevel, 1);
  EXPECT_EQ(event.m_nCategory, 2);
}

// What the server's address sends before the proper answer is logged and
// counted, and the attempt goes on: the answer that follows is taken.
TEST_F(HandshakeTest, RejectedResponsesAreCountedAndTheAttemptGoesOn) {
  struct Case {
    const char* name;
    Bytes first;
    std::wstring logged;
  } cases[] = {
      {"other uid", MakeConnectResponse(kUid + 1),
       L"HandleUdpResp error uid[1234605616436508553] != m_uid[1234605616436508552]"},
      {"other kind", MakeData(0, kUid, 0, 0, {1}),
       L"HandleUdpResp error magic[237] != VOICE_MAGIC_RESPONSE"},
      {"too short", Bytes(9, 235), L"I/O error while reading socket[numBytes:9]"},
      // Shorter than 18 bytes: the user id's missing bytes read as zero.
      {"10 bytes", FirstBytes(MakeConnectResponse(kUid), 10),
       L"HandleUdpResp error uid[0] != m_uid[1234605616436508552]"},
      {"17 bytes", FirstBytes(MakeConnectResponse(kUid), 17),
       L"HandleUdpResp error uid[9626517791733640] != m_uid[1234605616436508552]"},
  };
  uint64_t rejected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerAfterJunk(1, c.first);
    ASSERT_EQ(0, client()->Connect(server_->address_be(), server_->port_be()));
    EXPECT_EQ(1u, logger_->Count(c.logged));
    EXPECT_EQ(1u, logger_->Count(L"Retry 0 times connected to datagram server " + AddressText()));
    EXPECT_EQ(ReadStats(client()).wrongConnectResponses, ++rejected);
    // The junk made the client ask once more. Wait until the server has taken
    // both requests, so that the next case's responder never answers this
    // case's second one.
    NextOfKind(234);
    NextOfKind(234);
    client()->Disconnect();
    logger_.reset();
    logger_ = std::make_unique<RecordingLogger>();
  }
}

TEST_F(HandshakeTest, SilentServerGetsTwentyRequestsThenFailureWithSocketLeftOpen) {
  server_->SetResponder([](const Datagram&) { return std::vector<Bytes>{}; });
  EXPECT_EQ(-1, client()->Connect(server_->address_be(), server_->port_be()));
  const std::vector<Datagram> requests = server_->All();
  ASSERT_EQ(requests.size(), 20u);
  // Six waits of 50 ms lie between two requests. The server stamps each one
  // when its own thread gets to it, which a loaded machine may delay, so one
  // late stamp shortens one spacing and lengthens the next: the median and
  // the whole span hold where single spacings do not. Ticks may be as coarse
  // as 16 ms.
  std::vector<uint32_t> spacings;
  for (size_t i = 1; i < requests.size(); ++i) {
    spacings.push_back(requests[i].tick - requests[i - 1].tick);
  }
  std::sort(spacings.begin(), spacings.end());
  EXPECT_GE(spacings[spacings.size() / 2], 250u);
  EXPECT_GE(requests.back().tick - requests.front().tick, 19u * 250u);
  EXPECT_EQ(1u, logger_->Count(L"Retry 20 times UdpConnect failed " + AddressText()));

  const uint16_t old_port = requests.back().from.port_be;
  EXPECT_TRUE(PortInUse(old_port));

  // The next Connect replaces the socket; release closes the new one.
  server_->SetResponder(&UdpTestServer::AnswerConnect);
  server_->Clear();
  ASSERT_EQ(0, client()->Connect(server_->address_be(), server_->port_be()));
  const uint16_t new_port = NextOfKind(234).from.port_be;
  if (new_port != old_port) {
    EXPECT_FALSE(PortInUse(old_port));
  }
  client()->Release();
  client_ = nullptr;
  EXPECT_FALSE(PortInUse(new_port));
}

// 25 forged answers with another user id from the server's address, before
// its real answer to the first request, once used up all 20 attempts within
// milliseconds. Now they cost nothing but their count.
TEST_F(HandshakeTest, ForgedWrongUidAnswersCannotMakeConnectFail) {
  AnswerAfterJunk(25, MakeConnectResponse(kUid ^ 0x7F));
  ASSERT_EQ(0, client()->Connect(server_->address_be(), server_->port_be()));
  EXPECT_EQ(ReadStats(client()).wrongConnectResponses, 25u);
  // Taken in the first attempt, which asked once more after the first
  // forged answer (a second attempt only if this machine stalled the client
  // for its whole 300 ms).
  EXPECT_LE(server_->All().size(), 4u);
}

TEST_F(HandshakeTest, FailedConnectSocketIsClosedOnRelease) {
  // Wrong answers do not end an attempt: the handshake ends after its 20
  // attempts of 300 ms, as with a silent server.
  server_->SetResponder([](const Datagram& request) {
    return std::vector<Bytes>(3, MakeConnectResponse(UidOf(request.bytes) - 1));
  });
  EXPECT_EQ(-1, client()->Connect(server_->address_be(), server_->port_be()));
  // Each attempt asked once more after its first wrong answer, and each
  // request got three wrong answers (a stalled machine may see the last
  // ones after an attempt's end).
  const std::vector<Datagram> requests = server_->All();
  EXPECT_GE(requests.size(), 20u);
  EXPECT_LE(requests.size(), 40u);
  EXPECT_LE(ReadStats(client()).wrongConnectResponses, 3u * requests.size());
  EXPECT_GE(ReadStats(client()).wrongConnectResponses, 60u);
  const uint16_t port = server_->All().back().from.port_be;
  EXPECT_TRUE(PortInUse(port));
  client()->Release();
  client_ = nullptr;
  EXPECT_FALSE(PortInUse(port));
}

}  // namespace
}  // namespace qvtest
