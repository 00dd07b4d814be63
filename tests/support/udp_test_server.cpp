/*
 * Runs a loopback datagram server on a background thread that the constructor starts and the
 * destructor stops. Each received datagram is recorded under mutex_ twice: in all_, which is kept
 * until Clear, and in pending_, which Next consumes. Waiters are woken through arrived_, and the
 * datagram is handed to a copy of the current responder. Replies go out at once or, with an answer
 * delay set, wait in held_ until SendDueAnswers sends them on a later pass of the loop. Every
 * test-side reader shares mutex_ with the loop.
 */
#include "tests/support/udp_test_server.h"

#include <chrono>
#include <cstddef>
#include <stdexcept>

#include "platform/clock.h"
#include "tests/support/wire.h"
#include "util/byte_order.h"

namespace qvtest {

uint32_t Datagram::number() const {
  // The number is the little-endian 32-bit value in bytes 2..5; a datagram shorter than 6 bytes
  // gives 0.
  return bytes.size() >= 6 ? qvutil::LoadLE32(bytes.data() + 2) : 0;
}

UdpTestServer::UdpTestServer() : responder_(&UdpTestServer::AnswerConnect) {
  qvplatform::InitSocketLibrary();
  socket_ = qvplatform::OpenUdpSocket();
  if (socket_ == qvplatform::kInvalidSocket) throw std::runtime_error("test server: no socket");
  qvplatform::Ipv4Endpoint local;
  local.address_be = qvplatform::LoopbackAddress();
  // local_ receives the endpoint that was actually bound, which is what port_be() reports.
  if (!qvplatform::Bind(socket_, local) || !qvplatform::GetLocalEndpoint(socket_, &local_)) {
    qvplatform::CloseSocket(socket_);
    throw std::runtime_error("test server: bind failed");
  }
  qvplatform::SetReceiveBufferSize(socket_, 1 << 20);
  // The thread starts last, once the socket is bound, so Loop never sees an unready socket; if the
  // constructor throws earlier, there is no thread to join.
  thread_ = std::thread([this] { Loop(); });
}

UdpTestServer::~UdpTestServer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Loop checks stop_ at the top of each pass, and a pass waits at most 20 ms, so the join below
    // returns soon after.
    stop_ = true;
  }
  thread_.join();
  // The socket is closed only after the join, so Loop never uses a closed handle.
  qvplatform::CloseSocket(socket_);
}

std::vector<Bytes> UdpTestServer::AnswerConnect(const Datagram& request) {
  // Only kind 234 datagrams of at least 18 bytes get an answer, which echoes the user id in bytes
  // 10..17; anything else gets no reply.
  if (request.kind() != 234 || request.bytes.size() < 18) return {};
  return {MakeConnectResponse(static_cast<int64_t>(qvutil::LoadLE64(request.bytes.data() + 10)))};
}

void UdpTestServer::SetResponder(Responder responder) {
  std::lock_guard<std::mutex> lock(mutex_);
  responder_ = std::move(responder);
}

void UdpTestServer::SetAnswerDelay(uint32_t ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  answer_delay_ms_ = ms;
}

uint32_t UdpTestServer::SendDueAnswers(uint32_t longest) {
  std::vector<HeldAnswer> due;
  uint32_t wait = longest;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint32_t now = qvplatform::TickCount();
    for (size_t i = 0; i < held_.size();) {
      // The signed difference survives the tick counter wrapping: with due 0x00000005 and now
      // 0xFFFFFFFE, due - now is 7, so 7 ms are left.
      const int32_t left = static_cast<int32_t>(held_[i].due - now);
      if (left <= 0) {
        due.push_back(std::move(held_[i]));
        held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      // The wait shrinks to the nearest due answer: with longest 20 and one answer due in 7 ms,
      // the result is 7.
      if (static_cast<uint32_t>(left) < wait) wait = static_cast<uint32_t>(left);
      ++i;
    }
  }
  // Answers are sent outside the lock, so sending never blocks Next or WaitUntil callers.
  for (const HeldAnswer& answer : due) SendTo(answer.to, answer.bytes);
  return wait;
}

void UdpTestServer::Loop() {
  uint8_t buffer[65536];
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) return;
    }
    // Waiting at most 20 ms lets stop_ and held answers be checked often.
    const uint32_t wait = SendDueAnswers(20);
    bool readable = false;
    // On a time-out, an error or no data, the loop goes back to the top to recheck stop_ and the
    // held answers.
    if (qvplatform::WaitReadable(socket_, wait, &readable) <= 0 || !readable) continue;
    const qvplatform::ReceiveResult result =
        qvplatform::ReceiveFrom(socket_, buffer, sizeof(buffer));
    if (result.status != qvplatform::ReceiveStatus::kOk) continue;
    Datagram datagram;
    datagram.bytes.assign(buffer, buffer + result.length);
    datagram.from = result.from;
    datagram.tick = qvplatform::TickCount();
    Responder responder;
    uint32_t delay = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      last_client_ = datagram.from;
      all_.push_back(datagram);
      pending_.push_back(datagram);
      // The responder is copied under the lock and run without it, so SetResponder can't change it
      // mid-call and a responder may call the server's locked methods.
      responder = responder_;
      delay = answer_delay_ms_;
    }
    arrived_.notify_all();
    if (!responder) continue;
    for (Bytes& reply : responder(datagram)) {
      if (delay == 0) {
        SendTo(datagram.from, reply);
        continue;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      // Due counts from the arrival tick, so the responder's own run time is part of the delay.
      held_.push_back(HeldAnswer{datagram.tick + delay, datagram.from, std::move(reply)});
    }
  }
}

bool UdpTestServer::Next(Datagram* out, uint32_t timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate guards against spurious wakeups; pending_ is taken oldest first.
  if (!arrived_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                         [this] { return !pending_.empty(); })) {
    return false;
  }
  *out = pending_.front();
  pending_.pop_front();
  return true;
}

bool UdpTestServer::NextMatching(const std::function<bool(const Datagram&)>& match, Datagram* out,
                                 uint32_t timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    // The +1 restores the fraction that duration_cast truncates: 0.6 ms left becomes 0, then 1.
    // Datagrams that don't match are consumed and lost.
    if (!Next(out, static_cast<uint32_t>(left) + 1)) return false;
    if (match(*out)) return true;
  }
}

bool UdpTestServer::WaitForTotal(size_t count, uint32_t timeout_ms) {
  return WaitUntil([count](const std::vector<Datagram>& all) { return all.size() >= count; },
                   timeout_ms);
}

bool UdpTestServer::WaitUntil(const std::function<bool(const std::vector<Datagram>&)>& done,
                              uint32_t timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // done is evaluated against all_ under the lock once at the start and again after each arrival.
  return arrived_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return done(all_); });
}

std::vector<Datagram> UdpTestServer::All() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return all_;
}

void UdpTestServer::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  all_.clear();
  // held_ is left alone, so delayed answers still go out after a Clear.
  pending_.clear();
}

qvplatform::Ipv4Endpoint UdpTestServer::LastClient() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_client_;
}

// Before any datagram arrives, last_client_ is a default-constructed endpoint.
void UdpTestServer::SendToClient(const Bytes& bytes) { SendTo(LastClient(), bytes); }

void UdpTestServer::SendTo(const qvplatform::Ipv4Endpoint& to, const Bytes& bytes) {
  qvplatform::SendTo(socket_, to, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

}  // namespace qvtest
