// The receive thread: waits for the server's datagrams, hands data to the
// host, asks for missing data, and answers the server's resend requests.
#include <cstring>
#include <string>
#include <type_traits>

#include "client/connection.h"
#include "client/server_address_text.h"
#include "platform/clock.h"
#include "platform/host_call.h"
#include "platform/thread.h"
#include "protocol/datagram.h"
#include "util/byte_order.h"
#include "util/logging/log_event.h"

// The platform calls the host through its own spelling of the host's type.
static_assert(std::is_same<NetTransNotifyProc, qvplatform::HostNotifyFunction>::value,
              "platform/host_call.h and the host header disagree on the notification type");

namespace qvnet {

using qvutil::logimpl::kLogError;

namespace {
constexpr int32_t kNotifySource = 1;
}  // namespace

int32_t CConnection::Run() {
  m_dwRecvThreadId.store(qvplatform::CurrentThreadId());
  int32_t result = 0;
  try {
    result = ReceiveLoop();
  } catch (...) {
    // Nothing in the loop throws by design (the host's exceptions are caught
    // where it is called); should anything else, the loop has ended by
    // itself, and the statistics and Send say so.
    result = EndBySelf();
  }
  m_bRecvRunning.store(false);
  m_dwRecvThreadId.store(0);
  return result;
}

int32_t CConnection::ReceiveLoop() {
  for (;;) {
    if (StopRequested()) {
      Log(L"Run", kLogError, L"Receive thread end");
      return 1;
    }
    FlushSuppressedRecords();
    // Requests that fell due while waiting or handling datagrams go out
    // first; the wait ends when the next falls due.
    ServeDueRequests();
    const bool connected = m_bConnect.load();
    const qvplatform::SocketHandle socket = connected ? m_udpsock : qvplatform::kInvalidSocket;
    bool readable = false;
    bool woken = false;
    const int ready =
        qvplatform::WaitReadable(socket, m_wake.Handle(), ReceiveWaitMs(), &readable, &woken);
    if (ready == 0) continue;
    if (ready < 0) {
      if (StopRequested()) {
        Log(L"Run", kLogError, L"select < 0 Receive thread end");
        return 1;
      }
      const int error = qvplatform::LastSocketError();
      if (qvplatform::IsTransientSocketError(error)) {
        NoteReceiveError(error);
        PauseAfterError();
        continue;
      }
      LogFormat(L"Run", kLogError, L"select < 0 [%d]", error);
      return EndBySelf();
    }
    if (woken) m_wake.Drain();
    // A stop request wins over whatever is queued.
    if (StopRequested()) continue;
    if (woken && !readable) continue;
    if (!m_bConnect.load() || !readable) {
      Log(L"Run", kLogError,
          L"Socket error while select !m_bConnect or !FD_ISSET(m_udpsock, &fdset)");
      continue;
    }
    // Everything already queued is taken in one go; each datagram is still
    // handled, and handed over, before the next, and a stop request (from
    // the notification function too) ends the batch.
    const int count = ReadQueuedPackets();
    if (count >= 0) {
      for (int i = 0; i < count && !StopRequested(); ++i) {
        ProcessDatagram(m_recvBatch[i], m_recvResults[i]);
      }
      continue;
    }
    const int error = qvplatform::LastSocketError();
    LogNetwork(NetworkRecord::kBadLength, -1);
    if (StopRequested()) {
      Log(L"Run", kLogError, L"ReadUdpPacket abort thread end");
      return 1;
    }
    if (qvplatform::IsTransientSocketError(error)) {
      NoteReceiveError(error);
      // A port-unreachable report is used up by the receive that returned
      // it, and what is queued is still there: reading on at once costs
      // nothing, whoever sends the reports and however fast.
      if (!qvplatform::IsPortUnreachableError(error)) PauseAfterError();
      continue;
    }
    Log(L"Run", kLogError, L"ReadUdpPacket ret == -1 thread end");
    return EndBySelf();
  }
}

int CConnection::ReadQueuedPackets() {
  uint8_t* buffers[kReceiveBatch];
  for (int i = 0; i < kReceiveBatch; ++i) buffers[i] = m_recvBatch[i];
  const int count =
      qvplatform::ReceiveQueued(m_udpsock, buffers, kMaxDatagram, m_recvResults, kReceiveBatch);
  for (int i = 0; i < count; ++i) {
    // What lies beyond a datagram reads as zero, as if each buffer had been
    // zero-filled before its receive.
    const qvplatform::ReceiveResult& result = m_recvResults[i];
    const size_t used = result.status == qvplatform::ReceiveStatus::kOk
                            ? static_cast<size_t>(result.length)
                            : size_t{0};
    std::memset(m_recvBatch[i] + used, 0, kMaxDatagram - used);
  }
  return count;
}

int32_t CConnection::EndBySelf() {
  // The socket is unusable: Send refuses from now on, and the keep-alives,
  // which would go nowhere, stop as well (Disconnect waits for that thread).
  m_bRecvFailed.store(true);
  m_recvProcess.RequestStop();
  return 0;
}

void CConnection::PauseAfterError() {
  // On the job's event, so that a stop request still ends the pause at once.
  WaitSignal(kReceiveErrorPauseMs);
}

void CConnection::ProcessDatagram(const uint8_t* datagram,
                                  const qvplatform::ReceiveResult& received) {
  const int length = AcceptDatagram(received);
  if (length >= 0 && SignedByServer(datagram)) HandlePacket(datagram, length);
}

int CConnection::HandlePacket(const uint8_t* datagram, int length) {
  switch (datagram[kKindOffset]) {
    case VOICE_MAGIC_DATA:
      if (m_bConnect.load()) HandleData(datagram, length);
      break;
    case VOICE_MAGIC_RESEND:
      HandleResendRequest(datagram);
      break;
    default:
      m_counters.droppedUnknownKind.Bump();
      LogNetwork(NetworkRecord::kUnknownKind, static_cast<unsigned>(datagram[kKindOffset]));
      break;
  }
  return 1;
}

void CConnection::Notify(int32_t code, NetTransPacket* packet, uint32_t number) {
  if (m_pfnNotify == nullptr) return;
  try {
    qvplatform::CallHostNotify(m_pfnNotify, kNotifySource, code, packet, number);
  } catch (...) {
    // A C++ host's exception must neither end the receive thread nor leave
    // the library: it is counted, and receiving goes on.
    m_counters.notifyExceptions.Bump();
    LogNetwork(NetworkRecord::kNotifyThrew, static_cast<int>(code));
  }
}

bool CConnection::HandOver(const uint8_t* datagram, int length, uint32_t sequence,
                           NetTransPacket* packet) {
  packet->uid = static_cast<int64_t>(qvutil::LoadLE64(datagram + kUidOffset));
  packet->hdrWord = qvutil::LoadLE32(datagram + kHdrWordOffset);
  packet->hdrByte = datagram[kHdrByteOffset];
  packet->data = const_cast<uint8_t*>(datagram) + kPayloadOffset;
  packet->dataLen = static_cast<uint32_t>(length) - kDataHeaderLength;
  packet->recvTime = qvplatform::MultimediaTime();
  m_counters.dataHandedOver.Bump();
  Notify(VOICE_NOTIFY_DATA, packet, sequence);
  // Disconnect or the last Release inside the notification: nothing more.
  return !StopRequested();
}

void CConnection::Renumber(const uint8_t* datagram, int length, uint32_t sequence) {
  // The server really renumbered: both datagrams go to the host in order,
  // and neither the numbers skipped nor those asked for before are asked for.
  m_counters.renumberings.Bump();
  LogNetwork(NetworkRecord::kRenumbered, m_nRecvSeq, m_probation.held_number(), sequence);
  m_nRecvSeq = sequence;
  m_bRecvSeqValid = true;
  m_nRecvSeen = 0x3;  // the new highest and the held datagram below it
  m_resendSchedule.Reset();
  m_streamTiming.Reset();
  m_nEarlyAsked = 0;
  NetTransPacket packet;
  std::memset(&packet, 0, sizeof(packet));
  packet.hostValue0 = m_dwHost0.load(std::memory_order_relaxed);
  packet.hostValue1 = m_dwHost1.load(std::memory_order_relaxed);
  if (!HandOver(m_probation.held_bytes(), static_cast<int>(m_probation.held_length()),
                m_probation.held_number(), &packet)) {
    return;
  }
  HandOver(datagram, length, sequence, &packet);
}

bool CConnection::ReportReleased(const NumberProbation::Released& released) {
  if (!released.any) return true;
  if (released.ahead) {
    m_counters.droppedJump.Bump();  // not confirmed: forgotten
    return true;
  }
  // Far behind and not confirmed: late, as it would have been at once.
  NetTransPacket packet;
  std::memset(&packet, 0, sizeof(packet));
  packet.hostValue0 = m_dwHost0.load(std::memory_order_relaxed);
  packet.hostValue1 = m_dwHost1.load(std::memory_order_relaxed);
  packet.hdrWord = released.number;
  m_counters.lateDrops.Bump();
  Notify(VOICE_NOTIFY_LATE, &packet, m_nRecvSeq);
  return !StopRequested();
}

void CConnection::HandleData(const uint8_t* datagram, int length) {
  if (length < static_cast<int>(kDataHeaderLength)) {
    m_counters.droppedShortData.Bump();
    LogNetwork(NetworkRecord::kShortData, length);
    return;
  }
  m_counters.dataReceived.Bump();
  const uint32_t sequence = qvutil::LoadLE32(datagram + kNumberOffset);

  // Numbers are compared as 32-bit serial numbers, so the window, the late
  // test and the maximum behave across the wrap as anywhere else.
  const bool late = m_bRecvSeqValid &&
                    static_cast<int32_t>(m_nRecvSeq - sequence) >= static_cast<int32_t>(kGapWindow);
  // A number far from the highest is on probation until its successor
  // confirms it, whichever way it lies; answers to our own requests are not,
  // while the highest is backed by the stream around it.
  const NumberProbation::Standing standing = NumberProbation::Classify(
      sequence, m_nRecvSeq, m_bRecvSeqValid, late, late && m_resendSchedule.WasAsked(sequence),
      NumberProbation::HighestBacked(m_nRecvSeen));
  NumberProbation::Released released;
  const NumberProbation::Step step =
      m_probation.Offer(sequence, standing, datagram, static_cast<uint32_t>(length), &released);
  if (!ReportReleased(released)) return;
  switch (step) {
    case NumberProbation::Step::kHeld:
      LogNetwork(standing == NumberProbation::Standing::kFarAhead ? NetworkRecord::kJump
                                                                  : NetworkRecord::kFarBehind,
                 sequence, m_nRecvSeq);
      return;
    case NumberProbation::Step::kRepeat:
      return;  // a copy of the candidate, which stays held
    case NumberProbation::Step::kConfirmed:
      Renumber(datagram, length, sequence);
      return;
    case NumberProbation::Step::kCarryOn:
      break;
  }

  NetTransPacket packet;
  std::memset(&packet, 0, sizeof(packet));
  packet.hostValue0 = m_dwHost0.load(std::memory_order_relaxed);
  packet.hostValue1 = m_dwHost1.load(std::memory_order_relaxed);

  if (late) {
    packet.hdrWord = sequence;
    m_counters.lateDrops.Bump();
    Notify(VOICE_NOTIFY_LATE, &packet, m_nRecvSeq);
    return;
  }
  // Numbers within the window that arrived were handed over.
  const uint32_t below = m_nRecvSeq - sequence;
  if (m_bRecvSeqValid && below < 32 && (m_nRecvSeen & (1u << below)) != 0 &&
      m_bDropDuplicates.load(std::memory_order_relaxed)) {
    m_counters.duplicatesDropped.Bump();
    return;
  }

  const uint32_t now = qvplatform::TickCount();
  ResendSchedule::Requests requests;
  switch (m_resendSchedule.Arrived(sequence, now, &m_rtt, &requests)) {
    case ResendSchedule::Arrival::kRecoveredLater:
      m_counters.numbersRecoveredLater.Bump();
      m_counters.numbersRecovered.Bump();
      LogNetwork(NetworkRecord::kRecovered, sequence, requests.attempts, requests.ms_since_first);
      break;
    case ResendSchedule::Arrival::kRecoveredFirst:
      m_counters.numbersRecovered.Bump();
      LogNetwork(NetworkRecord::kRecovered, sequence, requests.attempts, requests.ms_since_first);
      NoteRoundTrip();
      break;
    case ResendSchedule::Arrival::kNotAsked:
      break;
  }

  if (!HandOver(datagram, length, sequence, &packet)) return;

  if (m_bRecvSeqValid && SeqAfter(sequence, m_nRecvSeq + 1)) {
    // Ask for at most the 15 numbers just before this one.
    uint32_t start = m_nRecvSeq + 1;
    if (SeqAfter(sequence - kRequestWindow, start)) start = sequence - kRequestWindow;
    packet.hdrWord = sequence;
    m_counters.gaps.Bump();
    Notify(VOICE_NOTIFY_GAP, &packet, m_nRecvSeq);
    if (StopRequested()) return;
    LogNetwork(NetworkRecord::kGapAsked, sequence, m_nRecvSeq, sequence - start, start,
               sequence - 1);
    for (uint32_t missing = start; missing != sequence; ++missing) {
      // Asked for early already. (A number asked for when a datagram showed
      // it missing is asked for again if another one shows it missing
      // again: a stream that did not move on, as at exactly half the number
      // space away.)
      if (!m_resendSchedule.TrackedEarly(missing)) AskFor(missing, now, /*early=*/false);
    }
  }

  if (!m_bRecvSeqValid || SeqAfter(sequence, m_nRecvSeq)) {
    m_streamTiming.NewHighest(sequence, now);
    m_nEarlyAsked = 0;
  }
  if (!m_bRecvSeqValid) {
    m_nRecvSeen = 1;
    m_nRecvSeq = sequence;
  } else if (SeqAfter(sequence, m_nRecvSeq)) {
    const uint32_t step = sequence - m_nRecvSeq;
    m_nRecvSeen = (step < 32 ? m_nRecvSeen << step : 0) | 1;
    m_nRecvSeq = sequence;
  } else if (m_nRecvSeq - sequence < 32) {
    m_nRecvSeen |= 1u << (m_nRecvSeq - sequence);
  }
  m_bRecvSeqValid = true;
  // Numbers that fell out of reach are given up at once.
  if (!m_resendSchedule.empty()) ServeDueRequests();
}

void CConnection::ServeDueRequests() {
  const uint32_t now = qvplatform::TickCount();
  if (m_bEarlyRequest.load(std::memory_order_relaxed)) AskOverdue(now);
  if (m_resendSchedule.empty()) return;
  const bool silent = m_streamTiming.Silent(now);
  // Numbers whose answer would come too late to be played, and numbers
  // asked for early that a pause (or a gone server) shows were never sent.
  m_resendSchedule.Abandon(
      now,
      [&](uint32_t number) {
        return PastDeadline(number, now) || (silent && SeqAfter(number, m_nRecvSeq));
      },
      [&](uint32_t number, const ResendSchedule::Requests& requests) {
        if (PastDeadline(number, now)) {
          m_counters.numbersPastDeadline.Bump();
        } else {
          m_counters.numbersGivenUp.Bump();
          LogNetwork(NetworkRecord::kGivenUp, number, requests.attempts, m_nRecvSeq);
        }
      });
  const uint32_t givenUp = m_resendSchedule.RunDue(
      now, m_nRecvSeq, ResendPolicy(), &m_rtt,
      [this](uint32_t number) {
        m_counters.reRequestsSent.Bump();
        SendResendRequest(number);
      },
      [this](uint32_t number, const ResendSchedule::Requests& requests) {
        LogNetwork(NetworkRecord::kGivenUp, number, requests.attempts, m_nRecvSeq);
      });
  m_counters.numbersGivenUp.Bump(givenUp);
}

void CConnection::AskOverdue(uint32_t now) {
  if (!m_bRecvSeqValid || !m_bConnect.load()) return;
  const uint32_t overdue = m_streamTiming.Overdue(now, kRequestWindow);
  for (; m_nEarlyAsked < overdue; ++m_nEarlyAsked) {
    const uint32_t number = m_nRecvSeq + m_nEarlyAsked + 1;
    if (!m_resendSchedule.Tracked(number)) AskFor(number, now, /*early=*/true);
  }
}

void CConnection::AskFor(uint32_t number, uint32_t now, bool early) {
  if (PastDeadline(number, now)) {
    m_counters.numbersPastDeadline.Bump();
    return;
  }
  m_counters.resendRequestsSent.Bump();
  if (early) m_counters.earlyRequestsSent.Bump();
  // An early request is a guess (the datagram may only be late): one
  // request, not a pair. Should it be lost, the number is asked for again
  // like any other.
  SendResendRequest(number, early ? 1 : 2);
  m_counters.numbersGivenUp.Bump(m_resendSchedule.Asked(number, now, early));
}

bool CConnection::PastDeadline(uint32_t number, uint32_t now) const {
  const uint32_t deadline = m_nPlayoutDeadlineMs.load(std::memory_order_relaxed);
  if (deadline == 0 || !m_streamTiming.known()) return false;
  const uint32_t answered = now + m_rtt.smoothed_ms();
  const uint32_t last_useful = m_streamTiming.DueTick(number) + deadline;
  return static_cast<int32_t>(answered - last_useful) > 0;
}

uint32_t CConnection::ReceiveWaitMs() const {
  const uint32_t now = qvplatform::TickCount();
  uint32_t wait = kReceiveWaitMs;
  if (!m_resendSchedule.empty()) {
    const uint32_t due = m_resendSchedule.MsUntilDue(now, ResendPolicy(), m_rtt);
    if (due < wait) wait = due;
  }
  if (m_bEarlyRequest.load(std::memory_order_relaxed) && m_bRecvSeqValid) {
    const uint32_t overdue = m_streamTiming.MsUntilOverdue(now, m_nEarlyAsked + 1);
    if (overdue < wait) wait = overdue;
  }
  return wait;
}

void CConnection::CountSendErrors(uint64_t count, int error) {
  m_counters.sendErrors.Bump(count);
  if (qvplatform::IsPortUnreachableError(error)) m_counters.portUnreachableReports.Bump();
}

void CConnection::NoteReceiveError(int error) {
  CountReceiveError(error);
  if (!qvutil::logimpl::LoggingActive()) return;
  try {
    const ServerAddressText server =
        DescribeServerAddress(m_serverAddr.address_be, m_serverAddr.port_be);
    const std::wstring endpoint = server.dotted + L":" + std::to_wstring(server.hostPort);
    LogNetwork(NetworkRecord::kReceiveError, error, qvplatform::SocketErrorText(error).c_str(),
               endpoint.c_str());
  } catch (...) {
    // Logging never disturbs the transport.
  }
}

void CConnection::NoteRoundTrip() {
  const uint32_t smoothed = m_rtt.smoothed_ms();
  if (smoothed == m_nLoggedRoundTripMs) return;
  m_nLoggedRoundTripMs = smoothed;
  LogNetwork(NetworkRecord::kRoundTrip, smoothed, m_rtt.IntervalMs());
}

void CConnection::CountReceiveError(int error) {
  m_counters.receiveErrors.Bump();
  if (qvplatform::IsPortUnreachableError(error)) m_counters.portUnreachableReports.Bump();
}

void CConnection::SendResendRequest(uint32_t sequence, int copies) {
  uint8_t request[kControlLength];
  BuildControlDatagram(request, VOICE_MAGIC_RESEND, sequence, Uid(), Token());
  for (int i = 0; i < copies; ++i) SendToServer(request, kControlLength);
}

void CConnection::HandleResendRequest(const uint8_t* datagram) {
  const uint32_t asked = qvutil::LoadLE32(datagram + kNumberOffset);
  m_counters.resendRequestsReceived.Bump();
  uint8_t copy[kMaxDatagram];
  uint32_t length = 0;
  uint32_t held = 0;
  {
    qvplatform::ScopedLock guard(m_sendLock);
    const SendSlot& slot = m_sendRing[asked % kSendRingSize];
    held = qvutil::LoadLE32(slot.bytes + kNumberOffset);
    if (held == asked && slot.length > 0) {
      length = slot.length;
      std::memcpy(copy, slot.bytes, length);
    }
  }
  // Only the datagram the server asked for is sent, byte for byte as it first
  // went out; a slot that holds another number (or nothing) sends nothing.
  if (length > 0) {
    m_counters.resendRequestsServed.Bump();
    SendToServer(copy, length);
  } else {
    m_counters.resendRequestsNotServed.Bump();
  }

  NetTransPacket packet;
  std::memset(&packet, 0, sizeof(packet));
  packet.hostValue0 = m_dwHost0.load(std::memory_order_relaxed);
  packet.hostValue1 = m_dwHost1.load(std::memory_order_relaxed);
  packet.hdrWord = asked;
  Notify(VOICE_NOTIFY_RESENT, &packet, held);
}

}  // namespace qvnet
