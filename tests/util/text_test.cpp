/*
 * Tests the text helpers: FormatText, which replaces a target string with printf-style wide
 * formatting; the wide and OEM string conversions; and CAutoBuffer, a zero-filled byte block with
 * a size. The FormatText cases fix the Windows runtime's reading of formats, with %s wide, %S
 * narrow and %I64 for 64 bits, so every build gives the same text. Broken formats throw QvError
 * and leave the target unchanged. The CAutoBuffer tests cover zero-filling, reuse at equal size,
 * and emptying on sizes of zero or below.
 */
#include "util/text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "util/error.h"

namespace qvutil {
namespace {

// Formats into a string that already holds other text, which must be replaced.
template <typename... Args>
std::wstring Formatted(const wchar_t* format, Args... args) {
  // The target starts with text, so a FormatText that appended instead of replacing would fail
  // every case.
  std::wstring target = L"previous text";
  // Arguments keep the types written by the caller, so 5000000000LL really arrives as a 64-bit
  // value for %lld and %I64d.
  FormatText(target, format, args...);
  return target;
}

TEST(FormatText, FormatsTheConversionsTheLibraryUses) {
  struct Case {
    std::wstring actual;
    const wchar_t* expected;
  };
  const Case kCases[] = {
      {Formatted(L"%04d-%02d-%02d %02d:%02d:%02d.%03d", 2024, 3, 5, 14, 7, 9, 42),
       L"2024-03-05 14:07:09.042"},
      {Formatted(L"Error [magic: 0x%x]", 255u), L"Error [magic: 0xff]"},
      {Formatted(L"HandleUdpResp error uid[%lld] != m_uid[%lld]", 5000000000LL, -9000000000LL),
       L"HandleUdpResp error uid[5000000000] != m_uid[-9000000000]"},
      {Formatted(L"%u packets, %d lost", 4294967295u, -1), L"4294967295 packets, -1 lost"},
      {Formatted(L"server %ls port %d", L"10.0.0.1", 8000), L"server 10.0.0.1 port 8000"},
      {Formatted(L"no conversions here"), L"no conversions here"},
      {Formatted(L""), L""},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.actual, c.expected);
}

// The Windows C runtime's reading of a wide format, which every build keeps.
TEST(FormatText, ReadsFormatsAsTheWindowsRuntimeDoes) {
  struct Case {
    const char* name;
    std::wstring actual;
    const wchar_t* expected;
  };
  // Each case is named, since a failed comparison of wide texts alone would not show which
  // conversion broke.
  const Case kCases[] = {
      {"I64d above 2^32", Formatted(L"uid[%I64d]", 5000000000LL), L"uid[5000000000]"},
      {"I64d negative", Formatted(L"%I64d", -9000000000LL), L"-9000000000"},
      {"I64d extremes", Formatted(L"%I64d %I64d", INT64_MIN, INT64_MAX),
       L"-9223372036854775808 9223372036854775807"},
      {"I64u all ones", Formatted(L"%I64u", UINT64_MAX), L"18446744073709551615"},
      {"I64 with width and hex",
       Formatted(L"[%12I64d|%-4I64u|%I64x]", 4294967296LL, 7ULL, 0x123456789ABCDEFULL),
       L"[  4294967296|7   |123456789abcdef]"},
      {"handshake message",
       Formatted(L"HandleUdpResp error uid[%I64d] != m_uid[%I64d]", 1234605616436508553LL, -1LL),
       L"HandleUdpResp error uid[1234605616436508553] != m_uid[-1]"},
      {"I64 between other values", Formatted(L"%d %I64d %d", 1, 1LL << 40, 2),
       L"1 1099511627776 2"},
      {"I32d", Formatted(L"%I32d", -5), L"-5"},
      {"s is wide", Formatted(L"[%s]", L"wide é"), L"[wide é]"},
      {"S is narrow", Formatted(L"[%S]", "narrow"), L"[narrow]"},
      {"hs is narrow, ls wide", Formatted(L"%hs/%ls", "ab", L"cd"), L"ab/cd"},
      {"string width and precision", Formatted(L"[%-6s|%5S|%.2s]", L"ab", "cd", L"xyz"),
       L"[ab    |   cd|xy]"},
      {"empty texts", Formatted(L"[%s%S]", L"", ""), L"[]"},
      {"c is wide, C narrow", Formatted(L"%c%C", static_cast<int>(L'w'), static_cast<int>('n')),
       L"wn"},
      {"percent sign", Formatted(L"100%% of %d", 3), L"100% of 3"},
      {"zero fill and hex", Formatted(L"%03d %x %X", 7, 255u, 255u), L"007 ff FF"},
      {"star width", Formatted(L"[%*d]", 4, 9), L"[   9]"},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

// What the translation on POSIX refuses; on Windows the runtime's own rules
// stand (its %n depends on the runtime's build).
TEST(FormatText, RefusesBrokenConversionsAndCountWrites) {
#ifdef _WIN32
  GTEST_SKIP() << "the Windows runtime formats by its own rules";
#endif
  // Three refusals: a format ending mid-conversion, %I64 with no conversion letter, and %n, which
  // would write a count through the pointer.
  for (const wchar_t* format : {L"ends inside a conversion %", L"%I64", L"written %n"}) {
    std::wstring target = L"kept";
    int written = 0;
    EXPECT_THROW(FormatText(target, format, &written), QvError) << format;
    EXPECT_EQ(target, L"kept");
  }
}

TEST(FormatText, GrowsTheTargetInsteadOfTruncating) {
  // shrink_to_fit leaves the target little capacity, so the 5002-character result forces it to
  // grow.
  const std::wstring long_text(5000, L'x');
  std::wstring target = L"short";
  target.shrink_to_fit();
  FormatText(target, L"[%ls]", long_text.c_str());
  EXPECT_EQ(target, L"[" + long_text + L"]");
}

TEST(FormatText, NullFormatThrowsInvalidArgAndKeepsTarget) {
  std::wstring target = L"kept";
  try {
    FormatText(target, nullptr);
    FAIL() << "expected QvError";
  } catch (const QvError& error) {
    // The code is checked both as the raw 32-bit value and as kEInvalidArg, so the two must agree.
    EXPECT_EQ(error.code(), static_cast<int32_t>(0x80070057u));
    EXPECT_EQ(error.code(), kEInvalidArg);
  }
  EXPECT_EQ(target, L"kept");
}

TEST(TextConversion, AsciiPassesThroughBothWays) {
  EXPECT_EQ(ToWideString("10.0.0.1"), L"10.0.0.1");
  EXPECT_EQ(ToWideString(""), L"");
  // A null narrow string converts to empty rather than failing.
  EXPECT_EQ(ToWideString(nullptr), L"");
  EXPECT_EQ(ToOemString(L"plain ASCII"), "plain ASCII");
  EXPECT_EQ(ToOemString(L""), "");
}

// Reads all m_nSize bytes, so a block that is zeroed only in part fails.
bool AllZero(const CAutoBuffer& buffer) {
  for (int32_t i = 0; i < buffer.m_nSize; ++i) {
    if (buffer.m_pBuffer[i] != 0) return false;
  }
  return true;
}

TEST(CAutoBuffer, StartsEmpty) {
  CAutoBuffer buffer;
  EXPECT_EQ(buffer.m_nSize, 0);
  EXPECT_EQ(buffer.m_pBuffer, nullptr);
}

TEST(CAutoBuffer, AllocateGivesZeroFilledBlocks) {
  CAutoBuffer buffer;
  ASSERT_TRUE(buffer.Allocate(16));
  EXPECT_EQ(buffer.m_nSize, 16);
  ASSERT_NE(buffer.m_pBuffer, nullptr);
  EXPECT_TRUE(AllZero(buffer));

  // A marked byte shows that the larger block, newly allocated, still comes back zeroed.
  buffer.m_pBuffer[15] = 0xFF;
  ASSERT_TRUE(buffer.Allocate(4096));
  EXPECT_EQ(buffer.m_nSize, 4096);
  ASSERT_NE(buffer.m_pBuffer, nullptr);
  EXPECT_TRUE(AllZero(buffer));
}

TEST(CAutoBuffer, SameSizeReusesTheBlockAndZeroFillsIt) {
  CAutoBuffer buffer;
  ASSERT_TRUE(buffer.Allocate(32));
  uint8_t* const block = buffer.m_pBuffer;
  for (int32_t i = 0; i < 32; ++i) block[i] = 0xA5;
  EXPECT_TRUE(buffer.Allocate(32));
  // Equal size keeps the same block address, but its 0xA5 bytes are cleared.
  EXPECT_EQ(buffer.m_pBuffer, block);
  EXPECT_EQ(buffer.m_nSize, 32);
  EXPECT_TRUE(AllZero(buffer));
}

// Zero and negative sizes release whatever is held and never allocate.
TEST(CAutoBuffer, ZeroOrNegativeSizeEmptiesAndReturnsFalse) {
  // INT32_MIN is the most negative size; each size is tried on an empty buffer and on one that
  // holds 64 bytes.
  for (int32_t size : {0, -1, -4096, INT32_MIN}) {
    CAutoBuffer empty;
    EXPECT_FALSE(empty.Allocate(size)) << size;
    EXPECT_EQ(empty.m_nSize, 0);
    EXPECT_EQ(empty.m_pBuffer, nullptr);

    CAutoBuffer holding;
    ASSERT_TRUE(holding.Allocate(64));
    EXPECT_FALSE(holding.Allocate(size)) << size;
    EXPECT_EQ(holding.m_nSize, 0);
    EXPECT_EQ(holding.m_pBuffer, nullptr);
  }
}

}  // namespace
}  // namespace qvutil
