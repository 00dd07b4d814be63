/*
 * Tests the parsing helpers behind the logger's log.ini settings, then the whole path from file
 * bytes to a LoggerConfig. The small helpers come first: SplitText, the trims, StripComment,
 * GetValue, StripTrailingSemicolons, LevelFromWord and ReadSignedDecimal. ApplyLogIniText combines
 * them line by line, ReadTextFile turns file bytes into wide text within a size limit, and
 * ReadLogIni chains the two. Every configuration test starts from Defaults() and compares all five
 * fields through ExpectSameConfig, so a setting that leaks into another field fails too. Tests
 * that touch the disk each get a TempFolder of their own.
 */
#include "util/logging/logger_config.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/files.h"
#include "util/paths.h"

namespace qvutil {
namespace logimpl {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();
// Expected paths are built with the platform separator, so the same expectations hold on Windows
// and POSIX.
const std::wstring kSep(1, qvplatform::kPathSeparator);

// A fresh folder below the system's temporary folder, removed with all its
// content at the end of the test.
class TempFolder {
 public:
  TempFolder() {
    // The random value and the clock ticks together keep parallel test processes from sharing a
    // folder.
    std::random_device random;
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    path_ = fs::temp_directory_path() /
            ("qvnt_logger_config_" + std::to_string(random()) + "_" + std::to_string(ticks));
    // Turns the separators into the platform's own, so path() matches strings built with kSep.
    path_.make_preferred();
    // This overload throws on failure, so a test never runs in a folder that does not exist.
    fs::create_directories(path_);
  }
  ~TempFolder() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // Without a final separator.
  std::wstring path() const { return path_.wstring(); }
  std::wstring Child(const std::wstring& name) const { return path() + kSep + name; }

 private:
  fs::path path_;
};

void WriteBytes(const std::wstring& path, const std::string& bytes) {
  // Binary mode writes the bytes unchanged, with no newline translation. Truncation lets loops
  // reuse one log.ini path, case after case.
  std::ofstream out(fs::path(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::wstring> Split(const std::wstring& text, const std::wstring& separator,
                                bool* result) {
  // The stale entry shows whether SplitText clears its output first. The cases that expect no
  // pieces would fail if it appended.
  std::vector<std::wstring> pieces{L"stale"};
  *result = SplitText(text, separator, pieces);
  return pieces;
}

// Empty pieces are dropped and a separator is matched left to right. In "a###b" with "##", the
// first two '#' form the separator and "#b" remains. A lone \n or \r stays inside a piece when the
// separator is "\r\n".
TEST(SplitText, KeepsNonEmptyPiecesInOrder) {
  using Pieces = std::vector<std::wstring>;
  struct Case {
    const wchar_t* text;
    const wchar_t* separator;
    Pieces expected;
  } cases[] = {
      {L"a,b,c", L",", {L"a", L"b", L"c"}},
      {L",,a,,b,,", L",", {L"a", L"b"}},
      {L"", L",", {}},
      {L",,,", L",", {}},
      {L"abc", L",", {L"abc"}},
      {L"a\r\nb\nc\r\r\n\r\nd", L"\r\n", {L"a", L"b\nc\r", L"d"}},
      {L"a###b", L"##", {L"a", L"#b"}},
      {L"Level==Debug", L"=", {L"Level", L"Debug"}},
  };
  for (const Case& c : cases) {
    bool result = false;
    EXPECT_EQ(Split(c.text, c.separator, &result), c.expected) << c.text;
    EXPECT_TRUE(result) << c.text;
  }
}

// An empty separator fails at once and still clears the output: the stale entry is gone.
TEST(SplitText, EmptySeparatorFailsWithNoPieces) {
  bool result = true;
  EXPECT_TRUE(Split(L"a,b", L"", &result).empty());
  EXPECT_FALSE(result);
}

TEST(SplitText, StopsAfterPassLimit) {
  // Each pass consumes one separator, the one appended to the text included.
  std::wstring pieces;
  for (int32_t i = 1; i < kSplitPassLimit; ++i) pieces += L"a,";
  pieces += L"a";
  bool result = false;
  EXPECT_EQ(Split(pieces, L",", &result).size(), static_cast<size_t>(kSplitPassLimit));
  EXPECT_TRUE(result);

  // Either tail needs one pass more than the limit allows. SplitText reports failure but keeps the
  // first kSplitPassLimit pieces, the last still "a", so ",b" never yields a "b".
  for (const wchar_t* tail : {L",", L",b"}) {
    const std::vector<std::wstring> cut = Split(pieces + tail, L",", &result);
    EXPECT_FALSE(result) << tail;
    ASSERT_EQ(cut.size(), static_cast<size_t>(kSplitPassLimit)) << tail;
    EXPECT_EQ(cut.back(), L"a") << tail;
  }
}

TEST(Trim, RemovesWhiteSpaceAtOneEndInPlace) {
  std::wstring text = L" \t\r\n\v\fa b\t \r\n\v\f";
  std::wstring left = text;
  // The address check shows the trim works in place and returns the same string. Vertical tab and
  // form feed count as white space, and inner white space stays.
  EXPECT_EQ(&TrimLeft(left), &left);
  EXPECT_EQ(left, L"a b\t \r\n\v\f");
  std::wstring right = text;
  EXPECT_EQ(&TrimRight(right), &right);
  EXPECT_EQ(right, L" \t\r\n\v\fa b");
  std::wstring blank = L" \t ";
  EXPECT_EQ(TrimLeft(blank), L"");
  blank = L" \t ";
  EXPECT_EQ(TrimRight(blank), L"");
}

// StripComment keeps what comes before the first "##", so "a##b##c" gives "a". A line that begins
// with "##" gives the text after it. GetValue returns the text after '=' only when splitting on
// "=" leaves exactly two non-empty pieces. "Level==Debug" gives "Debug", while "Level=Debug=Info",
// "Level=" and "=Debug" give nothing. The value is not trimmed, and it keeps any comment.
TEST(LineHelpers, CommentValueAndSemicolons) {
  struct Case {
    const wchar_t* line;
    const wchar_t* comment_stripped;
    const wchar_t* value;
  } cases[] = {
      {L"", L"", L""},
      {L"Level=Debug", L"Level=Debug", L"Debug"},
      {L"Level=Debug ## verbose", L"Level=Debug ", L"Debug ## verbose"},
      {L"a##b##c", L"a", L""},
      {L"##x", L"x", L""},
      {L"####", L"", L""},
      {L"Level==Debug", L"Level==Debug", L"Debug"},
      {L"Level=Debug=Info", L"Level=Debug=Info", L""},
      {L"Level=", L"Level=", L""},
      {L"=Debug", L"=Debug", L""},
      {L"Level = Debug", L"Level = Debug", L" Debug"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StripComment(c.line), c.comment_stripped) << c.line;
    EXPECT_EQ(GetValue(c.line), c.value) << c.line;
  }

  struct Semicolons {
    const wchar_t* text;
    const wchar_t* expected;
  } semicolons[] = {
      {L"Level=Debug;;", L"Level=Debug"},
      {L"a;b", L"a;b"},
      {L";;;", L""},
      {L"a; ;", L"a; "},
      {L"", L""},
  };
  for (const Semicolons& c : semicolons) {
    std::wstring text = c.text;
    // Only semicolons at the very end go, repeatedly. A space stops the stripping, as in "a; ;"
    // giving "a; ".
    EXPECT_EQ(&StripTrailingSemicolons(text), &text);
    EXPECT_EQ(text, c.expected) << c.text;
  }
}

// Each word maps to one bit (Debug 1, Info 2, Warning 4, Error 8, Fatal 16), and All maps to 255.
// Any other spelling maps to 0 with no case folding or trimming, the same result as "Off".
TEST(LevelFromWord, ExactCaseSensitiveWords) {
  struct Case {
    const wchar_t* item;
    int32_t bits;
  } cases[] = {
      {L"Off", 0},    {L"Debug", 1}, {L"Info", 2},   {L"Warning", 4}, {L"Error", 8},
      {L"Fatal", 16}, {L"All", 255}, {L"debug", 0},  {L"DEBUG", 0},   {L" Info", 0},
      {L"Info ", 0},  {L"", 0},      {L"Debugs", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(LevelFromWord(c.item), c.bits) << c.item;
}

// Leading white space is skipped, then one optional sign is read, then digits up to the first
// non-digit. No digits yields 0, so "0x10" reads as 0. Values beyond the int32 range clamp to its
// bounds instead of wrapping.
TEST(ReadSignedDecimal, LeadingSpaceSignDigitsAndClamping) {
  struct Case {
    const wchar_t* text;
    int32_t expected;
  } cases[] = {
      {L"7", 7},
      {L" 7", 7},
      {L" \t-12abc", -12},
      {L"7x", 7},
      {L"x", 0},
      {L"", 0},
      {L"+5", 5},
      {L"+-5", 0},
      {L"- 5", 0},
      {L"007", 7},
      {L"0x10", 0},
      {L"2147483647", kInt32Max},
      {L"2147483648", kInt32Max},
      {L"99999999999999999999999", kInt32Max},
      {L"-2147483648", kInt32Min},
      {L"-2147483649", kInt32Min},
      {L"-99999999999999999999999", kInt32Min},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadSignedDecimal(c.text), c.expected) << c.text;
}

// A configuration with recognisable values, as the defaults would be.
LoggerConfig Defaults() {
  LoggerConfig config;
  // Ends with a separator, as real folders do, so a folder that changed shows up in the
  // comparison.
  config.folder = L"default-folder" + kSep;
  config.name = L"QVNetTrans.dll";
  return config;
}

void ExpectSameConfig(const LoggerConfig& actual, const LoggerConfig& expected,
                      const std::wstring& context) {
  EXPECT_EQ(actual.folder, expected.folder) << context;
  EXPECT_EQ(actual.maxFolders, expected.maxFolders) << context;
  EXPECT_EQ(actual.levelMask, expected.levelMask) << context;
  EXPECT_EQ(actual.category, expected.category) << context;
  EXPECT_EQ(actual.name, expected.name) << context;
}

// Settings that need no disk: every row is a whole log.ini and the values it
// leaves (the defaults being 20 folders, mask 255, no category).
TEST(ApplyLogIniText, LinesSetLevelMaxFoldersAndCategory) {
  // These cases show the order of work on each line. A line that begins with "##" after leading
  // white space is skipped whole, though StripComment alone would keep its text. Otherwise the
  // comment is stripped, the ends trimmed, then trailing semicolons removed. So "Level=Debug; ##
  // note" gives Debug, while "Level=Debug ;" keeps "Debug " and matches no word. Keys match
  // case-sensitively at the start of the line: "Levels=" and "CategoryText=" count, "level=" does
  // not. A lone CR leaves "Level=Info\rMaxFolders=3" one line with three '='-pieces, so the whole
  // line is ignored.
  struct Case {
    const wchar_t* text;
    int32_t levelMask;
    int32_t maxFolders;
    const wchar_t* category;
  } cases[] = {
      {L"Level=Debug,Info", 3, 20, L""},
      {L"Level=Debug, Info", 1, 20, L""},
      {L"Level=Off,Error", 8, 20, L""},
      {L"Level=Off", 0, 20, L""},
      {L"Level=All", 255, 20, L""},
      {L"Level=,,Debug,,Error,", 9, 20, L""},
      {L"Level=,,,", 0, 20, L""},
      {L"Level=Verbose", 0, 20, L""},
      {L"Level==Debug", 1, 20, L""},
      {L"Level=Debug=Info", 255, 20, L""},
      {L"Level=", 255, 20, L""},
      {L"Level = Debug", 0, 20, L""},
      {L"level=Debug", 255, 20, L""},
      {L"Levels=Warning", 4, 20, L""},
      {L"Level=Debug ## verbose", 1, 20, L""},
      {L"##Level=Debug", 255, 20, L""},
      {L" \t##Level=Debug", 255, 20, L""},
      {L"Level=Debug;", 1, 20, L""},
      {L"Level=Debug;;", 1, 20, L""},
      {L"Level=Debug ;", 0, 20, L""},
      {L"Level=Debug; ## note", 1, 20, L""},
      {L" \tLevel=Info \t", 2, 20, L""},
      {L"[Log]", 255, 20, L""},
      {L"Verbose=1", 255, 20, L""},
      {L"MaxFolders= 7", 255, 7, L""},
      {L"MaxFolders=7x", 255, 7, L""},
      {L"MaxFolders=x", 255, 0, L""},
      {L"MaxFolders=-3", 255, -3, L""},
      {L"MaxFolders=99999999999", 255, kInt32Max, L""},
      {L"MaxFolders=-99999999999", 255, kInt32Min, L""},
      {L"MaxFolders=5 ## keep ## more", 255, 5, L""},
      {L"Category=CConn", 255, 20, L"CConn"},
      {L"Category= CConn x ", 255, 20, L" CConn x"},
      {L"Category=a;b;;", 255, 20, L"a;b"},
      {L"Category=a=b", 255, 20, L""},
      {L"CategoryText=x", 255, 20, L"x"},
      // Lines end at CR LF or at LF alone, never at a lone CR; later lines
      // override earlier ones; an empty value keeps the earlier setting.
      {L"Level=Debug\r\nLevel=Error\r\n", 8, 20, L""},
      {L"Level=Debug\r\nLevel=\r\n", 1, 20, L""},
      {L"\r\n  \r\n\r\nLevel=Info\r\n\r\nMaxFolders=4\r\nCategory=C\r\n", 2, 4, L"C"},
      {L"Level=Debug\r\r\nMaxFolders=5", 1, 5, L""},
      {L"Level=Debug\nMaxFolders=3\n", 1, 3, L""},
      {L"Level=Debug\nLevel=Error\r\nMaxFolders=2", 8, 2, L""},
      {L"\n\n  \nLevel=Info ## note\n\nCategory=C;\n", 2, 20, L"C"},
      {L"Level=Info\rMaxFolders=3", 255, 20, L""},
      {L"MaxFolders=3\rLevel", 255, 3, L""},
      {L"Category=abc\nfoo\n", 255, 20, L"abc"},
  };
  for (const Case& c : cases) {
    // Fresh defaults for each case keep one case's settings out of the next.
    LoggerConfig config = Defaults();
    ApplyLogIniText(c.text, config);
    LoggerConfig expected = Defaults();
    expected.levelMask = c.levelMask;
    expected.maxFolders = c.maxFolders;
    expected.category = c.category;
    ExpectSameConfig(config, expected, c.text);
  }
}

std::wstring ConfiguredFolder(const std::wstring& base, const std::wstring& name) {
  // A configured folder gains a per-logger subfolder, "<name>.log". The default folder (see
  // DefaultLoggerConfig below) has none.
  return base + L"QVLog" + kSep + name + L".log" + kSep;
}

// With no final separator, with one, or with trailing semicolons and a comment, the folder comes
// out in the same form and exists on disk. Level and folder count keep their defaults.
TEST(ApplyLogIniText, FolderLinesCreateTheLoggersOwnFolder) {
  const TempFolder temp;
  struct Case {
    std::wstring line;
    std::wstring expected;
  } cases[] = {
      {L"Folder=" + temp.Child(L"plain"), ConfiguredFolder(temp.Child(L"plain") + kSep, L"N")},
      {L"Folder=" + temp.Child(L"ended") + kSep,
       ConfiguredFolder(temp.Child(L"ended") + kSep, L"N")},
      {L"Folder=" + temp.Child(L"semi") + L";;  ## old",
       ConfiguredFolder(temp.Child(L"semi") + kSep, L"N")},
  };
  for (const Case& c : cases) {
    LoggerConfig config = Defaults();
    config.name = L"N";
    ApplyLogIniText(c.line + L"\r\n", config);
    EXPECT_EQ(config.folder, c.expected) << c.line;
    EXPECT_TRUE(qvplatform::IsDirectory(c.expected)) << c.line;
    EXPECT_EQ(config.maxFolders, 20);
    EXPECT_EQ(config.levelMask, 255);
  }
}

TEST(ApplyLogIniText, EveryFolderLineCreatesItsFolderAndTheLastWins) {
  const TempFolder temp;
  LoggerConfig config = Defaults();
  // Each Folder line creates its directory even when a later line overrides it. The empty final
  // Folder= keeps the second.
  ApplyLogIniText(L"Folder=" + temp.Child(L"first") + L"\r\nFolder=" + temp.Child(L"second") +
                      L"\r\nFolder=\r\n",
                  config);
  const std::wstring first = ConfiguredFolder(temp.Child(L"first") + kSep, L"QVNetTrans.dll");
  const std::wstring second = ConfiguredFolder(temp.Child(L"second") + kSep, L"QVNetTrans.dll");
  EXPECT_TRUE(qvplatform::IsDirectory(first));
  EXPECT_TRUE(qvplatform::IsDirectory(second));
  EXPECT_EQ(config.folder, second);
}

TEST(ApplyLogIniText, FolderThatCannotBeCreatedIsStillUsed) {
  const TempFolder temp;
  WriteBytes(temp.Child(L"file"), "x");
  LoggerConfig config = Defaults();
  // "sub" would lie below a regular file, so it can never be created. The config still names that
  // path, and no directory appears.
  ApplyLogIniText(L"Folder=" + temp.Child(L"file") + kSep + L"sub", config);
  const std::wstring expected =
      ConfiguredFolder(temp.Child(L"file") + kSep + L"sub" + kSep, L"QVNetTrans.dll");
  EXPECT_EQ(config.folder, expected);
  EXPECT_FALSE(qvplatform::IsDirectory(expected));
}

TEST(ApplyLogIniText, DotSlashFolderIsTheProcessFolder) {
  const std::wstring processFolder = GetProcessFolder();
  ASSERT_FALSE(processFolder.empty());
  const std::wstring qvlog = processFolder + L"QVLog";
  // Recorded so the cleanup removes QVLog only when this test created it.
  const bool hadQvLog = qvplatform::IsDirectory(qvlog);

  LoggerConfig config = Defaults();
  ApplyLogIniText(L"Folder=./\r\n", config);
  const std::wstring expected = processFolder + L"QVLog" + kSep + L"QVNetTrans.dll.log" + kSep;
  EXPECT_EQ(config.folder, expected);
  EXPECT_TRUE(qvplatform::IsDirectory(expected));

  // Leave the build folder as it was.
  std::error_code ignored;
  // Removes just this logger's subfolder, not other content under the process folder.
  fs::remove_all(fs::path(expected), ignored);
  if (!hadQvLog) fs::remove(fs::path(qvlog), ignored);
}

TEST(DefaultLoggerConfig, AppDataFolderAllLevelsAndTheName) {
  // The default folder is QVLog directly under the app-data folder, with no per-logger subfolder.
  // An empty name falls back to the module's own file title.
  const LoggerConfig config = DefaultLoggerConfig(L"QVNetTrans.dll");
  const std::wstring appData = GetAppDataFolder();
  ASSERT_FALSE(appData.empty());
  ASSERT_EQ(appData.back(), qvplatform::kPathSeparator);
  EXPECT_EQ(config.folder, appData + L"QVLog" + kSep);
  EXPECT_EQ(config.maxFolders, 20);
  EXPECT_EQ(config.levelMask, 255);
  EXPECT_EQ(config.category, L"");
  EXPECT_EQ(config.name, L"QVNetTrans.dll");

  const LoggerConfig unnamed = DefaultLoggerConfig(L"");
  EXPECT_FALSE(unnamed.name.empty());
  EXPECT_EQ(unnamed.name, GetModuleFileTitle(nullptr));
}

// Success returns 0. A UTF-8 byte-order mark is dropped, a byte that is not valid UTF-8 becomes
// U+FFFD, and a zero byte ends the text.
TEST(ReadTextFile, DecodesUtf8AfterAnOptionalByteOrderMark) {
  const TempFolder temp;
  struct Case {
    std::string bytes;
    std::wstring expected;
  } cases[] = {
      {"Level=Debug\r\nMaxFolders=3\r\n", L"Level=Debug\r\nMaxFolders=3\r\n"},
      {"\xEF\xBB\xBFLevel=Debug", L"Level=Debug"},
      {"\xEF\xBB\xBF", L""},
      {"Category=\xC3\x9C\xE2\x82\xAC\xF0\x9F\x98\x80", L"Category=\u00DC\u20AC\U0001F600"},
      {"a\xFF"
       "b",
       L"a\xFFFD"
       L"b"},
      {std::string("Level=Debug\0MaxFolders=3", 24), L"Level=Debug"},
  };
  for (const Case& c : cases) {
    const std::wstring path = temp.Child(L"log.ini");
    WriteBytes(path, c.bytes);
    std::wstring text = L"stale";
    EXPECT_EQ(ReadTextFile(path, text), 0) << c.bytes;
    EXPECT_EQ(text, c.expected) << c.bytes;
  }
}

TEST(ReadTextFile, EmptyFileEmptiesTheTextMissingFileLeavesIt) {
  const TempFolder temp;
  WriteBytes(temp.Child(L"empty.ini"), "");
  std::wstring text = L"stale";
  // An empty file is a success that empties the text. A missing one fails with a negative result
  // and leaves the text as it was.
  EXPECT_EQ(ReadTextFile(temp.Child(L"empty.ini"), text), 0);
  EXPECT_EQ(text, L"");

  text = L"stale";
  EXPECT_LT(ReadTextFile(temp.Child(L"missing.ini"), text), 0);
  EXPECT_EQ(text, L"stale");
}

// A huge log.ini costs the host no more than the limit: its whole lines
// within the first kMaxTextFileBytes are read, the rest (and a line the limit
// cuts in two) is not.
TEST(ReadTextFile, ReadsOnlyTheWholeLinesWithinTheLimit) {
  const TempFolder temp;
  const std::string first = "Level=Debug\r\n";
  const std::string comment = "## " + std::string(997, 'c') + "\r\n";  // 1 KiB a line
  // The filler line is sized so that the whole lines end exactly 10 bytes before the limit. The
  // next line, 19 bytes long, then starts inside the limit and ends past it, so it is cut in two
  // and left out. With ASCII bytes, each byte is one character, so the text length equals the byte
  // count. The final "Level=Info", far past the limit, is never read, and the mask stays at
  // Debug's 1.
  std::string bytes = first;
  while (bytes.size() + comment.size() <= kMaxTextFileBytes - 100) bytes += comment;
  bytes += "##" + std::string(kMaxTextFileBytes - 10 - bytes.size() - 4, 'f') + "\r\n";
  const size_t whole = bytes.size();
  ASSERT_EQ(whole, kMaxTextFileBytes - 10);
  bytes += "Level=Error,Fatal\r\n";  // across the limit
  while (bytes.size() < 4 * kMaxTextFileBytes) bytes += comment;
  bytes += "Level=Info\r\n";
  const std::wstring path = temp.Child(L"log.ini");
  WriteBytes(path, bytes);
  std::wstring text;
  ASSERT_EQ(ReadTextFile(path, text), 0);
  EXPECT_EQ(text.size(), whole);
  EXPECT_EQ(text.substr(0, first.size()), L"Level=Debug\r\n");

  LoggerConfig config = Defaults();
  ReadLogIni(path, config);
  EXPECT_EQ(config.levelMask, 1);
}

TEST(ReadLogIni, FileContentAppliesAndUnusableFilesLeaveTheDefaults) {
  const TempFolder temp;
  // A UTF-16LE "Level=Debug\r\n" with its FF FE mark, 28 bytes. Read as UTF-8, the text ends at
  // the zero byte after the 'L', so neither form sets anything and the mask stays 255.
  const std::string utf16 = std::string("\xFF\xFEL\0e\0v\0e\0l\0=\0D\0e\0b\0u\0g\0\r\0\n\0", 28);
  struct Case {
    const char* what;
    std::string bytes;
    int32_t levelMask;
  } cases[] = {
      {"utf-8", "Level=Debug\r\n", 1},
      {"byte-order mark", "\xEF\xBB\xBFLevel=Debug\r\n", 1},
      {"utf-16", utf16, 255},
      {"utf-16 without mark", utf16.substr(2), 255},
      {"empty", "", 255},
      {"byte-order mark only", "\xEF\xBB\xBF", 255},
  };
  for (const Case& c : cases) {
    const std::wstring path = temp.Child(L"log.ini");
    WriteBytes(path, c.bytes);
    LoggerConfig config = Defaults();
    ReadLogIni(path, config);
    LoggerConfig expected = Defaults();
    expected.levelMask = c.levelMask;
    ExpectSameConfig(config, expected, std::wstring(c.what, c.what + std::strlen(c.what)));
  }

  LoggerConfig config = Defaults();
  // A missing file changes nothing in the configuration.
  ReadLogIni(temp.Child(L"missing.ini"), config);
  ExpectSameConfig(config, Defaults(), L"missing");
  // The per-user folder is made whether or not anything is read.
  EXPECT_TRUE(qvplatform::IsDirectory(GetAppDataFolder()));
}

}  // namespace
}  // namespace logimpl
}  // namespace qvutil
