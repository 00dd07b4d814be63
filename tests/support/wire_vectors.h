// The golden datagrams of docs/vectors.json, which the build copies beside
// the test programs.
#ifndef QVNT_TESTS_SUPPORT_WIRE_VECTORS_H_
#define QVNT_TESTS_SUPPORT_WIRE_VECTORS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/wire.h"

namespace qvtest {

struct WireVector {
  std::string name;
  std::string direction;  // "client to server" or "server to client"
  uint8_t kind = 0;
  uint32_t number = 0;
  uint32_t token = 0;
  bool has_uid = false;
  int64_t uid = 0;
  // Data datagrams (kind 237) only.
  uint32_t hdr_word = 0;
  uint8_t hdr_byte = 0;
  Bytes payload;
  // The expected results.
  Bytes signed_bytes;  // the 10 bytes that are hashed
  Bytes md5;           // their whole digest
  Bytes signature;     // what bytes 6..9 carry
  Bytes datagram;      // the whole datagram
};

// Reads the vectors file; throws std::runtime_error when it cannot be read or
// is malformed.
std::vector<WireVector> LoadWireVectors(const std::wstring& path);

// docs/vectors.json as copied beside the running test program.
std::wstring WireVectorsPath();

// "0aff" -> {0x0a, 0xff}; throws on odd length or a non-hex digit.
Bytes FromHex(const std::string& hex);
std::string ToHex(const Bytes& bytes);

}  // namespace qvtest

#endif  // QVNT_TESTS_SUPPORT_WIRE_VECTORS_H_
