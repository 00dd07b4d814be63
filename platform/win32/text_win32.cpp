#include <stdio.h>
#include <wchar.h>

#include <climits>
#include <cstring>
#include <vector>

#include "platform/text.h"
#include "platform/win32/windows_include.h"

namespace qvplatform {
namespace {

// Converts `length` bytes of `text` in `code_page` to wide text. Empty on
// failure (MultiByteToWideChar also fails on empty input).
std::wstring MultiByteToWide(UINT code_page, const char* text, int length) {
  if (text == nullptr || length <= 0) return std::wstring();
  const int needed = ::MultiByteToWideChar(code_page, 0, text, length, nullptr, 0);
  if (needed <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(needed), L'\0');
  const int written = ::MultiByteToWideChar(code_page, 0, text, length, &out[0], needed);
  if (written <= 0) return std::wstring();
  out.resize(static_cast<size_t>(written));
  return out;
}

}  // namespace

bool FormatWide(std::wstring* out, const wchar_t* format, va_list args) {
  // The C runtime measures first, then writes into a buffer that fits.
  va_list measure_pass;
  va_copy(measure_pass, args);
  const int length = _vscwprintf(format, measure_pass);
  va_end(measure_pass);
  if (length < 0) return false;

  std::vector<wchar_t> buffer(static_cast<size_t>(length) + 1);
  va_list write_pass;
  va_copy(write_pass, args);
  const int written = _vsnwprintf(buffer.data(), buffer.size(), format, write_pass);
  va_end(write_pass);
  if (written != length) return false;
  out->assign(buffer.data(), static_cast<size_t>(written));
  return true;
}

std::wstring AnsiToWide(const char* text) {
  if (text == nullptr) return std::wstring();
  const size_t length = strlen(text);
  if (length > static_cast<size_t>(INT_MAX)) return std::wstring();
  return MultiByteToWide(CP_ACP, text, static_cast<int>(length));
}

std::string WideToOem(const std::wstring& text) {
  std::string out;
  AppendOem(text.data(), text.size(), &out);
  return out;
}

void AppendOem(const wchar_t* text, size_t length, std::string* out) {
  if (length == 0 || length > static_cast<size_t>(INT_MAX / 4)) return;
  // No code page needs more than 3 bytes for one UTF-16 unit; writing into
  // room sized for the worst case saves the measuring pass.
  const size_t start = out->size();
  const int room = static_cast<int>(length * 4);
  out->resize(start + static_cast<size_t>(room));
  // Without flags, characters the code page lacks become its default one.
  const int written = ::WideCharToMultiByte(CP_OEMCP, 0, text, static_cast<int>(length),
                                            &(*out)[start], room, nullptr, nullptr);
  out->resize(start + static_cast<size_t>(written > 0 ? written : 0));
}

std::wstring Utf8ToWide(const char* bytes, size_t length) {
  if (length > static_cast<size_t>(INT_MAX)) return std::wstring();
  // Flags 0: malformed sequences become U+FFFD instead of failing.
  return MultiByteToWide(CP_UTF8, bytes, static_cast<int>(length));
}

}  // namespace qvplatform
