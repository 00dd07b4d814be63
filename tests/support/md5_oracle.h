// An MD5 that the library did not write (OpenSSL on Linux, CryptoAPI on
// Windows), so tests can check digests and signed wire bytes independently.
#ifndef QVNT_TESTS_SUPPORT_MD5_ORACLE_H_
#define QVNT_TESTS_SUPPORT_MD5_ORACLE_H_

#include <array>
#include <cstddef>
#include <cstdint>

namespace qvtest {

// The MD5 digest of `length` bytes at `data`. Throws std::runtime_error when
// the system's hashing service fails, which the test then reports.
std::array<uint8_t, 16> OracleMd5(const void* data, size_t length);

}  // namespace qvtest

#endif  // QVNT_TESTS_SUPPORT_MD5_ORACLE_H_
