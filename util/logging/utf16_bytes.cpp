#include "util/logging/utf16_bytes.h"

#include <cstdint>
#include <cstring>

namespace qvutil {
namespace logimpl {
namespace {

constexpr bool kWideIsUtf16 = sizeof(wchar_t) == 2;

// A wide character as an unsigned value, whatever the signedness of wchar_t.
uint32_t ValueOf(wchar_t character) {
  return kWideIsUtf16 ? static_cast<uint32_t>(static_cast<uint16_t>(character))
                      : static_cast<uint32_t>(character);
}

// Writes the UTF-16 units of one wide character at `out`; returns how many.
size_t PutUnits(uint32_t value, char16_t* out) {
  if (value <= 0xFFFF) {
    out[0] = static_cast<char16_t>(value);
    return 1;
  }
  if (value <= 0x10FFFF) {
    const uint32_t offset = value - 0x10000;
    out[0] = static_cast<char16_t>(0xD800 | (offset >> 10));
    out[1] = static_cast<char16_t>(0xDC00 | (offset & 0x3FF));
    return 2;
  }
  out[0] = static_cast<char16_t>(0xFFFD);
  return 1;
}

// Whether every character of text[0, length) is one UTF-16 unit. Written as
// a reduction without an early exit, so that the compiler can vectorise it.
bool AllInOneUnit(const wchar_t* text, size_t length) {
  if (kWideIsUtf16) return true;
  uint32_t high = 0;
  for (size_t i = 0; i < length; ++i) high |= static_cast<uint32_t>(text[i]) >> 16;
  return high == 0;
}

bool IsHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string ToUtf16LeBytes(const std::wstring& text) {
  std::string bytes;
  AppendUtf16Le(text.data(), text.size(), &bytes);
  return bytes;
}

void AppendUtf16Le(const wchar_t* text, size_t length, std::string* bytes) {
  // Sized for the worst case (two units a character), written by index, then
  // cut to what was written.
  const size_t start = bytes->size();
  if (AllInOneUnit(text, length)) {
    bytes->resize(start + length * 2);
    char* out = &(*bytes)[start];
    for (size_t i = 0; i < length; ++i) {
      const uint32_t unit = ValueOf(text[i]);
      out[2 * i] = static_cast<char>(unit & 0xFF);
      out[2 * i + 1] = static_cast<char>(unit >> 8);
    }
    return;
  }
  bytes->resize(start + length * 4);
  char* out = &(*bytes)[start];
  char* const first = out;
  for (size_t i = 0; i < length; ++i) {
    char16_t units[2];
    const size_t count = PutUnits(ValueOf(text[i]), units);
    for (size_t u = 0; u < count; ++u) {
      *out++ = static_cast<char>(units[u] & 0xFF);
      *out++ = static_cast<char>(units[u] >> 8);
    }
  }
  bytes->resize(start + static_cast<size_t>(out - first));
}

size_t Utf16Length(std::wstring_view text, size_t maxUnits) {
  if (kWideIsUtf16) {
    if (text.size() <= maxUnits) return text.size();
    // Cut before a pair that would be split.
    size_t units = maxUnits;
    if (units > 0 && IsHighSurrogate(ValueOf(text[units - 1]))) --units;
    return units;
  }
  if (AllInOneUnit(text.data(), text.size()))
    return text.size() < maxUnits ? text.size() : maxUnits;
  size_t units = 0;
  for (const wchar_t character : text) {
    const uint32_t value = ValueOf(character);
    const size_t width = (value > 0xFFFF && value <= 0x10FFFF) ? 2 : 1;
    if (units + width > maxUnits) break;
    units += width;
  }
  return units;
}

void CopyAsUtf16(std::wstring_view text, size_t units, char16_t* out) {
  if (kWideIsUtf16) {
    std::memcpy(out, text.data(), units * sizeof(char16_t));
    return;
  }
  if (units <= text.size() && AllInOneUnit(text.data(), units)) {
    for (size_t i = 0; i < units; ++i) out[i] = static_cast<char16_t>(text[i]);
    return;
  }
  size_t written = 0;
  for (size_t i = 0; written < units; ++i) written += PutUnits(ValueOf(text[i]), out + written);
}

void AssignFromUtf16(const char16_t* units, size_t length, std::wstring& text) {
  if (kWideIsUtf16) {
    text.resize(length);
    if (length > 0) std::memcpy(&text[0], units, length * sizeof(char16_t));
    return;
  }
  text.resize(length);
  uint32_t surrogates = 0;
  for (size_t i = 0; i < length; ++i) surrogates |= (units[i] & 0xF800u) == 0xD800u;
  if (surrogates == 0) {
    for (size_t i = 0; i < length; ++i) text[i] = static_cast<wchar_t>(units[i]);
    return;
  }
  size_t out = 0;
  for (size_t i = 0; i < length; ++i) {
    uint32_t value = units[i];
    if (IsHighSurrogate(value) && i + 1 < length && IsLowSurrogate(units[i + 1])) {
      value = 0x10000 + ((value - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
      ++i;
    }
    text[out++] = static_cast<wchar_t>(value);
  }
  text.resize(out);
}

}  // namespace logimpl
}  // namespace qvutil
