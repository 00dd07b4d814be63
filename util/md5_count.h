// The bit-count bookkeeping of MD5Update, kept apart so its carry rules can be
// checked directly: reaching the high word through real input would need
// half a gigabyte of data.
#ifndef QVNT_UTIL_MD5_COUNT_H_
#define QVNT_UTIL_MD5_COUNT_H_

#include <cstdint>

namespace qvutil {

// Adds `length` bytes to the 64-bit bit count held as {low, high} words;
// the count wraps modulo 2^64.
inline void MD5AddBitCount(uint32_t count[2], uint32_t length) {
  const uint32_t low_bits = length << 3;  // Unsigned: the top 3 bits drop out.
  count[0] += low_bits;
  if (count[0] < low_bits) {
    ++count[1];  // The low word wrapped.
  }
  count[1] += length >> 29;  // The bits that did not fit in low_bits.
}

}  // namespace qvutil

#endif  // QVNT_UTIL_MD5_COUNT_H_
