// Datagrams as the server side builds and checks them, written for tests
// independently of the client's own code. Signatures use the MD5 oracle.
#ifndef QVNT_TESTS_SUPPORT_WIRE_H_
#define QVNT_TESTS_SUPPORT_WIRE_H_

#include <array>
#include <cstdint>
#include <vector>

namespace qvtest {

using Bytes = std::vector<uint8_t>;

// The signature the client must put into bytes 6..9 of `datagram`: the first
// four bytes of MD5(bytes 0..5, token little-endian).
std::array<uint8_t, 4> ExpectedSignature(const Bytes& datagram, uint32_t token);
// True when bytes 6..9 carry ExpectedSignature.
bool SignatureValid(const Bytes& datagram, uint32_t token);

// Header fields.
uint32_t NumberOf(const Bytes& datagram);
int64_t UidOf(const Bytes& datagram);  // bytes 10..17

// Server datagrams. The server's own signatures are not checked by the
// client; these carry the token 0 signature for realism.
Bytes MakeConnectResponse(int64_t uid);
Bytes MakeData(uint32_t sequence, int64_t uid, uint32_t hdrWord, uint8_t hdrByte,
               const Bytes& payload);
Bytes MakeResendRequest(uint32_t sequence);
// The same datagram with bytes 6..9 signed with `token`.
Bytes Resigned(Bytes datagram, uint32_t token);

}  // namespace qvtest

#endif  // QVNT_TESTS_SUPPORT_WIRE_H_
