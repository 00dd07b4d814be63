// QVNT_OPTION_VERIFY_SERVER: with the check on, what comes from the server's
// address and port counts only when it is signed with the host's token, so a
// sender who can forge that address but lacks the token steers nothing:
// neither the handshake, nor the numbering, nor the client's resends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/client/client_fixture.h"
#include "tests/support/wire.h"

namespace qvtest {
namespace {

constexpr uint32_t kWait = 5000;
constexpr uint32_t kForgerToken = 0xBADC0DEu;
constexpr uint8_t kReal = 0x11;
constexpr uint8_t kForged = 0xEE;

class ServerSignatureTest : public ClientTest {
 protected:
  void SetVerify(uint32_t value) {
    const QVNetTransIID iid = QVNT_IID_INETTRANSOPTIONS_INIT;
    INetTransOptions* options = nullptr;
    ASSERT_EQ(QVNT_S_OK, client()->QueryInterface(&iid, reinterpret_cast<void**>(&options)));
    ASSERT_EQ(0, options->SetOption(QVNT_OPTION_VERIFY_SERVER, value));
    uint32_t read = 99;
    EXPECT_EQ(0, options->GetOption(QVNT_OPTION_VERIFY_SERVER, &read));
    EXPECT_EQ(read, value);
    options->Release();
  }

  // Data as the server sends it to this user (the host's token) and as a
  // forger sends it (another token).
  static Bytes Real(uint32_t number, uint32_t frame) {
    return Resigned(MakeData(number, 1, frame, 0, {kReal}), kToken);
  }
  static Bytes Forged(uint32_t number) {
    return Resigned(MakeData(number, 1, 0, 0, {kForged}), kForgerToken);
  }
};

// A server that is not there, but a forger who answers the first connect
// request: with the check on, Connect goes on asking until a response
// signed with the host's token comes; with it off the forgery connects.
TEST_F(ServerSignatureTest, AForgedConnectResponseDoesNotConnect) {
  for (const uint32_t verify : {1u, 0u}) {
    SCOPED_TRACE(verify);
    SetVerify(verify);
    std::atomic<int> requests{0};
    server_->SetResponder([&](const Datagram& d) -> std::vector<Bytes> {
      if (d.kind() != 234) return {};
      // The first request gets only forgeries (another token, or none at
      // all); the third gets the real answer.
      const int n = ++requests;
      if (n == 1) {
        return {Resigned(MakeConnectResponse(kUid), kForgerToken), MakeConnectResponse(kUid)};
      }
      if (n == 3) return {Resigned(MakeConnectResponse(kUid), kToken)};
      return {};
    });
    const NetTransStats before = ReadStats(client());
    ASSERT_EQ(0, client()->Connect(server_->address_be(), server_->port_be()));
    const NetTransStats after = ReadStats(client());
    if (verify != 0) {
      EXPECT_EQ(requests.load(), 3);
      EXPECT_EQ(after.droppedBadSignature - before.droppedBadSignature, 2u);
      // Forgeries are not wrong responses: they make the client ask nothing.
      EXPECT_EQ(after.wrongConnectResponses, before.wrongConnectResponses);
    } else {
      EXPECT_EQ(requests.load(), 1);
      EXPECT_EQ(after.droppedBadSignature, before.droppedBadSignature);
    }
    client()->Disconnect();
    server_->Clear();
  }
}

// Forged data right after a real frame (the pattern that, unchecked, makes
// the real stream "late") costs nothing with the check on: no frame lost,
// no request sent, no forged payload handed over.
TEST_F(ServerSignatureTest, ForgedDataStreamsAndRequestsAreDroppedAndCounted) {
  SetVerify(1);
  server_->SetResponder([](const Datagram& d) -> std::vector<Bytes> {
    if (d.kind() != 234) return {};
    return {Resigned(MakeConnectResponse(UidOf(d.bytes)), kToken)};
  });
  ASSERT_TRUE(Connect());
  SendPayload({1, 2, 3});
  NextOfKind(237);
  constexpr uint32_t kFrames = 40;
  constexpr uint32_t kFirst = 1000;
  uint64_t forged = 0;
  for (uint32_t i = 0; i < kFrames; ++i) {
    server_->SendToClient(Real(kFirst + i, i));
    if (i % 8 == 0) {
      // Far and near ahead, far behind, and a resend request for the one
      // datagram the client holds.
      for (const int64_t offset : {17, 33, 32, 500000, -1000}) {
        server_->SendToClient(Forged(static_cast<uint32_t>(kFirst + i + offset)));
        ++forged;
      }
      server_->SendToClient(Resigned(MakeResendRequest(0), kForgerToken));
      server_->SendToClient(MakeResendRequest(0));  // unsigned (token 0)
      forged += 2;
    }
  }
  ASSERT_TRUE(WaitForStat(&NetTransStats::droppedBadSignature, forged, kWait));
  ASSERT_TRUE(recorder_->WaitForCount(kFrames, kWait));
  std::vector<uint32_t> frames;
  for (const Notification& n : recorder_->All()) {
    EXPECT_EQ(n.code, VOICE_NOTIFY_DATA);
    EXPECT_EQ(n.payload, Bytes{kReal});
    frames.push_back(n.packet.hdrWord);
  }
  std::vector<uint32_t> expected;
  for (uint32_t i = 0; i < kFrames; ++i) expected.push_back(i);
  EXPECT_EQ(frames, expected);
  const NetTransStats stats = ReadStats(client());
  EXPECT_EQ(stats.droppedBadSignature, forged);
  EXPECT_EQ(stats.resendRequestsSent, 0u);
  EXPECT_EQ(stats.resendRequestsReceived, 0u);
  EXPECT_EQ(stats.renumberings, 0u);
  EXPECT_TRUE(NoneOfKind(238, 200));
  // The one resend that went out is the real server's own request's answer.
  server_->SendToClient(Resigned(MakeResendRequest(0), kToken));
  ASSERT_TRUE(WaitForStat(&NetTransStats::resendRequestsServed, 1));
}

}  // namespace
}  // namespace qvtest
