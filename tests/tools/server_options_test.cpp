/*
 * Drives ParseServerOptions with a vector of arguments and checks the defaults, the conversion of
 * every option, that a help flag wins, that malformed input fails with a message, and that every
 * option ServerUsage lists is one the parser accepts. The vector carries no program name, and its
 * first element is parsed as an option.
 */
#include "tools/server_options.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace qvtest {
namespace {

// Passes the vector as argc and argv; the empty vector in the defaults test gives a count of zero.
bool Parse(const std::vector<const char*>& args, qvtools::ServerOptions* options, bool* help,
           std::string* error) {
  return qvtools::ParseServerOptions(static_cast<int>(args.size()), args.data(), options, help,
                                     error);
}

TEST(ServerOptionsTest, DefaultsWithoutArguments) {
  qvtools::ServerOptions options;
  // Starts as true so the test shows that the parser clears it.
  bool help = true;
  std::string error;
  ASSERT_TRUE(Parse({}, &options, &help, &error));
  EXPECT_FALSE(help);
  EXPECT_EQ(options.port, qvtools::kDefaultServerPort);
  EXPECT_EQ(options.mode, qvtools::ServerMode::kEcho);
  EXPECT_TRUE(options.tokens.empty());
  EXPECT_TRUE(options.link.Perfect());
  EXPECT_EQ(options.duration_ms, 0u);
  EXPECT_EQ(options.forget_after_ms, 180000u);
}

TEST(ServerOptionsTest, ReadsEveryOption) {
  qvtools::ServerOptions options;
  bool help = false;
  std::string error;
  // Exercises each conversion: 5% becomes 0.05, seconds become milliseconds (2.5 gives 2500 and
  // 0.25 gives 250), a token may be hex and a user id negative, port 0 is accepted, and the seed
  // takes the full 64-bit range.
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
                     "--quiet"},
                    &options, &help, &error))
      << error;
  EXPECT_EQ(options.port, 0);
  EXPECT_EQ(options.mode, qvtools::ServerMode::kRelay);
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
  EXPECT_TRUE(options.quiet);
}

TEST(ServerOptionsTest, HelpWins) {
  for (const char* flag : {"--help", "-h"}) {
    qvtools::ServerOptions options;
    bool help = false;
    std::string error;
    // The parse still succeeds with help set, even though the unknown --bogus follows the flag.
    ASSERT_TRUE(Parse({"--port", "1", flag, "--bogus"}, &options, &help, &error));
    EXPECT_TRUE(help);
  }
}

TEST(ServerOptionsTest, RefusesWhatItDoesNotUnderstand) {
  // Each case fails for one reason: a missing value, a port past 65535 or with trailing letters, a
  // token without a user, with a non-numeric user, with a value past 32 bits or with a bare 0x, a
  // rate outside 0..1 or 0..100%, a rate that is not a number or is written with an exponent, a
  // delay past 60000, a zero forget-after, a negative duration, an unknown option, or a word
  // without dashes.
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
      {"--verbose"},
      {"port", "1"},
  };
  for (const std::vector<const char*>& args : bad) {
    SCOPED_TRACE(args[0] + std::string(args.size() > 1 ? std::string(" ") + args[1] : ""));
    qvtools::ServerOptions options;
    bool help = false;
    std::string error;
    EXPECT_FALSE(Parse(args, &options, &help, &error));
    // Every refusal must also leave a message in error.
    EXPECT_FALSE(error.empty());
  }
}

// Every option the help text lists is one the parser takes, and the text says
// how to point a host at the server.
TEST(ServerOptionsTest, UsageDocumentsEveryOption) {
  const std::string usage = qvtools::ServerUsage();
  const std::map<std::string, const char*> values = {
      {"--port", "1"},    {"--mode", "echo"},      {"--token", "1=2"}, {"--loss", "0"},
      {"--reorder", "0"}, {"--duplicate", "0"},    {"--delay", "0"},   {"--jitter", "0"},
      {"--seed", "1"},    {"--forget-after", "1"}, {"--duration", "1"}};
  std::set<std::string> listed;
  // Picks out the option names that start a line after two spaces of indent.
  const std::regex option("\\n  (--[a-z-]+)");
  for (std::sregex_iterator it(usage.begin(), usage.end(), option), end; it != end; ++it) {
    listed.insert((*it)[1]);
  }
  // The map holds the eleven options that take a value; --quiet and --help are the other two.
  EXPECT_EQ(listed.size(), values.size() + 2);  // and --quiet, --help
  for (const std::string& name : listed) {
    SCOPED_TRACE(name);
    qvtools::ServerOptions options;
    bool help = false;
    std::string error;
    std::vector<const char*> args = {name.c_str()};
    const auto value = values.find(name);
    // Options missing from the map are flags and are passed on their own.
    if (value != values.end()) args.push_back(value->second);
    EXPECT_TRUE(Parse(args, &options, &help, &error)) << error;
  }
  // The usage text must also show how a host connects and state the default port.
  EXPECT_NE(usage.find("Connect(inet_addr(\"127.0.0.1\"), htons(PORT))"), std::string::npos);
  EXPECT_NE(usage.find("SetUserInfo"), std::string::npos);
  EXPECT_NE(usage.find("default 47000"), std::string::npos);
}

}  // namespace
}  // namespace qvtest
