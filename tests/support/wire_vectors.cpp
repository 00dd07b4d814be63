/*
 * Loads golden datagram vectors from a JSON file. The file is read whole, parsed, and each entry
 * of "vectors" becomes a WireVector, with numbers range-checked to 32 bits and hex strings decoded
 * into bytes. An unreadable file, a bad digit, an out-of-range number, a length mismatch or an
 * empty list throws std::runtime_error with a message naming the problem.
 */
#include "tests/support/wire_vectors.h"

#include <stdexcept>

#include "tests/support/json_reader.h"
#include "tests/support/temp_folder.h"
#include "util/paths.h"

namespace qvtest {
namespace {

// Digits of either case are accepted; any other character throws.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  throw std::runtime_error(std::string("not a hex digit: ") + c);
}

uint32_t Unsigned32(const JsonValue& value) {
  const unsigned long long n = value.AsUnsigned();
  // The range is checked before narrowing, so 4294967296 throws instead of wrapping to 0.
  if (n > 0xFFFFFFFFull) throw std::runtime_error("above 32 bits: " + value.text());
  return static_cast<uint32_t>(n);
}

}  // namespace

Bytes FromHex(const std::string& hex) {
  if (hex.size() % 2 != 0) throw std::runtime_error("odd hex length: " + hex);
  Bytes out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    // The high digit comes first: "0a" gives 0 * 16 + 10 = 10.
    out.push_back(static_cast<uint8_t>(HexDigit(hex[i]) * 16 + HexDigit(hex[i + 1])));
  }
  return out;
}

std::string ToHex(const Bytes& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    // The high nibble comes first, in lowercase, so 0xAF gives "af" and FromHex(ToHex(b)) returns
    // b.
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::vector<WireVector> LoadWireVectors(const std::wstring& path) {
  std::string text;
  if (!ReadFileBytes(path, &text)) {
    throw std::runtime_error("cannot read " + Narrow(path));
  }
  const JsonValue document = ParseJson(text);
  std::vector<WireVector> vectors;
  for (const JsonValue& item : document["vectors"].items()) {
    WireVector v;
    v.name = item["name"].text();
    v.direction = item["direction"].text();
    const uint32_t kind = Unsigned32(item["kind"]);
    // Kind needs its own check because Unsigned32 only limits values to 32 bits.
    if (kind > 255) throw std::runtime_error("kind above 255 in " + v.name);
    v.kind = static_cast<uint8_t>(kind);
    v.number = Unsigned32(item["number"]);
    v.token = Unsigned32(item["token"]);
    if (item.has("uid")) {
      v.has_uid = true;
      // The uid is parsed from the value's text with std::stoll, so negative ids load as well.
      v.uid = std::stoll(item["uid"].text());
    }
    if (item.has("hdrWord")) v.hdr_word = Unsigned32(item["hdrWord"]);
    if (item.has("hdrByte")) v.hdr_byte = static_cast<uint8_t>(Unsigned32(item["hdrByte"]));
    if (item.has("payload")) v.payload = FromHex(item["payload"].text());
    v.signed_bytes = FromHex(item["signed_bytes"].text());
    v.md5 = FromHex(item["md5"].text());
    v.signature = FromHex(item["signature"].text());
    v.datagram = FromHex(item["datagram"].text());
    // The stated length must equal the decoded datagram's size, which catches a truncated or
    // padded hex string.
    if (Unsigned32(item["length"]) != v.datagram.size()) {
      throw std::runtime_error("length differs from the datagram's in " + v.name);
    }
    vectors.push_back(v);
  }
  // A file that parses but has no vectors is treated as an error.
  if (vectors.empty()) throw std::runtime_error("no vectors in " + Narrow(path));
  return vectors;
}

std::wstring WireVectorsPath() { return qvutil::GetProcessFolder() + L"vectors.json"; }

}  // namespace qvtest
