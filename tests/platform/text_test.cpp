#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <regex>
#include <string>
#include <vector>

namespace qvplatform {
namespace {

std::wstring Format(const wchar_t* format, ...) {
  std::wstring out = L"previous content";
  va_list args;
  va_start(args, format);
  const bool ok = FormatWide(&out, format, args);
  va_end(args);
  EXPECT_TRUE(ok);
  return out;
}

TEST(FormatWide, ProducesTheSameTextEverywhere) {
  const std::wstring long_text(1500, L'x');
  struct Case {
    std::wstring actual;
    std::wstring expected;
  };
  const std::vector<Case> cases = {
      {Format(L"%04d-%02d-%02d %02d:%02d:%02d.%03d", 2024, 3, 5, 14, 7, 9, 42),
       L"2024-03-05 14:07:09.042"},
      {Format(L"Error [magic: 0x%x]", 255), L"Error [magic: 0xff]"},
      {Format(L"%x|%u|%d", 0xDEADBEEFu, 4294967295u, -2147483647 - 1),
       L"deadbeef|4294967295|-2147483648"},
      {Format(L"%lld %lld", 5000000000LL, -5000000000LL), L"5000000000 -5000000000"},
      {Format(L"[%ls] %d%%", L"wide \u00e9\u4e2d", -7), L"[wide \u00e9\u4e2d] -7%"},
      {Format(L"%ls", L""), L""},
      {Format(L"no arguments"), L"no arguments"},
      {Format(L"%ls#%d", long_text.c_str(), 12345), long_text + L"#12345"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cases[i].actual, cases[i].expected);
  }
}

TEST(Utf8ToWide, DecodesWellFormedText) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
#ifdef _WIN32
  const std::wstring expected = L"a\u00e9\u20ac\xD83D\xDE00z";  // UTF-16 surrogate pair
#else
  const std::wstring expected = L"a\u00e9\u20ac\U0001F600z";
#endif
  EXPECT_EQ(Utf8ToWide(text.data(), text.size()), expected);
  EXPECT_EQ(Utf8ToWide("", 0), L"");
}

TEST(Utf8ToWide, ReplacesMalformedSequences) {
  // How many replacement characters an overlong form, a surrogate or a code
  // point beyond U+10FFFF becomes differs between decoders (one per maximal
  // subpart on Linux; Windows' own decoder may take more bytes at once);
  // there the case asks for one or more.
  struct Case {
    const char* name;
    std::string bytes;
    std::wstring expected;
    bool exact;
  };
  const std::vector<Case> cases = {
      {"stray continuation", "a\x80z", L"a\uFFFDz", true},
      {"overlong slash", "a\xC0\xAFz", L"a\uFFFD\uFFFDz", false},
      {"overlong three bytes", "a\xE0\x80\xAFz", L"a\uFFFD\uFFFD\uFFFDz", false},
      {"surrogate", "a\xED\xA0\x80z", L"a\uFFFD\uFFFD\uFFFDz", false},
      {"beyond U+10FFFF", "a\xF4\x90\x80\x80z", L"a\uFFFD\uFFFD\uFFFD\uFFFDz", false},
      {"broken off", "a\xE2\x82z", L"a\uFFFDz", true},
      {"truncated at the end", "a\xF0\x9F\x98", L"a\uFFFD", true},
      {"invalid lead", "a\xFFz", L"a\uFFFDz", true},
  };
  const std::wregex some_replacements(L"a\uFFFD+z");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring decoded = Utf8ToWide(c.bytes.data(), c.bytes.size());
    if (c.exact) {
      EXPECT_EQ(decoded, c.expected);
    } else {
      EXPECT_TRUE(std::regex_match(decoded, some_replacements));
    }
  }
}

TEST(AnsiToWide, ConvertsAsciiAndRejectsNothing) {
  EXPECT_EQ(AnsiToWide("plain text 123"), L"plain text 123");
  EXPECT_EQ(AnsiToWide(""), L"");
  EXPECT_EQ(AnsiToWide(nullptr), L"");
#ifndef _WIN32
  // UTF-8 stands in for the ANSI code page here.
  EXPECT_EQ(AnsiToWide("caf\xC3\xA9"), L"caf\u00e9");
#endif
}

TEST(WideToOem, ConvertsAndReplacesWhatItCannotShow) {
  EXPECT_EQ(WideToOem(L"Hello, 123!"), "Hello, 123!");
  EXPECT_EQ(WideToOem(L""), "");
#ifdef _WIN32
  // No OEM code page of a Western locale has this character.
  EXPECT_EQ(WideToOem(L"a\u4e2dz"), "a?z");
#else
  EXPECT_EQ(WideToOem(L"\u00e9\u20ac\U0001F600"), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  const std::wstring invalid = {L'a', static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000),
                                L'z'};
  EXPECT_EQ(WideToOem(invalid), "a??z");
#endif
}

}  // namespace
}  // namespace qvplatform
