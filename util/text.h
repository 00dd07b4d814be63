// Text helpers shared by the library: printf-style formatting into wide
// strings, code page conversions, and a zero-filled byte block.
#ifndef QVNT_UTIL_TEXT_H_
#define QVNT_UTIL_TEXT_H_

#include <cstdint>
#include <string>

namespace qvutil {

// Replaces target's text with the formatted text; never truncates. Formats
// are wide and mean on every platform what they mean to the Windows C
// runtime: %s wide text, %S narrow text, %I64d and %I64u 64-bit decimals
// (%ls and %lld read the same everywhere too).
// Throws QvError(kEInvalidArg) for a null format or when the C runtime rejects
// the format; target is then unchanged.
void FormatText(std::wstring& target, const wchar_t* format, ...);

// Narrow text in the system ANSI code page to wide text. Null gives an empty
// string.
std::wstring ToWideString(const char* text);

// Wide text to the console's OEM code page, for printing to a console.
std::string ToOemString(const std::wstring& text);

// An owned block of bytes that is zero-filled whenever it is (re)allocated.
// m_pBuffer is null exactly when m_nSize is 0.
class CAutoBuffer {
 public:
  CAutoBuffer();
  virtual ~CAutoBuffer();

  CAutoBuffer(const CAutoBuffer&) = delete;
  CAutoBuffer& operator=(const CAutoBuffer&) = delete;

  // Makes the block n bytes long, all zero. Asking for the size already held
  // reuses the block. n <= 0 releases the block and returns false; so does a
  // failed allocation. True when a zero-filled block of n bytes is held.
  bool Allocate(int32_t n);

  int32_t m_nSize;
  uint8_t* m_pBuffer;

 private:
  void Release();
};

}  // namespace qvutil

#endif  // QVNT_UTIL_TEXT_H_
