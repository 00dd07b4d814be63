/*
 * Tests the qvcli command-line helpers. Three number parsers accept only an exact textual form and
 * otherwise return false. CommandLine is set up with Switch, Value and Words, and then Read turns
 * an argument list into an Outcome of run, help, version or bad, leaving the reason for bad in
 * error(). Takers registered with Value and Words return whether they accept a word, and a refusal
 * becomes a bad outcome with a message naming the option or the word.
 */
#include "tools/common/command_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qvtest {
namespace {

TEST(CommandLineTest, NumbersTakeExactlyTheirForm) {
  // One parse of ParseUnsigned: hex_ok is passed as its fourth argument, and value is only
  // compared when good is true.
  struct Case {
    const char* text;
    bool hex_ok;
    bool good;
    uint64_t value;
  };
  // The range is exactly 64 bits: UINT64_MAX passes and one more fails. "0x" is accepted only with
  // hex_ok and must be followed by hex digits alone. Signs, spaces on either side, exponents and
  // the empty string are all refused.
  const Case cases[] = {
      {"0", false, true, 0},
      {"42", false, true, 42},
      {"18446744073709551615", false, true, UINT64_MAX},
      {"18446744073709551616", false, false, 0},
      {"0x1F", true, true, 31},
      {"0x1F", false, false, 0},
      {"0x", true, false, 0},
      {"0x0x0", true, false, 0},
      {"0x-1", true, false, 0},
      {"0x 1", true, false, 0},
      {"-1", false, false, 0},
      {"+1", false, false, 0},
      {" 1", false, false, 0},
      {"1 ", false, false, 0},
      {"1e3", false, false, 0},
      {"", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // 7 is a sentinel: on refusal the expectation below requires it unchanged, so a parser that
    // writes a partial result before failing would be caught.
    uint64_t value = 7;
    EXPECT_EQ(qvcli::ParseUnsigned(c.text, 0, UINT64_MAX, c.hex_ok, &value), c.good);
    EXPECT_EQ(value, c.good ? c.value : 7u);
  }
  int64_t uid = 0;
  // The most negative int64 is accepted even though its magnitude is one past INT64_MAX, which is
  // refused just below.
  EXPECT_TRUE(qvcli::ParseSigned("-9223372036854775808", &uid));
  EXPECT_EQ(uid, INT64_MIN);
  EXPECT_FALSE(qvcli::ParseSigned("9223372036854775808", &uid));
  EXPECT_FALSE(qvcli::ParseSigned("--1", &uid));
  double number = 0.0;
  EXPECT_TRUE(qvcli::ParseDecimal("0.5", 1.0, &number));
  EXPECT_FALSE(qvcli::ParseDecimal(".", 1.0, &number));
  EXPECT_FALSE(qvcli::ParseDecimal("1.2.3", 10.0, &number));
}

TEST(CommandLineTest, ReadsSwitchesAndValuesAndStopsAtHelpOrVersion) {
  bool quiet = false;
  std::string name;
  qvcli::CommandLine line;
  line.Switch("--quiet", [&] { quiet = true; });
  line.Value("--name", "TEXT", [&](const char* v) {
    name = v;
    return true;
  });
  // "--name" takes the next word as its value even though it begins with "--", so the third word
  // is never read as an option.
  const std::vector<const char*> run = {"--quiet", "--name", "--looks-like-an-option"};
  EXPECT_EQ(line.Read(3, run.data()), qvcli::CommandLine::Outcome::kRun);
  EXPECT_TRUE(quiet);
  EXPECT_EQ(name, "--looks-like-an-option");  // a value is taken as it stands
  // "-h" ends the read with kHelp before the unknown "--bogus" can make it bad.
  const std::vector<const char*> help = {"-h", "--bogus"};
  EXPECT_EQ(line.Read(2, help.data()), qvcli::CommandLine::Outcome::kHelp);
  const std::vector<const char*> version = {"--version"};
  EXPECT_EQ(line.Read(1, version.data()), qvcli::CommandLine::Outcome::kVersion);
  // A switch given with "=" is refused, and the error names the option and the whole word.
  const std::vector<const char*> switch_value = {"--quiet=1"};
  EXPECT_EQ(line.Read(1, switch_value.data()), qvcli::CommandLine::Outcome::kBad);
  EXPECT_EQ(line.error(), "--quiet takes no value: --quiet=1");
  EXPECT_EQ(qvcli::UsageError("tool", "unknown option --x"),
            "tool: unknown option --x; tool --help lists the options");
  EXPECT_EQ(qvcli::VersionLine("tool"), std::string("tool ") + qvcli::Version());
}

// `--name=value` is `--name value`: the value is everything after the first
// `=`, possibly empty or holding `=` itself.
TEST(CommandLineTest, TakesAValueJoinedByAnEqualsSign) {
  struct Case {
    std::vector<const char*> words;
    qvcli::CommandLine::Outcome outcome;
    const char* value;  // what --name took, or the error
  };
  const Case cases[] = {
      {{"--name=x"}, qvcli::CommandLine::Outcome::kRun, "x"},
      {{"--name=1=2"}, qvcli::CommandLine::Outcome::kRun, "1=2"},
      {{"--name=--quiet"}, qvcli::CommandLine::Outcome::kRun, "--quiet"},
      {{"--name=a", "--name", "b"}, qvcli::CommandLine::Outcome::kRun, "b"},
      {{"--name="}, qvcli::CommandLine::Outcome::kBad,
       "bad value for --name:  (expected --name TEXT)"},
      {{"--nam=x"}, qvcli::CommandLine::Outcome::kBad, "unknown option --nam=x"},
      {{"--name=x", "y"}, qvcli::CommandLine::Outcome::kBad,
       "unexpected word 'y' (every value follows the option it is for)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0]);
    std::string name;
    qvcli::CommandLine line;
    line.Switch("--quiet", [] {});
    line.Value("--name", "TEXT", [&](const char* v) {
      name = v;
      return *v != '\0';
    });
    EXPECT_EQ(line.Read(static_cast<int>(c.words.size()), c.words.data()), c.outcome);
    EXPECT_EQ(c.outcome == qvcli::CommandLine::Outcome::kRun ? name : line.error(), c.value);
  }
}

TEST(CommandLineTest, WordsGoToTheirTakerUntilItRefuses) {
  std::vector<std::string> paths;
  qvcli::CommandLine line;
  line.Switch("--json", [] {});
  line.Words("at most one PATH", [&](const char* word) {
    if (!paths.empty()) return false;
    paths.push_back(word);
    return true;
  });
  const std::vector<const char*> one = {"a=b", "--json"};
  EXPECT_EQ(line.Read(2, one.data()), qvcli::CommandLine::Outcome::kRun);
  EXPECT_EQ(paths, std::vector<std::string>{"a=b"});
  const std::vector<const char*> two = {"c", "--bogus"};
  EXPECT_EQ(line.Read(2, two.data()), qvcli::CommandLine::Outcome::kBad);
  EXPECT_EQ(line.error(), "unexpected word 'c' (expected at most one PATH)");
}

}  // namespace
}  // namespace qvtest
