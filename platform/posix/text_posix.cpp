#include <cstring>
#include <cwchar>

#include "platform/posix/wide_format.h"
#include "platform/text.h"

namespace qvplatform {
namespace {

constexpr wchar_t kReplacementCharacter = 0xFFFD;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Writes `code_point` as UTF-8 at `out` (room for 4 bytes) and returns the
// bytes written; what is no Unicode scalar value (a surrogate, or beyond
// U+10FFFF) becomes '?'.
size_t PutUtf8(uint32_t code_point, char* out) {
  if (code_point < 0x80) {
    out[0] = static_cast<char>(code_point);
    return 1;
  }
  if (code_point < 0x800) {
    out[0] = static_cast<char>(0xC0 | (code_point >> 6));
    out[1] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 2;
  }
  if (code_point >= 0xD800 && code_point <= 0xDFFF) {
    out[0] = '?';
    return 1;
  }
  if (code_point < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (code_point >> 12));
    out[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 3;
  }
  if (code_point <= 0x10FFFF) {
    out[0] = static_cast<char>(0xF0 | (code_point >> 18));
    out[1] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 4;
  }
  out[0] = '?';
  return 1;
}

}  // namespace

bool FormatWide(std::wstring* out, const wchar_t* format, va_list args) {
  std::wstring text;
  if (!posix::AppendWindowsFormat(&text, format, args)) return false;
  out->swap(text);
  return true;
}

std::wstring AnsiToWide(const char* text) {
  // UTF-8 serves as the ANSI code page here.
  if (text == nullptr) return std::wstring();
  return Utf8ToWide(text, std::strlen(text));
}

std::string WideToOem(const std::wstring& text) {
  std::string out;
  AppendOem(text.data(), text.size(), &out);
  return out;
}

void AppendOem(const wchar_t* text, size_t length, std::string* out) {
  // Sized for the worst case, written by index, then cut to what was written.
  const size_t start = out->size();
  // Plain ASCII, the usual case, is copied in one vectorisable loop.
  uint32_t high = 0;
  for (size_t i = 0; i < length; ++i) high |= static_cast<uint32_t>(text[i]);
  if (high < 0x80) {
    out->resize(start + length);
    char* ascii = &(*out)[start];
    for (size_t i = 0; i < length; ++i) ascii[i] = static_cast<char>(text[i]);
    return;
  }
  out->resize(start + length * 4);
  char* next = &(*out)[start];
  char* const first = next;
  for (size_t i = 0; i < length; ++i) {
    const uint32_t character = static_cast<uint32_t>(text[i]);
    if (character < 0x80) {
      *next++ = static_cast<char>(character);
    } else {
      next += PutUtf8(character, next);
    }
  }
  out->resize(start + static_cast<size_t>(next - first));
}

// Each maximal ill-formed subsequence becomes one U+FFFD (the practice the
// Unicode standard recommends, which Windows follows too): a byte that can
// start no sequence, or the longest start of a sequence that breaks off.
// Overlong forms, surrogates and values beyond U+10FFFF are caught by the
// range allowed for the second byte.
std::wstring Utf8ToWide(const char* bytes, size_t length) {
  std::wstring out;
  if (bytes == nullptr) return out;
  const auto* in = reinterpret_cast<const unsigned char*>(bytes);
  out.reserve(length);
  size_t i = 0;
  while (i < length) {
    const unsigned char lead = in[i];
    if (lead < 0x80) {
      out.push_back(static_cast<wchar_t>(lead));
      ++i;
      continue;
    }
    size_t sequence_length;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    uint32_t code_point;
    if (lead >= 0xC2 && lead <= 0xDF) {
      sequence_length = 2;
      code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      sequence_length = 3;
      code_point = lead & 0x0F;
      if (lead == 0xE0) second_low = 0xA0;   // overlong below U+0800
      if (lead == 0xED) second_high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      sequence_length = 4;
      code_point = lead & 0x07;
      if (lead == 0xF0) second_low = 0x90;   // overlong below U+10000
      if (lead == 0xF4) second_high = 0x8F;  // beyond U+10FFFF
    } else {
      // A stray continuation byte, C0/C1 (always overlong) or F5 and above.
      out.push_back(kReplacementCharacter);
      ++i;
      continue;
    }

    size_t taken = 1;
    while (taken < sequence_length && i + taken < length) {
      const unsigned char byte = in[i + taken];
      const bool fits =
          taken == 1 ? (byte >= second_low && byte <= second_high) : IsContinuation(byte);
      if (!fits) break;
      code_point = (code_point << 6) | (byte & 0x3F);
      ++taken;
    }
    if (taken == sequence_length) {
      out.push_back(static_cast<wchar_t>(code_point));
    } else {
      out.push_back(kReplacementCharacter);
    }
    i += taken;
  }
  return out;
}

}  // namespace qvplatform
