/*
 * Formats and converts text by handing the work to platform routines, raising QvError when the
 * format is null or rejected. CAutoBuffer keeps one zero-filled byte block, clearing it in place
 * for a repeated size and otherwise releasing and reallocating without throwing.
 */
#include "util/text.h"

#include <cstdarg>
#include <cstring>
#include <new>

#include "platform/text.h"
#include "util/error.h"

namespace qvutil {

void FormatText(std::wstring& target, const wchar_t* format, ...) {
  if (format == nullptr) throw QvError(kEInvalidArg);
  va_list args;
  va_start(args, format);
  const bool formatted = qvplatform::FormatWide(&target, format, args);
  // va_end runs before the throw below, so the argument list is closed on every path.
  va_end(args);
  if (!formatted) throw QvError(kEInvalidArg);
}

std::wstring ToWideString(const char* text) {
  if (text == nullptr) return std::wstring();
  return qvplatform::AnsiToWide(text);
}

std::string ToOemString(const std::wstring& text) { return qvplatform::WideToOem(text); }

CAutoBuffer::CAutoBuffer() : m_nSize(0), m_pBuffer(nullptr) {}

CAutoBuffer::~CAutoBuffer() { Release(); }

bool CAutoBuffer::Allocate(int32_t n) {
  if (n <= 0) {
    Release();
    return false;
  }
  if (n == m_nSize && m_pBuffer != nullptr) {
    std::memset(m_pBuffer, 0, static_cast<size_t>(n));
    return true;
  }
  // Releasing first means a failed allocation leaves a null buffer with size 0, not the old block.
  Release();
  m_pBuffer = new (std::nothrow) uint8_t[static_cast<size_t>(n)];
  if (m_pBuffer == nullptr) return false;
  m_nSize = n;
  std::memset(m_pBuffer, 0, static_cast<size_t>(n));
  return true;
}

void CAutoBuffer::Release() {
  delete[] m_pBuffer;
  m_pBuffer = nullptr;
  m_nSize = 0;
}

}  // namespace qvutil
