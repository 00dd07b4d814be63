/*
 * Tests the command-line parser of the server tool. ParseServerOptions fills a ServerOptions from
 * an argv-style array and returns an Outcome of run, help, version or bad, and it writes a message
 * into error when it refuses the input. The local Parse helper turns that outcome into a success
 * flag and a help flag, so most tests can assert on booleans. The tests cover the defaults, every
 * accepted option with its unit conversion, the rule that help and version win over later bad
 * words, which inputs are rejected and how the errors are worded, hex token parsing, and whether
 * the usage text lists only options the parser takes.
 */
#include "tools/qvnt_server/server_options.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace qvtest {
namespace {

using Outcome = qvcli::CommandLine::Outcome;

// Returns false only for kBad, so kHelp and kVersion both count as success. help is set only when
// the outcome is kHelp, which lets callers tell help apart from an ordinary run.
bool Parse(const std::vector<const char*>& args, qvtools::ServerOptions* options, bool* help,
           std::string* error) {
  const Outcome outcome =
      qvtools::ParseServerOptions(static_cast<int>(args.size()), args.data(), options, error);
  *help = outcome == Outcome::kHelp;
  return outcome != Outcome::kBad;
}

TEST(ServerOptionsTest, DefaultsWithoutArguments) {
  qvtools::ServerOptions options;
  // help starts true so the test proves Parse clears it rather than just leaving it untouched.
  bool help = true;
  std::string error;
  ASSERT_TRUE(Parse({}, &options, &help, &error));
  EXPECT_FALSE(help);
  EXPECT_EQ(options.port, qvtools::kDefaultServerPort);
  EXPECT_EQ(options.mode, qvtools::ServerMode::kEcho);
  EXPECT_TRUE(options.tokens.empty());
  EXPECT_TRUE(options.link.Perfect());
  EXPECT_EQ(options.duration_ms, 0u);
  // With no arguments, forget_after_ms is 180000, that is 180 seconds.
  EXPECT_EQ(options.forget_after_ms, 180000u);
}

TEST(ServerOptionsTest, ReadsEveryOption) {
  qvtools::ServerOptions options;
  bool help = false;
  std::string error;
  // The values exercise the conversions. "5%" becomes 0.05 while "0.02" is taken as a fraction.
  // --forget-after "2.5" and --duration "0.25" are seconds and become 2500 and 250 ms. --seed
  // takes the full unsigned 64-bit maximum.
  ASSERT_TRUE(Parse({"--port",         "0",
                     "--mode",         "relay",
                     "--token",        "1001=0x1001CAFE",
                     "--token",        "-7=42",
                     "--token",        "1001=5",
                     "--loss",         "5%",
                     "--reorder",      "0.02",
                     "--duplicate",    "1",
                     "--delay",        "30",
                     "--jitter",       "7",
                     "--seed",         "18446744073709551615",
                     "--forget-after", "2.5",
                     "--duration",     "0.25",
                     "--max-clients",  "5000",
                     "--quiet"},
                    &options, &help, &error))
      << error;
  EXPECT_EQ(options.port, 0);
  EXPECT_EQ(options.mode, qvtools::ServerMode::kRelay);
  // Three --token flags name only two users. The second value for 1001, 5, replaces 0x1001CAFE,
  // and the negative uid -7 is accepted.
  ASSERT_EQ(options.tokens.size(), 2u);
  EXPECT_EQ(options.tokens.at(1001), 5u);  // the last one for a user wins
  EXPECT_EQ(options.tokens.at(-7), 42u);
  EXPECT_DOUBLE_EQ(options.link.loss, 0.05);
  EXPECT_DOUBLE_EQ(options.link.reorder, 0.02);
  EXPECT_DOUBLE_EQ(options.link.duplicate, 1.0);
  EXPECT_EQ(options.link.delay_ms, 30u);
  EXPECT_EQ(options.link.jitter_ms, 7u);
  EXPECT_EQ(options.seed, 18446744073709551615ull);
  EXPECT_EQ(options.forget_after_ms, 2500u);
  EXPECT_EQ(options.duration_ms, 250u);
  EXPECT_EQ(options.max_clients, 5000u);
  EXPECT_TRUE(options.quiet);
}

TEST(ServerOptionsTest, HelpWins) {
  // Help is reported even though --bogus comes after it, so an unknown option later on the line
  // does not turn the outcome into kBad.
  for (const char* flag : {"--help", "-h"}) {
    qvtools::ServerOptions options;
    bool help = false;
    std::string error;
    ASSERT_TRUE(Parse({"--port", "1", flag, "--bogus"}, &options, &help, &error));
    EXPECT_TRUE(help);
  }
}

TEST(ServerOptionsTest, RefusesWhatItDoesNotUnderstand) {
  // Each case breaks one rule. Port must be a whole number in 0..65535, and a token must be
  // UID=TOKEN with a 32-bit value, an integer uid and strict digits. Separately, 0 and 65537 are
  // refused for --max-clients, and probabilities must lie in 0..1 (or up to 100%). The list also
  // covers a delay of 60001, a seed one past 2^64-1, a zero forget-after, a negative duration,
  // out-of-range burst and distance values, unknown options and bare words.
  const std::vector<std::vector<const char*>> bad = {
      {"--port"},
      {"--port", "65536"},
      {"--port", "-1"},
      {"--port", "80x"},
      {"--mode", "mirror"},
      {"--token", "1001"},
      {"--token", "=5"},
      {"--token", "abc=5"},
      {"--token", "1=4294967296"},
      {"--token", "1=0x"},
      {"--token", "0=0x0x0"},
      {"--token", "0=0x 1"},
      {"--token", "0=+1"},
      {"--token", "0=1 "},
      {"--token", "0=0x100000000"},
      {"--max-clients", "0"},
      {"--max-clients", "65537"},
      {"--loss", "1.5"},
      {"--loss", "101%"},
      {"--loss", "-0.1"},
      {"--loss", "%"},
      {"--reorder", "nan"},
      {"--duplicate", "1e-3"},
      {"--delay", "60001"},
      {"--jitter", "ten"},
      {"--seed", "18446744073709551616"},
      {"--forget-after", "0"},
      {"--duration", "-1"},
      {"--loss-burst", "0.5"},
      {"--loss-burst", "1001"},
      {"--extra-copy-distance", "16"},
      {"--verbose"},
      {"port", "1"},
  };
  for (const std::vector<const char*>& args : bad) {
    // Labels each failure with its first two words, for example "--port 65536".
    SCOPED_TRACE(args[0] + std::string(args.size() > 1 ? std::string(" ") + args[1] : ""));
    qvtools::ServerOptions options;
    bool help = false;
    std::string error;
    EXPECT_FALSE(Parse(args, &options, &help, &error));
    EXPECT_FALSE(error.empty());
  }
}

// A mistake is named for what it is, with the form the option expects.
TEST(ServerOptionsTest, SaysWhatItDidNotUnderstand) {
  const std::vector<std::pair<std::vector<const char*>, const char*>> cases = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"--bogus", "1"}, "unknown option --bogus"},
      {{"--quiet=1"}, "--quiet takes no value: --quiet=1"},
      {{"--port="}, "bad value for --port:  (expected --port N)"},
      {{"--bogus=1"}, "unknown option --bogus=1"},
      {{"--port", "1", "47001"}, "unexpected word '47001'"},
      {{"relay"}, "unexpected word 'relay'"},
      {{"--token", "1001"}, "bad value for --token: 1001 (expected --token UID=TOKEN)"},
      {{"--token", "0=0x0x0"}, "bad value for --token: 0=0x0x0 (expected --token UID=TOKEN)"},
      {{"--port"}, "missing value after --port (expected --port N)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first[0]);
    qvtools::ServerOptions options;
    std::string error;
    EXPECT_EQ(qvtools::ParseServerOptions(static_cast<int>(c.first.size()), c.first.data(),
                                          &options, &error),
              Outcome::kBad);
    // Only the start of the message is compared, so the parser may add more text after it. For
    // "--port=" the empty value sits between the colon and the two spaces.
    EXPECT_EQ(error.compare(0, std::strlen(c.second), c.second), 0) << error;
  }
  qvtools::ServerOptions options;
  std::string error;
  // --version still returns kVersion, even with --quiet before it and --bogus after it.
  const std::vector<const char*> version = {"--quiet", "--version", "--bogus"};
  EXPECT_EQ(qvtools::ParseServerOptions(3, version.data(), &options, &error), Outcome::kVersion);
}

TEST(ServerOptionsTest, HexTokensAreCheckedDigitByDigit) {
  // "0=010" gives 10, so a leading zero is read as decimal and not octal. The 0X prefix and hex
  // digits are accepted in either case, and 4294967295 is the largest value allowed.
  const std::vector<std::pair<const char*, uint32_t>> good = {
      {"0=0x0", 0u}, {"0=0XfFfFfFfF", 0xFFFFFFFFu}, {"0=4294967295", 0xFFFFFFFFu}, {"0=010", 10u}};
  for (const auto& c : good) {
    qvtools::ServerOptions options;
    std::string error;
    const std::vector<const char*> args = {"--token", c.first};
    ASSERT_EQ(qvtools::ParseServerOptions(2, args.data(), &options, &error), Outcome::kRun)
        << c.first;
    EXPECT_EQ(options.tokens.at(0), c.second) << c.first;
  }
}

// Every option the help text lists is one the parser takes, and the text says
// how to point a host at the server.
TEST(ServerOptionsTest, UsageDocumentsEveryOption) {
  const std::string usage = qvtools::ServerUsage();
  const std::map<std::string, const char*> values = {
      {"--port", "1"},           {"--mode", "echo"},  {"--token", "1=2"},
      {"--loss", "0"},           {"--reorder", "0"},  {"--duplicate", "0"},
      {"--delay", "0"},          {"--jitter", "0"},   {"--seed", "1"},
      {"--forget-after", "1"},   {"--duration", "1"}, {"--max-clients", "1"},
      {"--resend-attempts", "4"}, {"--loss-burst", "4"}, {"--extra-copy-distance", "3"}};
  std::set<std::string> listed;
  // An option counts as listed only where a line starts with two spaces and then --name, so
  // mentions elsewhere in the text are ignored.
  const std::regex option("\\n  (--[a-z-]+)");
  for (std::sregex_iterator it(usage.begin(), usage.end(), option), end; it != end; ++it) {
    listed.insert((*it)[1]);
  }
  // The extra three are flags that take no value.
  EXPECT_EQ(listed.size(), values.size() + 3);  // and --quiet, --help, --version
  for (const std::string& name : listed) {
    SCOPED_TRACE(name);
    qvtools::ServerOptions options;
    bool help = false;
    std::string error;
    if (name == "--version") continue;
    std::vector<const char*> args = {name.c_str()};
    const auto value = values.find(name);
    // Options missing from the map, which are --quiet and --help, are passed alone.
    if (value != values.end()) args.push_back(value->second);
    EXPECT_TRUE(Parse(args, &options, &help, &error)) << error;
  }
  // The usage text must show how a host connects on loopback, and it must state the default port
  // of 47000.
  EXPECT_NE(usage.find("Connect(inet_addr(\"127.0.0.1\"), htons(PORT))"), std::string::npos);
  EXPECT_NE(usage.find("SetUserInfo"), std::string::npos);
  EXPECT_NE(usage.find("default 47000"), std::string::npos);
}

}  // namespace
}  // namespace qvtest
