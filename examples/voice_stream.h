// How the two voice hosts carry a file as a stream of voice frames. Frame i of
// a file of S bytes is one data packet:
//   hdrWord  i, the stream's own sequence number (the server passes bytes 10
//            onwards through untouched, so it reaches the receiver as sent,
//            whatever numbers the server gives its datagrams)
//   hdrByte  kFrameMark
//   payload  S as 4 little-endian bytes, then bytes i * kChunkBytes onwards of
//            the file: kChunkBytes of them, fewer in the last frame
// After the last frame the sender sends kEndMarks end marks (hdrByte kEndMark,
// hdrWord the number of frames, payload S). They give the last frame a
// successor, so that its loss is noticed and it is asked for again.
#ifndef QVNT_EXAMPLES_VOICE_STREAM_H_
#define QVNT_EXAMPLES_VOICE_STREAM_H_

#include <stdint.h>

namespace examples {

// 20 ms of 16-bit mono sound at 16000 samples a second.
constexpr uint32_t kChunkBytes = 640;
constexpr uint32_t kFrameIntervalMs = 20;
constexpr uint32_t kSizeBytes = 4;
constexpr uint8_t kFrameMark = 0x56;  // 'V'
constexpr uint8_t kEndMark = 0x45;    // 'E'
constexpr uint32_t kEndMarks = 3;
// Files up to this size are streamed; a receiver ignores frames that claim more.
constexpr uint32_t kMaxStreamBytes = 64u * 1024u * 1024u;

// The user ids the demo's hosts use unless told otherwise.
constexpr int64_t kSenderUid = 1001;
constexpr int64_t kReceiverUid = 2002;

inline uint32_t FrameCount(uint32_t size) { return (size + kChunkBytes - 1) / kChunkBytes; }

inline uint32_t ChunkLength(uint32_t size, uint32_t index) {
  const uint32_t start = index * kChunkBytes;
  return size - start < kChunkBytes ? size - start : kChunkBytes;
}

inline void StoreSize(uint8_t* out, uint32_t size) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(size >> (8 * i));
}

inline uint32_t LoadSize(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
         (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24);
}

}  // namespace examples

#endif  // QVNT_EXAMPLES_VOICE_STREAM_H_
