// The golden datagrams of docs/vectors.json, checked three ways: against the
// library's own datagram builders, against an MD5 the library did not write,
// and against the layout the document describes.
#include "tests/support/wire_vectors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "protocol/datagram.h"
#include "tests/support/md5_oracle.h"
#include "util/byte_order.h"

namespace qvnet {
namespace {

using qvtest::Bytes;
using qvtest::WireVector;

// The vectors are loaded afresh for each test from the file at WireVectorsPath.
std::vector<WireVector> Vectors() { return qvtest::LoadWireVectors(qvtest::WireVectorsPath()); }

// The datagram as the library builds it from the vector's fields.
Bytes BuildWithLibrary(const WireVector& v) {
  // Non-data kinds that carry a uid are control datagrams and come from BuildControlDatagram;
  // every other vector is assembled field by field below.
  if (v.kind != VOICE_MAGIC_DATA && v.has_uid) {
    uint8_t out[kControlLength];
    BuildControlDatagram(out, v.kind, v.number, v.uid, v.token);
    return Bytes(out, out + kControlLength);
  }
  // Data datagrams are sized for the data header plus the payload; other kinds without a uid are
  // only the signed header, zero-filled.
  Bytes out(v.kind == VOICE_MAGIC_DATA ? kDataHeaderLength + v.payload.size() : kHeaderLength, 0);
  if (v.kind == VOICE_MAGIC_DATA) {
    qvutil::StoreLE64(out.data() + kUidOffset, static_cast<uint64_t>(v.uid));
    qvutil::StoreLE32(out.data() + kHdrWordOffset, v.hdr_word);
    out[kHdrByteOffset] = v.hdr_byte;
    std::memcpy(out.data() + kPayloadOffset, v.payload.data(), v.payload.size());
  }
  // Fills the kind, number and signature for both shapes built above.
  WriteSignedHeader(out.data(), v.kind, v.number, v.token);
  return out;
}

TEST(WireVectors, CoverEveryKind) {
  std::set<int> kinds;
  for (const WireVector& v : Vectors()) kinds.insert(v.kind);
  // The set must be exactly these five kind bytes, so a missing or extra kind in the file fails
  // here.
  EXPECT_EQ(kinds, (std::set<int>{234, 235, 236, 237, 238}));
}

TEST(WireVectors, LibraryBuildsTheExpectedBytes) {
  for (const WireVector& v : Vectors()) {
    SCOPED_TRACE(v.name);
    // Comparing hex strings makes a mismatch print readable byte dumps.
    EXPECT_EQ(qvtest::ToHex(BuildWithLibrary(v)), qvtest::ToHex(v.datagram));
  }
}

TEST(WireVectors, SignaturesMatchAnIndependentMd5) {
  for (const WireVector& v : Vectors()) {
    SCOPED_TRACE(v.name);
    // The hashed bytes: the datagram's bytes 0..5, then the token little-endian.
    ASSERT_EQ(v.signed_bytes.size(), 10u);
    ASSERT_GE(v.datagram.size(), 10u);
    EXPECT_EQ(Bytes(v.signed_bytes.begin(), v.signed_bytes.begin() + 6),
              Bytes(v.datagram.begin(), v.datagram.begin() + 6));
    uint8_t token[4];
    qvutil::StoreLE32(token, v.token);
    EXPECT_EQ(Bytes(v.signed_bytes.begin() + 6, v.signed_bytes.end()), Bytes(token, token + 4));

    // The independent MD5 must equal the stored full digest, its first four bytes must be the
    // signature, and those same bytes must sit at datagram offsets 6 to 9.
    const std::array<uint8_t, 16> digest = qvtest::OracleMd5(v.signed_bytes.data(), 10);
    EXPECT_EQ(qvtest::ToHex(Bytes(digest.begin(), digest.end())), qvtest::ToHex(v.md5));
    EXPECT_EQ(qvtest::ToHex(Bytes(digest.begin(), digest.begin() + 4)), qvtest::ToHex(v.signature));
    EXPECT_EQ(Bytes(v.datagram.begin() + 6, v.datagram.begin() + 10), v.signature);
    EXPECT_TRUE(qvtest::SignatureValid(v.datagram, v.token));
  }
}

TEST(WireVectors, FieldsSitWhereTheLayoutSays) {
  for (const WireVector& v : Vectors()) {
    SCOPED_TRACE(v.name);
    const Bytes& d = v.datagram;
    EXPECT_EQ(d[kKindOffset], v.kind);
    EXPECT_EQ(d[kReservedOffset], 0);
    EXPECT_EQ(qvutil::LoadLE32(d.data() + kNumberOffset), v.number);
    // Each vector's length must lie within the minimum and maximum datagram size.
    EXPECT_GE(d.size(), kMinDatagram);
    EXPECT_LE(d.size(), kMaxDatagram);
    if (v.has_uid) {
      ASSERT_GE(d.size(), kControlLength);
      // The uid is read as unsigned and cast, so a negative id compares through its
      // two's-complement bytes.
      EXPECT_EQ(static_cast<int64_t>(qvutil::LoadLE64(d.data() + kUidOffset)), v.uid);
    }
    if (v.kind == VOICE_MAGIC_DATA) {
      ASSERT_EQ(d.size(), kDataHeaderLength + v.payload.size());
      EXPECT_EQ(qvutil::LoadLE32(d.data() + kHdrWordOffset), v.hdr_word);
      EXPECT_EQ(d[kHdrByteOffset], v.hdr_byte);
      EXPECT_EQ(Bytes(d.begin() + kPayloadOffset, d.end()), v.payload);
    } else if (v.has_uid) {
      // Control datagrams that carry a uid have a fixed length.
      EXPECT_EQ(d.size(), kControlLength);
    }
  }
}

}  // namespace
}  // namespace qvnet
