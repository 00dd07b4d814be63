/*
 * Connects the library's C-style notification calls to per-test recorders and drives a client
 * against a scripted UDP server. A global registry maps each recorder's slot index to the
 * recorder, and SetUp passes that index as the client's host value, so the static Callback,
 * running on the client's thread, finds the right recorder through packet->hostValue0 and copies
 * the call into it. Tests call Connect before sending, then read what the server received through
 * NextOfKind or NoneOfKind. Statistics are read afresh through INetTransStats on every ReadStats
 * call.
 */
#include "tests/client/client_fixture.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "client/create_client.h"
#include "tests/support/wire.h"

namespace qvtest {
namespace {

// Slots are never reused or erased; a destroyed recorder leaves nullptr, so the indices of the
// other recorders stay valid.
std::mutex g_registry_mutex;
std::vector<NotificationRecorder*>& Registry() {
  static std::vector<NotificationRecorder*> registry;
  return registry;
}

}  // namespace

NotificationRecorder::NotificationRecorder() {
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  // The slot is the registry's size before the push: the first recorder gets 0, the second 1, and
  // so on.
  slot_ = static_cast<uint32_t>(Registry().size());
  Registry().push_back(this);
}

NotificationRecorder::~NotificationRecorder() {
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  Registry()[slot_] = nullptr;
}

int32_t QVNT_STDCALL NotificationRecorder::Callback(int32_t source, int32_t code,
                                                    NetTransPacket* packet, uint32_t number) {
  NotificationRecorder* recorder = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    // A null packet or an out-of-range host value is ignored, and the function returns 0 as for a
    // known recorder.
    if (packet != nullptr && packet->hostValue0 < Registry().size()) {
      recorder = Registry()[packet->hostValue0];
    }
  }
  if (recorder == nullptr) return 0;
  Notification n;
  n.source = source;
  n.code = code;
  n.number = number;
  // The packet is copied by value, the payload only for data notifications with a non-null
  // pointer, and the data pointer is cleared so no stored copy reads the client's buffer later.
  n.packet = *packet;
  if (code == VOICE_NOTIFY_DATA && packet->data != nullptr) {
    n.payload.assign(packet->data, packet->data + packet->dataLen);
  }
  n.packet.data = nullptr;
  recorder->Record(n);
  return 0;
}

void NotificationRecorder::Record(const Notification& notification) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    notifications_.push_back(notification);
  }
  // Waiters are woken after the lock is released, so they do not block at once on mutex_.
  recorded_.notify_all();
}

std::vector<Notification> NotificationRecorder::All() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return notifications_;
}

bool NotificationRecorder::WaitForCount(size_t count, uint32_t timeout_ms) const {
  return WaitUntil([count](const std::vector<Notification>& all) { return all.size() >= count; },
                   timeout_ms);
}

bool NotificationRecorder::WaitUntil(
    const std::function<bool(const std::vector<Notification>&)>& done, uint32_t timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is rechecked on each wake-up under the lock, and on time-out wait_for returns
  // its last result.
  return recorded_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                            [&] { return done(notifications_); });
}

std::vector<Notification> NotificationRecorder::WithCode(int32_t code) const {
  std::vector<Notification> out;
  // Filters a snapshot returned by All(), so the filtering runs without holding the lock.
  for (const Notification& n : All()) {
    if (n.code == code) out.push_back(n);
  }
  return out;
}

ForeignSocket::ForeignSocket() : socket_(qvplatform::OpenUdpSocket()) {
  // Port 0 lets the system choose a free loopback port, so this socket's address differs from the
  // server's.
  qvplatform::Bind(socket_, qvplatform::Ipv4Endpoint{qvplatform::LoopbackAddress(), 0});
}

ForeignSocket::~ForeignSocket() { qvplatform::CloseSocket(socket_); }

void ForeignSocket::SendTo(const qvplatform::Ipv4Endpoint& to, const Bytes& bytes) {
  qvplatform::SendTo(socket_, to, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

NetTransStats ReadStats(INetTransCOM* client) {
  NetTransStats stats;
  std::memset(&stats, 0, sizeof(stats));
  const QVNetTransIID iid = QVNT_IID_INETTRANSSTATS_INIT;
  void* raw = nullptr;
  EXPECT_EQ(QVNT_S_OK, client->QueryInterface(&iid, &raw));
  // When the query fails, the statistics come back all zero, size included.
  if (raw == nullptr) return stats;
  INetTransStats* view = static_cast<INetTransStats*>(raw);
  stats.size = sizeof(stats);
  EXPECT_EQ(0, view->GetStats(&stats));
  view->Release();
  return stats;
}

int32_t ClientTest::SetOption(uint32_t option, uint32_t value) {
  const QVNetTransIID iid = QVNT_IID_INETTRANSOPTIONS_INIT;
  INetTransOptions* options = nullptr;
  // Returns -2 when the options interface cannot be obtained.
  if (client_->QueryInterface(&iid, reinterpret_cast<void**>(&options)) != QVNT_S_OK) return -2;
  const int32_t result = options->SetOption(option, value);
  options->Release();
  return result;
}

bool ClientTest::WaitForStat(uint64_t NetTransStats::*counter, uint64_t value,
                             uint32_t timeout_ms) {
  // The statistics are read at least once; between reads it sleeps 2 ms, and it gives up only
  // after a read made past the deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (ReadStats(client_).*counter >= value) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void ClientTest::SetUp() {
  logger_ = std::make_unique<RecordingLogger>();
  server_ = std::make_unique<UdpTestServer>();
  recorder_ = std::make_unique<NotificationRecorder>();
  ASSERT_EQ(0, qvnet::CreateClient(&client_, &NotificationRecorder::Callback));
  const uint64_t uid = static_cast<uint64_t>(kUid);
  // The 64-bit uid is split into halves, low 0x55667788 and high 0x11223344; the recorder's slot
  // goes in as the first host value.
  client_->SetUserInfo(recorder_->host_value(), kHost1, static_cast<uint32_t>(uid),
                       static_cast<uint32_t>(uid >> 32), kToken);
}

void ClientTest::TearDown() {
  if (client_ != nullptr) {
    // The fixture holds the only reference, so Release must return 0; the client is released
    // before the server and logger are reset.
    EXPECT_EQ(0u, client_->Release());
  }
  client_ = nullptr;
  server_.reset();
  logger_.reset();
}

bool ClientTest::Connect() {
  // On failure it returns false without waiting. On success it consumes the connect request (kind
  // 234) within 1 s, so later NextOfKind calls start after it.
  if (client_->Connect(server_->address_be(), server_->port_be()) != 0) return false;
  Datagram request;
  // The handshake's request is not what the tests look at afterwards.
  EXPECT_TRUE(
      server_->NextMatching([](const Datagram& d) { return d.kind() == 234; }, &request, 1000));
  return true;
}

int32_t ClientTest::SendPayload(const Bytes& payload, uint32_t hdrWord, uint8_t hdrByte) {
  NetTransPacket packet;
  std::memset(&packet, 0, sizeof(packet));
  packet.uid = kUid;
  packet.hdrWord = hdrWord;
  packet.hdrByte = hdrByte;
  packet.data = const_cast<uint8_t*>(payload.data());
  packet.dataLen = static_cast<uint32_t>(payload.size());
  return client_->Send(&packet);
}

Datagram ClientTest::NextOfKind(uint8_t kind, uint32_t timeout_ms) {
  Datagram d;
  // On time-out the expectation fails and a default Datagram is returned, so the test goes on.
  EXPECT_TRUE(
      server_->NextMatching([kind](const Datagram& x) { return x.kind() == kind; }, &d, timeout_ms))
      << "no datagram of kind " << int(kind);
  return d;
}

bool ClientTest::NoneOfKind(uint8_t kind, uint32_t ms) {
  Datagram d;
  // A matching datagram that arrives within `ms` is taken from the server and discarded.
  return !server_->NextMatching([kind](const Datagram& x) { return x.kind() == kind; }, &d, ms);
}

}  // namespace qvtest
