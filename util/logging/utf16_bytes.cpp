#include "util/logging/utf16_bytes.h"

#include <cstdint>

namespace qvutil {
namespace logimpl {
namespace {

void AppendUnit(uint32_t unit, std::string* bytes) {
  bytes->push_back(static_cast<char>(unit & 0xFF));
  bytes->push_back(static_cast<char>((unit >> 8) & 0xFF));
}

}  // namespace

std::string ToUtf16LeBytes(const std::wstring& text) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (const wchar_t character : text) {
    // Unsigned whatever the signedness of wchar_t, and cut to its width.
    const uint32_t value = sizeof(wchar_t) == 2
                               ? static_cast<uint32_t>(static_cast<uint16_t>(character))
                               : static_cast<uint32_t>(character);
    if (value <= 0xFFFF) {
      AppendUnit(value, &bytes);
    } else if (value <= 0x10FFFF) {
      const uint32_t offset = value - 0x10000;
      AppendUnit(0xD800 | (offset >> 10), &bytes);
      AppendUnit(0xDC00 | (offset & 0x3FF), &bytes);
    } else {
      AppendUnit(0xFFFD, &bytes);
    }
  }
  return bytes;
}

}  // namespace logimpl
}  // namespace qvutil
