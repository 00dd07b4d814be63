/*
 * Formats wide text by the Windows runtime's printf rules on top of the POSIX C library.
 * AppendWindowsFormat copies literal text. For each '%', ParseConversion reads the flags, width,
 * precision, a Windows length prefix and the type letter into a Conversion. AppendConversion then
 * picks a reader that takes the argument at the width the prefix names. BuildPattern writes a
 * normalized pattern whose width and precision always travel as '*' arguments, and AppendPiece
 * hands it to vswprintf. Every reader shares one va_list copy, so arguments are consumed strictly
 * in format order, and the first failure stops the walk with the partial output left in out.
 */
#include "platform/posix/wide_format.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <vector>

#include "platform/text.h"

namespace qvplatform {
namespace posix {
namespace {

// One piece may not grow beyond this (a width of millions, say).
constexpr size_t kLargestPiece = size_t{16} * 1024 * 1024;
// The first attempt uses a stack buffer of this size; retries start at four times it (1024) and
// double up to kLargestPiece.
constexpr size_t kStackPiece = 256;

enum class Length {
  kNone,
  kChar,      // hh
  kShort,     // h
  kLong,      // l
  kLongLong,  // ll, q, I64
  kIntMax,    // j
  kSize,      // z, I
  kPtrDiff,   // t
  kLongDouble,
  kInt32,  // I32
  kWide,   // w
};

// The length prefixes the Windows runtime reads, each longer one before the
// shorter one it starts with ("I" alone means the size of a pointer).
struct LengthPrefix {
  const wchar_t* text;
  Length length;
};
// The first match wins, so order matters: for "%lld" the loop passes "hh" and "h" and matches
// "ll". Were "l" tried first, the rest "ld" would make 'l' the type letter, which is then
// rejected.
constexpr LengthPrefix kLengthPrefixes[] = {
    {L"hh", Length::kChar},  {L"h", Length::kShort},      {L"ll", Length::kLongLong},
    {L"l", Length::kLong},   {L"q", Length::kLongLong},   {L"L", Length::kLongDouble},
    {L"j", Length::kIntMax}, {L"z", Length::kSize},       {L"t", Length::kPtrDiff},
    {L"w", Length::kWide},   {L"I64", Length::kLongLong}, {L"I32", Length::kInt32},
    {L"I", Length::kSize},
};

// A conversion as the Windows runtime reads it.
struct Conversion {
  // AddFlag drops repeats, so at most five flags plus the terminator ever fill this.
  wchar_t flags[8] = {};  // a subset of "-+ #0", each once
  int width = 0;
  // -1 is passed on through '*', and a negative precision there counts as none, as standard printf
  // defines.
  int precision = -1;  // negative: none given
  Length length = Length::kNone;
  wchar_t type = 0;
};

// Formats one value under `pattern` and appends it. vswprintf tells a full buffer
// and an error apart only by trying a larger one.
bool AppendPiece(std::wstring* out, const wchar_t* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  wchar_t stack_buffer[kStackPiece];
  va_list pass;
  va_copy(pass, args);
  // Each vswprintf consumes the list it gets, so every try works on a fresh va_copy and args stays
  // untouched for the retries.
  int written = vswprintf(stack_buffer, kStackPiece, pattern, pass);
  va_end(pass);
  if (written >= 0) {
    out->append(stack_buffer, static_cast<size_t>(written));
    va_end(args);
    return true;
  }
  std::vector<wchar_t> buffer;
  // 1024, 2048, … up to 16M: fifteen tries. A piece still failing at 16M, or one failing for an
  // encoding error, returns false.
  for (size_t size = kStackPiece * 4; size <= kLargestPiece; size *= 2) {
    buffer.resize(size);
    va_copy(pass, args);
    written = vswprintf(buffer.data(), buffer.size(), pattern, pass);
    va_end(pass);
    if (written >= 0) {
      out->append(buffer.data(), static_cast<size_t>(written));
      va_end(args);
      return true;
    }
  }
  va_end(args);
  return false;
}

// Builds "%<flags>*.*<length><type>" (or without ".*" when `with_precision`
// is false) into pattern.
void BuildPattern(const Conversion& conversion, const wchar_t* length, wchar_t type,
                  bool with_precision, wchar_t (&pattern)[24]) {
  // The longest pattern is '%', five flags, "*.*", "ll", the type and the terminator, 13 wide
  // characters, well inside 24.
  size_t at = 0;
  pattern[at++] = L'%';
  for (const wchar_t* flag = conversion.flags; *flag != 0; ++flag) pattern[at++] = *flag;
  pattern[at++] = L'*';
  if (with_precision) {
    pattern[at++] = L'.';
    pattern[at++] = L'*';
  }
  for (; *length != 0; ++length) pattern[at++] = *length;
  pattern[at++] = type;
  pattern[at] = 0;
}

void AddFlag(Conversion* conversion, wchar_t flag) {
  size_t count = 0;
  while (conversion->flags[count] != 0) {
    if (conversion->flags[count] == flag) return;
    ++count;
  }
  conversion->flags[count] = flag;
}

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// Reads a decimal count; false when it does not fit an int.
bool ReadCount(const wchar_t** at, int* value) {
  long long total = 0;
  while (IsDigit(**at)) {
    total = total * 10 + (**at - L'0');
    if (total > 0x7FFFFFFF) return false;
    ++*at;
  }
  *value = static_cast<int>(total);
  return true;
}

// Parses what follows a '%' up to and including the type character.
bool ParseConversion(const wchar_t** at, va_list* args, Conversion* conversion) {
  const wchar_t* p = *at;
  while (*p != 0 && std::wcschr(L"-+ #0", *p) != nullptr) AddFlag(conversion, *p++);
  if (*p == L'*') {
    // A negative width taken from '*' is passed on through '*', where printf reads it as the '-'
    // flag with its magnitude.
    conversion->width = va_arg(*args, int);
    ++p;
  } else if (!ReadCount(&p, &conversion->width)) {
    return false;
  }
  if (*p == L'.') {
    ++p;
    conversion->precision = 0;
    if (*p == L'*') {
      conversion->precision = va_arg(*args, int);
      ++p;
    } else if (!ReadCount(&p, &conversion->precision)) {
      return false;
    }
  }
  for (const LengthPrefix& prefix : kLengthPrefixes) {
    const size_t size = std::wcslen(prefix.text);
    if (std::wcsncmp(p, prefix.text, size) == 0) {
      p += size;
      conversion->length = prefix.length;
      break;
    }
  }
  // A format ending after '%' or its flags fails here instead of reading past the terminator.
  if (*p == 0) return false;
  conversion->type = *p++;
  *at = p;
  return true;
}

bool AppendSigned(std::wstring* out, const Conversion& c, va_list* args) {
  long long value;
  switch (c.length) {
    case Length::kNone:
    case Length::kInt32:
      // Every integer is widened to long long and printed with "ll", so one pattern serves all
      // lengths. Values for hh and h are narrowed first: %hhd of 200 prints -56.
      value = va_arg(*args, int);
      break;
    case Length::kChar:
      value = static_cast<signed char>(va_arg(*args, int));
      break;
    case Length::kShort:
      value = static_cast<short>(va_arg(*args, int));
      break;
    case Length::kLong:
      value = va_arg(*args, long);
      break;
    case Length::kLongLong:
      value = va_arg(*args, long long);
      break;
    case Length::kIntMax:
      value = static_cast<long long>(va_arg(*args, intmax_t));
      break;
    case Length::kSize:
    case Length::kPtrDiff:
      value = va_arg(*args, ptrdiff_t);
      break;
    default:
      return false;
  }
  wchar_t pattern[24];
  BuildPattern(c, L"ll", c.type, true, pattern);
  return AppendPiece(out, pattern, c.width, c.precision, value);
}

bool AppendUnsigned(std::wstring* out, const Conversion& c, va_list* args) {
  unsigned long long value;
  switch (c.length) {
    case Length::kNone:
    case Length::kInt32:
      value = va_arg(*args, unsigned int);
      break;
    case Length::kChar:
      // Narrowing keeps the low bits: %hhu of 300 prints 44.
      value = static_cast<unsigned char>(va_arg(*args, unsigned int));
      break;
    case Length::kShort:
      value = static_cast<unsigned short>(va_arg(*args, unsigned int));
      break;
    case Length::kLong:
      value = va_arg(*args, unsigned long);
      break;
    case Length::kLongLong:
      value = va_arg(*args, unsigned long long);
      break;
    case Length::kIntMax:
      value = static_cast<unsigned long long>(va_arg(*args, uintmax_t));
      break;
    case Length::kSize:
    case Length::kPtrDiff:
      value = va_arg(*args, size_t);
      break;
    default:
      return false;
  }
  wchar_t pattern[24];
  BuildPattern(c, L"ll", c.type, true, pattern);
  return AppendPiece(out, pattern, c.width, c.precision, value);
}

// %s and %c take wide text in a wide format; %S and %C narrow text; h forces
// narrow and l or w wide, whichever the letter.
bool TakesNarrowText(const Conversion& c) {
  // For example %hs and %S read narrow text, while %ls, %ws and %lS read wide text.
  if (c.length == Length::kShort) return true;
  if (c.length == Length::kLong || c.length == Length::kWide) return false;
  return c.type == L'S' || c.type == L'C';
}

bool AppendText(std::wstring* out, const Conversion& c, va_list* args) {
  if (c.length != Length::kNone && c.length != Length::kShort && c.length != Length::kLong &&
      c.length != Length::kWide) {
    return false;
  }
  wchar_t pattern[24];
  // The pattern is always "%ls", so narrow text is converted from UTF-8 first. The precision then
  // counts wide characters, not bytes.
  BuildPattern(c, L"l", L's', true, pattern);
  if (!TakesNarrowText(c)) {
    const wchar_t* text = va_arg(*args, const wchar_t*);
    return AppendPiece(out, pattern, c.width, c.precision, text != nullptr ? text : L"(null)");
  }
  const char* text = va_arg(*args, const char*);
  // A null pointer of either kind prints "(null)", still padded and cut by width and precision.
  if (text == nullptr) return AppendPiece(out, pattern, c.width, c.precision, L"(null)");
  const std::wstring wide = Utf8ToWide(text, std::strlen(text));
  return AppendPiece(out, pattern, c.width, c.precision, wide.c_str());
}

bool AppendCharacter(std::wstring* out, const Conversion& c, va_list* args) {
  if (c.length != Length::kNone && c.length != Length::kShort && c.length != Length::kLong &&
      c.length != Length::kWide) {
    return false;
  }
  wint_t character;
  if (TakesNarrowText(c)) {
    const char byte = static_cast<char>(va_arg(*args, int));
    const std::wstring wide = Utf8ToWide(&byte, 1);
    // When the single byte yields no wide character, U+FFFD is printed in its place.
    character = wide.empty() ? 0xFFFD : static_cast<wint_t>(wide[0]);
  } else {
    character = static_cast<wint_t>(static_cast<wchar_t>(va_arg(*args, int)));
  }
  wchar_t pattern[24];
  // %c takes no precision, so the pattern omits ".*" and only the width is passed.
  BuildPattern(c, L"l", L'c', false, pattern);
  return AppendPiece(out, pattern, c.width, character);
}

bool AppendFloat(std::wstring* out, const Conversion& c, va_list* args) {
  wchar_t pattern[24];
  if (c.length == Length::kLongDouble) {
    BuildPattern(c, L"L", c.type, true, pattern);
    return AppendPiece(out, pattern, c.width, c.precision, va_arg(*args, long double));
  }
  // 'l' on a float letter is accepted and read as a double, the same as no prefix.
  if (c.length != Length::kNone && c.length != Length::kLong) return false;
  BuildPattern(c, L"", c.type, true, pattern);
  return AppendPiece(out, pattern, c.width, c.precision, va_arg(*args, double));
}

bool AppendConversion(std::wstring* out, const Conversion& c, va_list* args) {
  switch (c.type) {
    case L'%':
      // Any flags or width given with "%%" are parsed but ignored; one '%' is written.
      out->push_back(L'%');
      return true;
    case L'd':
    case L'i':
      return AppendSigned(out, c, args);
    case L'u':
    case L'o':
    case L'x':
    case L'X':
      return AppendUnsigned(out, c, args);
    case L's':
    case L'S':
      return AppendText(out, c, args);
    case L'c':
    case L'C':
      return AppendCharacter(out, c, args);
    case L'f':
    case L'F':
    case L'e':
    case L'E':
    case L'g':
    case L'G':
    case L'a':
    case L'A':
      return AppendFloat(out, c, args);
    case L'p': {
      wchar_t pattern[24];
      // No precision applies to %p; the host library's own %p layout is used.
      BuildPattern(c, L"", L'p', false, pattern);
      return AppendPiece(out, pattern, c.width, va_arg(*args, void*));
    }
    default:
      // %n writes through a pointer: the Windows runtime refuses it by
      // default, and so does this one. Unknown letters are errors there too.
      return false;
  }
}

}  // namespace

bool AppendWindowsFormat(std::wstring* out, const wchar_t* format, va_list args) {
  va_list pass;
  // The copy keeps the caller's list usable afterwards, while every conversion advances this
  // shared one.
  va_copy(pass, args);
  bool ok = true;
  const wchar_t* at = format;
  while (*at != 0) {
    const wchar_t* percent = std::wcschr(at, L'%');
    if (percent == nullptr) {
      out->append(at);
      break;
    }
    out->append(at, static_cast<size_t>(percent - at));
    at = percent + 1;
    Conversion conversion;
    // When parsing fails, nothing is appended for that conversion. Either failure ends the walk,
    // and the remaining format is dropped.
    if (!ParseConversion(&at, &pass, &conversion) || !AppendConversion(out, conversion, &pass)) {
      ok = false;
      break;
    }
  }
  va_end(pass);
  return ok;
}

}  // namespace posix
}  // namespace qvplatform
