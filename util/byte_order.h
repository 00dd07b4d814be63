// Little-endian encoding of integers into byte buffers, independent of the
// host's byte order and alignment.
#ifndef QVNT_UTIL_BYTE_ORDER_H_
#define QVNT_UTIL_BYTE_ORDER_H_

#include <cstdint>

namespace qvutil {

inline void StoreLE16(uint8_t* out, uint16_t value) {
  // The cast keeps the low 8 bits, so the low byte goes first.
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
}

inline void StoreLE32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline void StoreLE64(uint8_t* out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Example: bytes 0x34 then 0x12 give 0x1234.
inline uint16_t LoadLE16(const uint8_t* in) { return static_cast<uint16_t>(in[0] | (in[1] << 8)); }

inline uint32_t LoadLE32(const uint8_t* in) {
  uint32_t value = 0;
  // Reading from the last byte down, each earlier byte lands lower, so in[0] ends in the low 8
  // bits.
  for (int i = 3; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}

inline uint64_t LoadLE64(const uint8_t* in) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}

}  // namespace qvutil

#endif  // QVNT_UTIL_BYTE_ORDER_H_
