/*
 * QVNetTrans: the voice channel's datagram client, as a host application sees it.
 *
 * A host creates a client with CreateNetTransClient, gives it its user values
 * with SetUserInfo, connects it to a datagram server with Connect, sends data
 * with Send, and hears about received traffic through its own notification
 * function, which the library calls on a thread of its own. Release drops the
 * host's reference; the last one destroys the client.
 *
 * The host initialises the platform's socket library (WSAStartup on Windows)
 * before Connect; the library never does.
 *
 * Usable from C and from C++. The interface follows COM's binary rules: the
 * three IUnknown slots come first, interface identifiers are passed by
 * reference, AddRef and Release return unsigned 32-bit counts, and a C host
 * calls through the vtable:  client->lpVtbl->Send(client, &packet).
 *
 * Calling conventions on 32-bit Windows (elsewhere there is only one):
 *   - CreateNetTransClient:        __stdcall, exported undecorated.
 *   - the INetTransCOM methods:    __stdcall, the interface pointer pushed
 *                                  last, as the first argument (COM's rule).
 *   - NetTransNotifyProc:          __stdcall. The library restores the stack
 *                                  itself after each call, so a __cdecl
 *                                  function works as well.
 *   - slot 7:                      MSVC's scalar deleting destructor:
 *                                  __thiscall (the interface in ECX), one
 *                                  32-bit flags argument that it pops itself;
 *                                  bit 0 set destroys and frees the object,
 *                                  clear only destroys it; returns the
 *                                  interface pointer. So `delete p` in an MSVC
 *                                  host ends the object as MSVC expects. Hosts
 *                                  should still end it with Release.
 */
#ifndef QVNETTRANS_H_
#define QVNETTRANS_H_

#include <stdint.h>

/* The library's version. The Linux SONAME carries the major number, the DLL's
   version resource all three. */
#define QVNT_VERSION_MAJOR 1
#define QVNT_VERSION_MINOR 2
#define QVNT_VERSION_PATCH 0
#define QVNT_VERSION "1.2.0"

#if defined(_WIN32)
#define QVNT_STDCALL __stdcall
#else
#define QVNT_STDCALL
#endif

/* On Windows slot 7 is MSVC's scalar deleting destructor. MSVC makes that of
 * a virtual destructor by itself; GCC and Clang in their own ABI would make
 * two destructor slots, so for them slot 7 is spelt out as a function. */
#if defined(_WIN32) && !defined(_MSC_VER)
#define QVNT_SLOT7_SPELT_OUT 1
#if defined(__i386__)
#define QVNT_THISCALL __attribute__((thiscall))
#else
#define QVNT_THISCALL
#endif
#else
#define QVNT_SLOT7_SPELT_OUT 0
#endif

#if defined(QVNT_BUILDING_LIBRARY)
#if defined(_WIN32)
#define QVNT_EXPORT __declspec(dllexport)
#else
#define QVNT_EXPORT __attribute__((visibility("default")))
#endif
#else
#if defined(_WIN32)
#define QVNT_EXPORT __declspec(dllimport)
#else
#define QVNT_EXPORT
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Results of the interface operations. */
#define QVNT_OK 0
#define QVNT_FAILED (-1)

/* QueryInterface status codes (HRESULT values), plain int constants with the
   values of the int32_t results, so that a comparison such as
   `== QVNT_S_OK` needs no cast in C or C++ (and no -Wold-style-cast). */
#define QVNT_S_OK 0
#define QVNT_E_NOINTERFACE (-2147467262) /* 0x80004002 */
#define QVNT_E_POINTER (-2147467261)     /* 0x80004003 */

/* Notification codes passed to NetTransNotifyProc. */
#define VOICE_NOTIFY_DATA 237 /* a data datagram: number = its sequence number */
#define VOICE_NOTIFY_GAP                                      \
  238 /* numbers were missing before the datagram just handed \
         over and were asked for again: record.hdrWord = that \
         datagram's number, number = the highest before it */
#define VOICE_NOTIFY_LATE                                        \
  239 /* a datagram was dropped as too old: record.hdrWord = its \
         number, number = the highest number received */
#define VOICE_NOTIFY_RESENT                                      \
  240 /* the server asked for a datagram again: record.hdrWord = \
         the number asked for, number = the number the send ring \
         holds for it; it was sent only when the two are equal */

/* A 16-byte interface identifier, laid out as a Windows GUID. */
typedef struct QVNetTransIID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} QVNetTransIID;

/* IID_IUnknown, {00000000-0000-0000-C000-000000000046}. */
#define QVNT_IID_IUNKNOWN_INIT                                                        \
  {                                                                                   \
    0x00000000u, 0x0000u, 0x0000u, { 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46 } \
  }
/* IID_INetTransCOM, {6D3B2A41-8C57-4E0B-9F1A-2B7C5E904D13}. */
#define QVNT_IID_INETTRANSCOM_INIT                                                    \
  {                                                                                   \
    0x6D3B2A41u, 0x8C57u, 0x4E0Bu, { 0x9F, 0x1A, 0x2B, 0x7C, 0x5E, 0x90, 0x4D, 0x13 } \
  }

/* IID_INetTransStats, {8B1E0F52-3C6D-4A97-B2E4-5D19A7C3F068}. */
#define QVNT_IID_INETTRANSSTATS_INIT                                                  \
  {                                                                                   \
    0x8B1E0F52u, 0x3C6Du, 0x4A97u, { 0xB2, 0xE4, 0x5D, 0x19, 0xA7, 0xC3, 0xF0, 0x68 } \
  }

/* IID_INetTransOptions, {C4A7E913-5B2D-4F68-8E01-7D3C9B46A2F5}. */
#define QVNT_IID_INETTRANSOPTIONS_INIT                                                \
  {                                                                                   \
    0xC4A7E913u, 0x5B2Du, 0x4F68u, { 0x8E, 0x01, 0x7D, 0x3C, 0x9B, 0x46, 0xA2, 0xF5 } \
  }

/* Options of INetTransOptions. Each may be set before or after Connect; a
   change applies to the next number asked for, and Disconnect and Connect
   keep them. */
/* How many times a missing data number is asked for, each time with one
   pair of resend requests: 1 (the default: one request, never repeated) to
   16. A number is asked for again only while it can still be handed over
   (less than 16 below the highest number received) and has not arrived. */
#define QVNT_OPTION_RESEND_ATTEMPTS 1
/* The wait in ms before a number is asked for again: 0 (the default) is
   adaptive, the smoothed round trip plus four times its variation (RFC 6298),
   bounded to 10..8000 ms and doubled for each request already made for the
   number; or a fixed 1..10000 ms. The round trip is sampled only where an
   answer can belong to one request alone (Karn's rule: the handshake's
   request whose number the response carries back, or the only one out; a
   number answered before it was asked for again), and a wait that runs out
   doubles the waits that follow until the next sample. Repeats for numbers
   that nothing answers stop after 16 in all (each number answered gives its
   requests back), whatever the attempts. */
#define QVNT_OPTION_RESEND_INTERVAL_MS 2
/* Read only: the loaded library's version, QVNT_VERSION_MAJOR << 16 |
   QVNT_VERSION_MINOR << 8 | QVNT_VERSION_PATCH, so that a host can tell
   which library it got. */
#define QVNT_OPTION_LIBRARY_VERSION 3
/* Whether the client takes from the server only what is signed with the
   host's token (the token given to SetUserInfo): 0 (the default) takes
   every datagram from the server's address and port, as before; 1 drops
   connect responses, data and resend requests (and anything else) whose
   signature was not made with that token, and counts them
   (NetTransStats.droppedBadSignature). Turn it on only with a server that
   signs what it sends to this user with the user's token. With it off,
   whoever can send datagrams from the server's address and port can feed the
   host data, make the client ask for data and resend its own, hold numbers
   back, or answer Connect for a server that is not there. With it on, such a
   sender must know the token (or the signature of each header it forges):
   the 32-bit signature stops forgery without the token, but not a replay of
   a datagram the server really sent, nor a sender who learns the token from
   captured traffic by trying all 2^32 tokens against two signed headers
   (minutes on one processor core). */
#define QVNT_OPTION_VERIFY_SERVER 4
/* Time diversity against bursts of loss: 0 (the default) sends each data
   datagram n once more only just before n + 1, as always; 2 to 15 also sends
   n - K once more right after n (from the ring of the last 16 datagrams; in
   the same system call where the platform's segmentation offload allows),
   so that a frame lost in a burst shorter than K datagrams still arrives
   about K frame intervals later, without a request
   (NetTransStats.extraCopiesSent). Costs one more datagram per frame; the
   server treats the copy like any repeated datagram. */
#define QVNT_OPTION_EXTRA_COPY_DISTANCE 5
/* Whether a data number already handed over is handed over again: 0 (the
   default) hands every datagram that is not late to the host, a repeated
   one too (the server answers both requests of a pair, and copies come from
   both sides); 1 drops a number that was already handed over
   (NetTransStats.duplicatesDropped), so that each frame reaches the host
   once while it is within the 16 numbers below the highest (older ones are
   late anyway). */
#define QVNT_OPTION_DROP_DUPLICATES 6
/* The listener's playout deadline in ms: 0 (the default) asks for a missing
   number while it can still be handed over; 20 to 2000 asks for it, the
   first time or again, only while its answer can still arrive within the
   deadline after the number was due. When it was due comes from the
   stream's own pace (the frame interval measured from arrivals, counted
   from the latest new number); when an answer would come, from the
   smoothed round trip. A number past the deadline is not asked for
   (NetTransStats.numbersPastDeadline); should it still arrive, it is handed
   over as always. Until the pace is known (about ten datagrams), numbers are
   asked for as without a deadline. */
#define QVNT_OPTION_PLAYOUT_DEADLINE_MS 7
/* Whether a number is asked for before a later datagram shows it missing:
   0 (the default) waits for that datagram; 1 asks for the next number once
   the measured frame interval plus twice the measured jitter has passed
   since the latest number arrived (and the one after that an interval
   later, and so on), so that the last datagrams before a burst of loss are
   asked for during the burst (NetTransStats.earlyRequestsSent; such a
   request, a guess, goes out once rather than as a pair). Nothing is
   asked for early before the pace is known, nor once nothing has arrived
   for four intervals (a speech pause, or a server that has gone). A number
   asked for early that then arrives by itself costs one request datagram and,
   with QVNT_OPTION_DROP_DUPLICATES off, may be handed over twice. */
#define QVNT_OPTION_EARLY_REQUEST 8

#define QVNT_RESEND_ATTEMPTS_MAX 16

/*
 * What the client has done since it was created, filled by
 * INetTransStats::GetStats. The host sets `size` to sizeof(NetTransStats)
 * as its header declares it; the library fills the fields that lie within
 * that size and that it knows, and sets `size` to the bytes it filled, so
 * the record can grow at its end. The same layout on every target: the
 * 64-bit counters start at byte 16. Counters never go back, and none is
 * reset by Disconnect or Connect; each is read on its own, without a lock,
 * so a record taken while traffic flows may mix moments a few datagrams
 * apart.
 */
typedef struct NetTransStats {
  uint32_t size;                    /* in: the host's sizeof; out: bytes filled */
  uint32_t connected;               /* 1 from a successful Connect to Disconnect */
  uint32_t receiveLoopRunning;      /* 1 while the receive thread runs; 0 while
                                       connected means it ended by itself on an
                                       unusable socket: Send then returns -1 */
  uint32_t lastServerDatagramTick;  /* the millisecond tick count when the last
                                       datagram from the server arrived; 0 before
                                       the first. The clock: GetTickCount() on
                                       Windows; on Linux CLOCK_MONOTONIC in ms
                                       cut to 32 bits. Both wrap after 49.7
                                       days: take unsigned differences */
  uint64_t dataSent;                /* data datagrams sent by Send (first copies) */
  uint64_t secondCopiesSent;        /* re-sends of the previous data datagram just
                                       before the next one */
  uint64_t sendErrors;              /* datagrams of any kind the socket refused */
  uint64_t resendRequestsReceived;  /* resend requests from the server */
  uint64_t resendRequestsServed;    /* ... answered with the datagram asked for */
  uint64_t resendRequestsNotServed; /* ... for a number no longer (or never) kept */
  uint64_t dataReceived;            /* data datagrams from the server with a whole
                                       header, while connected */
  uint64_t dataHandedOver;          /* VOICE_NOTIFY_DATA notifications */
  uint64_t gaps;                    /* VOICE_NOTIFY_GAP notifications */
  uint64_t resendRequestsSent;      /* missing data numbers asked for the first
                                       time, one per number (a gap of 3 counts 3);
                                       each request goes out as a pair of
                                       datagrams, counted once. Further requests
                                       for the same number: reRequestsSent */
  uint64_t lateDrops;               /* VOICE_NOTIFY_LATE notifications */
  uint64_t droppedForeignSender;    /* datagrams not from the server's address and
                                       port, during the handshake or after it */
  uint64_t droppedBadLength;        /* datagrams from the server shorter than 10 or
                                       longer than 1028 bytes */
  uint64_t droppedShortData;        /* data datagrams shorter than their 23-byte
                                       header */
  uint64_t droppedUnknownKind;      /* datagrams of a kind the client does not take
                                       (a connect response after the handshake
                                       included) */
  uint64_t droppedJump;             /* data datagrams numbered more than 3000 ahead
                                       of the highest received that the next data
                                       datagram did not confirm */
  uint64_t renumberings;            /* such jumps, or data datagrams far behind the
                                       highest that were not asked for, confirmed by
                                       their successor and accepted as the server's
                                       new numbering */
  uint64_t keepAlivesSent;          /* keep-alive datagrams sent */
  uint64_t receiveErrors;           /* transient receive errors the client went on
                                       after (in the handshake too) */
  /* Timed re-requests (INetTransOptions) and the probation rule: */
  uint64_t reRequestsSent;        /* further requests for numbers whose earlier
                                     requests went unanswered, one per request
                                     (again a pair of datagrams): a number that
                                     never arrives costs N - 1 of them with
                                     QVNT_OPTION_RESEND_ATTEMPTS N (3 with 4, 15
                                     with 16), as long as the budget of 16 that
                                     answered numbers refill lasts; 0 with 1 */
  uint64_t numbersRecovered;      /* numbers asked for (resendRequestsSent) that
                                     then arrived while they could still be
                                     handed over, each counted once */
  uint64_t numbersRecoveredLater; /* ... of those, the ones that arrived after a
                                     further request (reRequestsSent) */
  uint64_t numbersGivenUp;        /* numbers asked for that had not arrived when
                                     they fell 16 or more below the highest number
                                     received, each counted once. So
                                     resendRequestsSent = numbersRecovered +
                                     numbersGivenUp + those still awaited +
                                     those a renumbering or a new Connect
                                     dropped (counted in neither) */
  uint64_t smoothedRoundTripMs;   /* the smoothed round trip to the server in ms
                                     (RFC 6298's SRTT), sampled on the handshake
                                     and on answered requests where the answer
                                     can belong to one request alone */
  /* Hardening of the handshake, the notification call and the socket: */
  uint64_t wrongConnectResponses;  /* datagrams from the server's address during
                                      the handshake that were not an acceptable
                                      connect response (another kind, another user
                                      id, or a length outside 10..1028, which
                                      droppedBadLength counts as well); none of
                                      them ends an attempt early */
  uint64_t notifyExceptions;       /* exceptions thrown by the notification
                                      function, caught at the call; the receive
                                      thread went on after each */
  uint64_t portUnreachableReports; /* ICMP port-unreachable reports about the
                                      server's port (nothing listened there when a
                                      datagram arrived; anyone can forge them),
                                      seen by a receive or a send. They cost
                                      nothing: one seen by a receive is counted in
                                      receiveErrors as well and the client reads on
                                      at once; a send it failed is made again (and
                                      counted in sendErrors only if that fails) */
  /* Signature check and logging: */
  uint64_t droppedBadSignature; /* datagrams from the server's address and port
                                   dropped because their signature was not made
                                   with the host's token (only with
                                   QVNT_OPTION_VERIFY_SERVER on; during the
                                   handshake too) */
  uint64_t logRecordsDropped;   /* log records of this process that no log file
                                   received (a full queue, a failed or refused
                                   write, a worker stuck in a write or a stop
                                   that could not wait for it); process-wide,
                                   0 with logging off */
  /* Voice options: */
  uint64_t extraCopiesSent;   /* data datagrams sent once more K after
                                 themselves (QVNT_OPTION_EXTRA_COPY_DISTANCE
                                 K); not in dataSent or secondCopiesSent */
  uint64_t duplicatesDropped; /* data datagrams not handed over because their
                                 number already was (only with
                                 QVNT_OPTION_DROP_DUPLICATES on); counted in
                                 dataReceived, not in dataHandedOver */
  uint64_t numbersPastDeadline; /* missing numbers not asked for, or not asked
                                   for again, because their answer could no
                                   longer arrive within
                                   QVNT_OPTION_PLAYOUT_DEADLINE_MS; not in
                                   numbersGivenUp */
  uint64_t earlyRequestsSent;   /* numbers asked for before a later datagram
                                   showed them missing
                                   (QVNT_OPTION_EARLY_REQUEST); each also
                                   counted in resendRequestsSent */
} NetTransStats;

/* Every 64-bit counter of NetTransStats by name, in the record's order (all
   of them from byte 16 to the end): QVNT_STATS_COUNTERS(X) expands to
   X(dataSent) X(secondCopiesSent) ... for hosts that print, store or compare
   them all. A counter added at the record's end is added here too. */
#define QVNT_STATS_COUNTERS(X)                                                                  \
  X(dataSent)                                                                                   \
  X(secondCopiesSent)                                                                           \
  X(sendErrors)                                                                                 \
  X(resendRequestsReceived) X(resendRequestsServed) X(resendRequestsNotServed) X(dataReceived)  \
      X(dataHandedOver) X(gaps) X(resendRequestsSent) X(lateDrops) X(droppedForeignSender)      \
          X(droppedBadLength) X(droppedShortData) X(droppedUnknownKind) X(droppedJump)          \
              X(renumberings) X(keepAlivesSent) X(receiveErrors) X(reRequestsSent)              \
                  X(numbersRecovered) X(numbersRecoveredLater) X(numbersGivenUp)                \
                      X(smoothedRoundTripMs) X(wrongConnectResponses) X(notifyExceptions)       \
                          X(portUnreachableReports) X(droppedBadSignature) X(logRecordsDropped) \
                              X(extraCopiesSent) X(duplicatesDropped)                   \
                                  X(numbersPastDeadline) X(earlyRequestsSent)

/*
 * The record that a host passes to Send and that the library passes to the
 * notification function. Natural alignment; on 32-bit Windows the fields
 * start at bytes 0, 4, 8, 16, 20, 24, 28, 32 and 40, 48 bytes in all.
 */
typedef struct NetTransPacket {
  uint32_t hostValue0; /* notifications: the first SetUserInfo value; Send ignores it */
  uint32_t hostValue1; /* notifications: the second SetUserInfo value; Send ignores it */
  int64_t uid;         /* data datagram bytes 10..17 */
  uint32_t hdrWord;    /* data datagram bytes 18..21; a sequence number in 238-240 */
  uint8_t hdrByte;     /* data datagram byte 22 */
  uint8_t* data;       /* the payload */
  uint32_t dataLen;    /* the payload's length: 1 to 1005 for Send */
  uint8_t reserved[8]; /* neither read nor written by the library */
  uint32_t recvTime;   /* data notifications: the millisecond clock just before the
                          call (timeGetTime() on Windows, the clock of
                          NetTransStats.lastServerDatagramTick on Linux) */
} NetTransPacket;

/*
 * The host's notification function. source is always 1; code is one of the
 * VOICE_NOTIFY_ values; the record and the payload it points to live only
 * until the call returns. The result is ignored. Called only on the client's
 * receive thread, and only for datagrams that came from the server's address
 * and port.
 *
 * Inside the function the host may call Send, and it may also end the
 * connection or the client:
 *   - Disconnect returns 0 at once; the receive thread stops as soon as the
 *     function returns, the socket is closed, and no further notification
 *     is made.
 *   - Releasing the last reference makes the client destroy itself on the
 *     receive thread right after the function returns, leaving no thread of
 *     its own running.
 * Connect called from inside the function returns -1.
 *
 * The same frame may come twice: a datagram that was asked for again can
 * arrive both late and as the answer, and a server may answer both copies of
 * a request; each arrival within the window is handed over. For
 * VOICE_NOTIFY_DATA, number is the datagram's sequence number: a host that
 * must see each frame once remembers the numbers of the last 32 frames it
 * took and drops a number it already has.
 *
 * Numbering: a data datagram numbered more than 3000 ahead of the highest
 * number received, or 16 or more behind it without being an answer to one of
 * the client's own resend requests (trusted as one only while the highest is
 * backed: the number just below it, or two of the 14 below that, arrived),
 * waits on probation. When the next data datagram is its successor (for one
 * ahead: as far ahead), the server has renumbered: both are handed over in order
 * (NetTransStats.renumberings). One behind lets one datagram that fits the
 * window pass first. Otherwise one ahead is dropped (droppedJump) and one
 * behind is reported with VOICE_NOTIFY_LATE just before the datagram that
 * let it go is handled. So one or two stray datagrams from the server's
 * address cost the real stream at most two frames in a row; a sender who
 * keeps forging can cost more, unless QVNT_OPTION_VERIFY_SERVER is on.
 *
 * An exception thrown by the function (from a C++ host) is caught where the
 * library calls it and counted (NetTransStats.notifyExceptions); the receive
 * thread goes on with the next datagram.
 */
typedef int32_t(QVNT_STDCALL* NetTransNotifyProc)(int32_t source, int32_t code,
                                                  NetTransPacket* packet, uint32_t number);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus

/*
 * The client interface. Slot order is fixed; slot 7 is the destructor, on
 * Windows the scalar deleting destructor that MSVC's `delete p` calls. Hosts
 * end the object with Release.
 */
struct INetTransCOM {
  /* Slot 0. S_OK and the interface (count raised) for IID_IUnknown and
     IID_INetTransCOM (this interface), IID_INetTransStats and
     IID_INetTransOptions; E_NOINTERFACE and null otherwise (a null iid
     included); E_POINTER for a null out pointer. */
  virtual int32_t QVNT_STDCALL QueryInterface(const QVNetTransIID* iid, void** object) = 0;
  /* Slot 1: the new reference count. */
  virtual uint32_t QVNT_STDCALL AddRef() = 0;
  /* Slot 2: the remaining count; 0 when the object was destroyed. */
  virtual uint32_t QVNT_STDCALL Release() = 0;
  /* Slot 3: two host values copied into every notification, the user id in
     two halves, and the token that signs every datagram. Always 0. */
  virtual int32_t QVNT_STDCALL SetUserInfo(uint32_t hostValue0, uint32_t hostValue1,
                                           uint32_t uidLow, uint32_t uidHigh, uint32_t token) = 0;
  /* Slot 4: address and port in network byte order (the port in the low 16
     bits). 0 when the server answered, -1 when it did not. Up to 20
     attempts of 300 ms, each with a new connect request; what else comes
     from the server's address is counted (wrongConnectResponses), makes the
     client ask once more within the attempt, and ends no attempt. The
     client's socket is connected to that address and port, so nothing from
     anywhere else reaches the client. */
  virtual int32_t QVNT_STDCALL Connect(uint32_t address, uint32_t port) = 0;
  /* Slot 5: stops the client's threads and closes its socket. Always 0.
     Allowed inside the notification function, where it returns at once.
     From any other thread it returns within milliseconds, except while a
     notification is running: the library never cuts a call into the host
     short, so it then returns once that notification has returned, and no
     notification starts after it. A host that holds a lock of its own while
     calling Disconnect (or the last Release) must not wait for that lock
     inside its notification function, or both wait for ever. */
  virtual int32_t QVNT_STDCALL Disconnect() = 0;
  /* Slot 6: sends one data datagram. 0 when accepted (not a promise of
     delivery); -1 for a null payload or a length outside 1..1005, when the
     client is not connected, or when its receive thread has ended by itself
     on an unusable socket (connect again). Nothing is sent or numbered then. */
  virtual int32_t QVNT_STDCALL Send(NetTransPacket* packet) = 0;
#if QVNT_SLOT7_SPELT_OUT
  /* Slot 7: flags bit 0 set destroys and frees the object, clear only
     destroys it. Returns this. */
  virtual void* QVNT_THISCALL ScalarDeletingDestructor(uint32_t flags) = 0;

 protected:
  ~INetTransCOM() {}
#else
  /* Slot 7 (with MSVC the scalar deleting destructor; with GCC and Clang
     elsewhere slots 7 and 8, the complete and the deleting destructor). */
  virtual ~INetTransCOM() {}
#endif
};

/*
 * The client's statistics, a second interface on the same object: ask the
 * INetTransCOM for IID_INetTransStats with QueryInterface, and back. It
 * shares the client's reference count; release it like any interface.
 */
struct INetTransStats {
  /* Slot 0. The same answers as INetTransCOM's: S_OK for IID_INetTransStats
     (this interface), IID_INetTransCOM and IID_IUnknown (the INetTransCOM),
     IID_INetTransOptions; E_NOINTERFACE otherwise; E_POINTER for a null out
     pointer. */
  virtual int32_t QVNT_STDCALL QueryInterface(const QVNetTransIID* iid, void** object) = 0;
  virtual uint32_t QVNT_STDCALL AddRef() = 0;
  virtual uint32_t QVNT_STDCALL Release() = 0;
  /* Slot 3. Fills *stats (see NetTransStats) without waiting for anything:
     safe on any thread, also inside the notification function. 0, or -1
     when stats is null or its size is below 16. */
  virtual int32_t QVNT_STDCALL GetStats(NetTransStats* stats) = 0;

 protected:
  ~INetTransStats() {}
};

/*
 * The client's options, a third interface on the same object: ask any of
 * its interfaces for IID_INetTransOptions with QueryInterface, and back. It
 * shares the client's reference count. Both methods may be called on any
 * thread, also inside the notification function, and never wait.
 */
struct INetTransOptions {
  /* Slot 0. The same answers as INetTransCOM's: S_OK for IID_INetTransOptions
     (this interface), IID_INetTransCOM and IID_IUnknown (the INetTransCOM),
     IID_INetTransStats; E_NOINTERFACE otherwise; E_POINTER for a null out
     pointer. */
  virtual int32_t QVNT_STDCALL QueryInterface(const QVNetTransIID* iid, void** object) = 0;
  virtual uint32_t QVNT_STDCALL AddRef() = 0;
  virtual uint32_t QVNT_STDCALL Release() = 0;
  /* Slot 3. 0, or -1 for an unknown or read-only option or a value out of
     its range (nothing changes then). */
  virtual int32_t QVNT_STDCALL SetOption(uint32_t option, uint32_t value) = 0;
  /* Slot 4. 0 and the option's value in *value, or -1 for an unknown option
     or a null value (nothing is stored then). */
  virtual int32_t QVNT_STDCALL GetOption(uint32_t option, uint32_t* value) = 0;

 protected:
  ~INetTransOptions() {}
};

#else /* C */

typedef struct INetTransCOM INetTransCOM;
typedef struct INetTransCOMVtbl {
  int32_t(QVNT_STDCALL* QueryInterface)(INetTransCOM* self, const QVNetTransIID* iid,
                                        void** object);
  uint32_t(QVNT_STDCALL* AddRef)(INetTransCOM* self);
  uint32_t(QVNT_STDCALL* Release)(INetTransCOM* self);
  int32_t(QVNT_STDCALL* SetUserInfo)(INetTransCOM* self, uint32_t hostValue0, uint32_t hostValue1,
                                     uint32_t uidLow, uint32_t uidHigh, uint32_t token);
  int32_t(QVNT_STDCALL* Connect)(INetTransCOM* self, uint32_t address, uint32_t port);
  int32_t(QVNT_STDCALL* Disconnect)(INetTransCOM* self);
  int32_t(QVNT_STDCALL* Send)(INetTransCOM* self, NetTransPacket* packet);
  /* Slot 7: the destructor. On Windows MSVC's scalar deleting destructor,
     which C cannot declare (it is __thiscall); hosts call Release instead. */
  void* reserved_destructor;
} INetTransCOMVtbl;
struct INetTransCOM {
  const INetTransCOMVtbl* lpVtbl;
};

typedef struct INetTransStats INetTransStats;
typedef struct INetTransStatsVtbl {
  int32_t(QVNT_STDCALL* QueryInterface)(INetTransStats* self, const QVNetTransIID* iid,
                                        void** object);
  uint32_t(QVNT_STDCALL* AddRef)(INetTransStats* self);
  uint32_t(QVNT_STDCALL* Release)(INetTransStats* self);
  int32_t(QVNT_STDCALL* GetStats)(INetTransStats* self, NetTransStats* stats);
} INetTransStatsVtbl;
struct INetTransStats {
  const INetTransStatsVtbl* lpVtbl;
};

typedef struct INetTransOptions INetTransOptions;
typedef struct INetTransOptionsVtbl {
  int32_t(QVNT_STDCALL* QueryInterface)(INetTransOptions* self, const QVNetTransIID* iid,
                                        void** object);
  uint32_t(QVNT_STDCALL* AddRef)(INetTransOptions* self);
  uint32_t(QVNT_STDCALL* Release)(INetTransOptions* self);
  int32_t(QVNT_STDCALL* SetOption)(INetTransOptions* self, uint32_t option, uint32_t value);
  int32_t(QVNT_STDCALL* GetOption)(INetTransOptions* self, uint32_t option, uint32_t* value);
} INetTransOptionsVtbl;
struct INetTransOptions {
  const INetTransOptionsVtbl* lpVtbl;
};

#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Creates a client. Returns 0 and stores the interface (reference count 1,
 * owned by the caller) in *out; returns 1 when the client cannot be made (no
 * memory for any of its parts, or no lock or event from the system), and
 * then leaves *out untouched. A null notify means no notifications. No
 * exception ever leaves this function or an interface method.
 */
QVNT_EXPORT int32_t QVNT_STDCALL CreateNetTransClient(INetTransCOM** out,
                                                      NetTransNotifyProc notify);

#ifdef __cplusplus
}
#endif

#endif /* QVNETTRANS_H_ */
