// The receive loop's wake-up: a UDP socket on 127.0.0.1 connected to its own
// address, which the loop's wait watches beside the client's socket. One
// byte sent to it ends the wait at once. (The client's socket is connected
// to the server and receives nothing from anybody else, so it cannot carry
// the wake-up itself; being connected to itself, this one receives nothing
// from anybody else either.)
//
// Threads: Open and Close while the receive loop does not run; Signal from
// any other thread while it runs; Drain on the receive thread.
#ifndef QVNT_CLIENT_RECEIVE_WAKE_H_
#define QVNT_CLIENT_RECEIVE_WAKE_H_

#include "platform/udp_socket.h"

namespace qvnet {

class ReceiveWake {
 public:
  ReceiveWake() = default;
  ~ReceiveWake() { Close(); }
  ReceiveWake(const ReceiveWake&) = delete;
  ReceiveWake& operator=(const ReceiveWake&) = delete;

  // Opens it, closing an earlier one. False when it cannot be had: the loop
  // then notices a stop within its wait's time-out instead.
  bool Open();
  void Close();
  // kInvalidSocket while closed.
  qvplatform::SocketHandle Handle() const { return m_socket; }
  // Ends the loop's wait (does nothing while closed).
  void Signal() const;
  // Takes one wake-up off the socket after the wait said it is readable.
  void Drain() const;

 private:
  qvplatform::SocketHandle m_socket = qvplatform::kInvalidSocket;
};

}  // namespace qvnet

#endif  // QVNT_CLIENT_RECEIVE_WAKE_H_
