// The log reader's parts, on log files the library's own logger wrote: the
// record parser (whole, in pieces, damaged), the filters, the output forms,
// where files are found, and the command line.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "tests/support/json_reader.h"
#include "tests/tools/qvnt_log/written_logs.h"
#include "tools/common/command_line.h"
#include "tools/qvnt_log/log_filter.h"
#include "tools/qvnt_log/log_output.h"
#include "tools/qvnt_log/log_records.h"
#include "tools/qvnt_log/log_sources.h"
#include "tools/qvnt_log/log_tool.h"
#include "util/logging/logger_config.h"

namespace qvlog {
namespace {

namespace fs = std::filesystem;
using qvtest::LogCall;
using qvtest::Utf8;

// Feeds the whole byte string to the parser in one call.
ParsedLog Parse(const std::string& bytes) {
  return ParseLogBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Maps the numeric levels in LogCall to the words the parser reports; any value other than 1, 2, 4
// or 8 maps to "Fatal".
const char* LevelWord(int32_t level) {
  switch (level) {
    case 1:
      return "Debug";
    case 2:
      return "Info";
    case 4:
      return "Warning";
    case 8:
      return "Error";
    default:
      return "Fatal";
  }
}

// Written once for the whole suite: starting a logger takes a moment.
class LogReaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { logs_ = new qvtest::WrittenLogs(); }
  static void TearDownTestSuite() {
    delete logs_;
    logs_ = nullptr;
  }
  static qvtest::WrittenLogs* logs_;
};
qvtest::WrittenLogs* LogReaderTest::logs_ = nullptr;

// Compares only offset, time, detail and summary. A size mismatch returns from this helper before
// any element is indexed.
void ExpectSameRecords(const std::vector<LogRecord>& got, const std::vector<LogRecord>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].offset, want[i].offset) << i;
    EXPECT_EQ(got[i].time, want[i].time) << i;
    EXPECT_EQ(got[i].detail, want[i].detail) << i;
    EXPECT_EQ(got[i].summary, want[i].summary) << i;
  }
}

// Each parsed record must match, in order, the SampleCalls entry that produced it.
TEST_F(LogReaderTest, ReadsEveryRecordTheLibraryWrote) {
  const std::string bytes = logs_->NetBytes();
  const ParsedLog parsed = Parse(bytes);
  EXPECT_TRUE(parsed.problems.empty());
  const std::vector<LogCall> calls = qvtest::SampleCalls();
  ASSERT_EQ(parsed.records.size(), calls.size());
  uint64_t previous_offset = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    const LogRecord& r = parsed.records[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(r.level, LevelWord(calls[i].level));
    EXPECT_EQ(r.category, "Net");
    EXPECT_EQ(r.className, Utf8(calls[i].className));
    EXPECT_EQ(r.summary, Utf8(calls[i].function));
    EXPECT_EQ(r.detail, Utf8(calls[i].message));
    // The length matches the 23-character time strings used in the filter and output tests below.
    EXPECT_EQ(r.time.size(), 23u) << r.time;
    EXPECT_FALSE(r.pid.empty());
    EXPECT_EQ(r.pid, parsed.records[0].pid);                           // one writing thread
    // The first record starts right after the two-byte byte-order mark, and later offsets must
    // strictly increase.
    EXPECT_TRUE(i == 0 ? r.offset == 2 : r.offset > previous_offset);  // after FF FE
    previous_offset = r.offset;
  }
}

// Feeding the bytes in pieces must give exactly what one whole feed gives. So the parser has to
// carry a partial record, or half a code unit, across Feed calls, and leave any judgement of the
// tail until Finish.
TEST_F(LogReaderTest, PiecesOfAnySizeGiveTheSameRecords) {
  const std::string bytes = logs_->NetBytes();
  const ParsedLog whole = Parse(bytes);
  // Every split point into two pieces (as a follower meets a record being
  // written), and pieces of a few odd sizes.
  for (size_t split = 0; split <= bytes.size(); ++split) {
    LogParser parser;
    parser.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), split);
    std::vector<LogRecord> got = parser.TakeRecords();
    // No problem may be reported before Finish, even when the split leaves a record half-read.
    EXPECT_TRUE(parser.TakeProblems().empty()) << "split at " << split;
    parser.Feed(reinterpret_cast<const uint8_t*>(bytes.data()) + split, bytes.size() - split);
    parser.Finish();
    for (LogRecord& r : parser.TakeRecords()) got.push_back(r);
    EXPECT_TRUE(parser.TakeProblems().empty()) << "split at " << split;
    ExpectSameRecords(got, whole.records);
    // Stops at the first failing split, so that one fault is not repeated for every later split
    // point.
    if (::testing::Test::HasFailure()) break;
  }
  for (size_t piece : {1u, 3u, 7u, 64u}) {
    LogParser parser;
    for (size_t at = 0; at < bytes.size(); at += piece) {
      parser.Feed(reinterpret_cast<const uint8_t*>(bytes.data()) + at,
                  std::min(piece, bytes.size() - at));
    }
    parser.Finish();
    ExpectSameRecords(parser.TakeRecords(), whole.records);
    EXPECT_TRUE(parser.TakeProblems().empty());
  }
}

// Damage done to a real file, and what the parser must make of it.
TEST_F(LogReaderTest, DamagedAndTruncatedFilesKeepTheirGoodRecords) {
  const std::string good = logs_->NetBytes();
  const std::vector<LogRecord> all = Parse(good).records;
  // At least four records are needed so that the second and third records exist and every cut
  // below still leaves records behind.
  ASSERT_GE(all.size(), 4u);
  const size_t second = static_cast<size_t>(all[1].offset);
  const size_t third = static_cast<size_t>(all[2].offset);
  // Searches for "<Sum" in UTF-16LE, with a zero byte after each character. The explicit length of
  // 8 is needed because the literal contains NUL bytes.
  const size_t second_summary = good.find(std::string("<\0S\0u\0m\0", 8), second);
  // The tag must lie inside the second record, so that overwriting it damages only that record.
  ASSERT_LT(second_summary, third);
  using Kind = ParseProblem::Kind;
  // Each case gives the number of good records expected and the problem kinds in the order they
  // should be reported.
  struct Case {
    const char* what;
    std::string bytes;
    size_t records;
    std::vector<Kind> problems;
  } cases[] = {
      {"cut inside the last record",
       good.substr(0, good.size() - 9),
       all.size() - 1,
       {Kind::kCutShort}},
      {"cut after an odd byte", good.substr(0, third + 1), 2, {Kind::kCutShort}},
      {"cut inside a record's first line", good.substr(0, third + 10), 2, {Kind::kCutShort}},
      {"bytes overwritten inside the second record",
       good.substr(0, second_summary) + std::string(6, '\x01') + good.substr(second_summary + 6),
       all.size() - 1,
       {Kind::kDamaged}},
      {"junk between two records",
       good.substr(0, third) + "junk!!" + good.substr(third),
       all.size(),
       {Kind::kDamaged}},
      {"zeros between two records",
       good.substr(0, third) + std::string(100, '\0') + good.substr(third),
       all.size(),
       {Kind::kDamaged}},
      {"the second record cut short by the third",
       good.substr(0, third - 20) + good.substr(third),
       all.size() - 1,
       {Kind::kDamaged}},
      {"no byte-order mark", good.substr(2), all.size(), {}},
      {"an empty file", "", 0, {}},
      {"a byte-order mark alone", good.substr(0, 2), 0, {}},
      {"UTF-8 text", "<Record pid=\"1\" time=\"x\">\r\n", 0, {Kind::kDamaged}},
  };
  // A cut at the end is reported as kCutShort; even the cut at third+1 leaves just one byte of the
  // third record. Damage followed by more data is reported as kDamaged. A damaged record is
  // dropped, junk between records drops nothing, and a missing byte-order mark is accepted
  // silently.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ParsedLog parsed = Parse(c.bytes);
    EXPECT_EQ(parsed.records.size(), c.records);
    std::vector<Kind> kinds;
    for (const ParseProblem& p : parsed.problems) kinds.push_back(p.kind);
    EXPECT_EQ(kinds, c.problems);
  }
}

// Any input must come back with problems reported, and those problems may not together cover more
// bytes than the input holds.
TEST_F(LogReaderTest, ArbitraryBytesNeverBreakTheParser) {
  // Pseudo-random bytes, and a real file with every 37th byte flipped.
  std::string noise(5000, '\0');
  // A fixed seed makes the noise the same on every run.
  uint32_t state = 12345;
  for (char& c : noise) {
    // A linear congruential step; the top eight bits of the state become each byte.
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  std::string flipped = logs_->NetBytes();
  // XOR with 0x55 changes every 37th byte, starting at 5 so the byte-order mark stays intact.
  for (size_t i = 5; i < flipped.size(); i += 37) flipped[i] = static_cast<char>(flipped[i] ^ 0x55);
  for (const std::string& bytes : {noise, flipped}) {
    const ParsedLog parsed = Parse(bytes);
    uint64_t covered = 0;
    for (const ParseProblem& p : parsed.problems) covered += p.length;
    EXPECT_LE(covered, bytes.size());
    EXPECT_FALSE(parsed.problems.empty());
  }
}

// Each case parses its arguments as a command line and asks the filter whether it accepts this one
// Warning record. Level lists are case-insensitive, and a trailing + means "this level and above".
// --class is a case-sensitive substring match unless -i or --ignore-case is given. --text matches
// either the summary or the detail.
TEST(LogFilter, ChoosesByLevelClassTextAndTime) {
  LogRecord r;
  r.time = "2024-03-05 14:07:09.042";
  r.level = "Warning";
  r.className = "CConnection";
  r.summary = "UdpConnect";
  r.detail = "Retry 20 times UdpConnect failed";

  struct Case {
    std::vector<std::string> args;
    bool accepted;
  } cases[] = {
      {{}, true},
      {{"--level", "Warning"}, true},
      {{"--level", "error,fatal"}, false},
      {{"--level", "info+"}, true},
      {{"--level", "Error+"}, false},
      {{"--class", "Conn"}, true},
      {{"--class", "conn"}, false},
      {{"--class", "conn", "-i"}, true},
      {{"--class", "CRecvProcess"}, false},
      {{"--text", "failed"}, true},
      {{"--text", "UdpConnect"}, true},
      {{"--text", "FAILED"}, false},
      {{"--text", "FAILED", "--ignore-case"}, true},
      {{"--since", "2024-03-05"}, true},
      {{"--since", "2024-03-05 14:07:09.043"}, false},
      {{"--since", "2024-03-05T14:07"}, true},
      {{"--until", "2024-03-05"}, true},
      {{"--until", "2024-03-05 14:07:09"}, true},  // the whole second
      {{"--until", "2024-03-05 14:07:08"}, false},
      {{"--until", "2024-03-04"}, false},
      {{"--since", "2024-03-05 14:07:09", "--until", "2024-03-05 14:07:10"}, true},
  };
  for (const Case& c : cases) {
    ToolOptions options;
    std::string error;
    ASSERT_TRUE(ParseToolOptions(c.args, &options, &error)) << error;
    EXPECT_EQ(options.filter.Accepts(r), c.accepted) << ::testing::PrintToString(c.args);
  }
}

// An empty message means the arguments must be accepted; otherwise the error must contain the
// message as a substring.
TEST(LogToolOptions, SayWhatIsWrong) {
  struct Case {
    std::vector<std::string> args;
    const char* message;  // empty: accepted
  } cases[] = {
      {{"--json", "-f", "--duration", "2.5", "some/path"}, ""},
      {{"--help"}, ""},
      {{"--version"}, ""},
      {{"--bogus"}, "unknown option --bogus"},
      {{"-x"}, "unknown option -x"},
      {{"--json=1"}, "--json takes no value: --json=1"},
      {{"--text=x", "--level=Warning+", "--since=2024-03-05 14:07"}, ""},
      {{"--level=Loud"}, "bad value for --level: Loud"},
      {{"--level"}, "missing value after --level"},
      {{"--level", "Loud"}, "bad value for --level: Loud (expected --level LIST"},
      {{"--since", "yesterday"}, "bad value for --since: yesterday (expected --since YYYY-MM-DD"},
      {{"--until", "2024-3-5"}, "bad value for --until"},
      {{"--duration", "x", "-f"}, "bad value for --duration: x"},
      {{"--duration", "-1", "-f"}, "bad value for --duration: -1"},
      {{"--duration", "5"}, "--duration applies to --follow only"},
      {{"a", "b"}, "unexpected word 'b' (expected at most one PATH"},
  };
  for (const Case& c : cases) {
    ToolOptions options;
    std::string error;
    const bool ok = ParseToolOptions(c.args, &options, &error);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(ok, std::string(c.message).empty()) << error;
    if (!ok) {
      EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
  }
}

// In the text form the level is padded to eight characters, and each CRLF in the detail becomes a
// newline plus a four-space indent. Quotes, backslashes, tabs, control bytes and UTF-8 pass
// through unchanged. The JSON form must stay on a single line.
TEST(LogOutput, TextLinesAndJsonLines) {
  LogRecord r;
  r.offset = 2;
  r.pid = "4660";
  r.time = "2024-03-05 14:07:09.042";
  r.level = "Debug";
  r.category = "Net";
  r.className = "CConnection";
  r.summary = "Run";
  r.detail = "one\r\ntwo \"q\" \\ \t\x01 caf\xC3\xA9";
  EXPECT_EQ(FormatRecordText(r),
            "2024-03-05 14:07:09.042 Debug   Net.CConnection Run: one\n    two \"q\" \\ \t\x01 "
            "caf\xC3\xA9\n");

  const std::string line = FormatRecordJson(r, "QVLogicNet.log");
  ASSERT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  const qvtest::JsonValue json = qvtest::ParseJson(line);
  EXPECT_EQ(json["file"].text(), "QVLogicNet.log");
  EXPECT_EQ(json["offset"].AsUnsigned(), 2u);
  EXPECT_EQ(json["pid"].AsUnsigned(), 4660u);
  EXPECT_EQ(json["time"].text(), r.time);
  EXPECT_EQ(json["level"].text(), "Debug");
  EXPECT_EQ(json["category"].text(), "Net");
  EXPECT_EQ(json["class"].text(), "CConnection");
  EXPECT_EQ(json["function"].text(), "Run");
  EXPECT_EQ(json["message"].text(), r.detail);

  LogRecord bare = r;
  bare.className.clear();
  bare.summary.clear();
  bare.detail.clear();
  // With no class the dot is dropped, and with no summary or detail there is no colon, only a
  // trailing space.
  EXPECT_EQ(FormatRecordText(bare), "2024-03-05 14:07:09.042 Debug   Net \n");
}

TEST_F(LogReaderTest, FindsFilesRunFoldersAndTheNewestRun) {
  const fs::path base(logs_->base());
  const fs::path run(logs_->run());
  SourceKind kind;
  std::string error;
  ASSERT_TRUE(ClassifySource(fs::path(logs_->net_file()), &kind, &error));
  EXPECT_EQ(kind, SourceKind::kFile);
  ASSERT_TRUE(ClassifySource(run, &kind, &error));
  EXPECT_EQ(kind, SourceKind::kRunFolder);
  ASSERT_TRUE(ClassifySource(base, &kind, &error));
  EXPECT_EQ(kind, SourceKind::kBaseFolder);
  EXPECT_FALSE(ClassifySource(base / "missing", &kind, &error));
  EXPECT_NE(error.find("no such file or folder"), std::string::npos);

  // The newest run is found both from the base folder and from two levels above it.
  EXPECT_EQ(NewestRunFolder(base).filename(), run.parent_path().filename());
  // The "Folder" shape: <folder>/QVLog/<name>.log/<run>, found from QVLog.
  EXPECT_EQ(NewestRunFolder(base.parent_path().parent_path()).filename(),
            run.parent_path().filename());
  const std::vector<fs::path> files = LogFilesIn(run);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename(), "QVLogicNet.log");

  // Run folder names use dashes in the time part, so names with colons or dots are rejected.
  EXPECT_TRUE(IsRunFolderName("2026-12-12 14-07-09-042"));
  EXPECT_FALSE(IsRunFolderName("2026-12-12 14:07:09.042"));
  EXPECT_FALSE(IsRunFolderName("old"));
  EXPECT_EQ(DefaultBaseFolder(), fs::path(qvutil::logimpl::DefaultLoggerConfig(L"any").folder));
}

TEST_F(LogReaderTest, RunsOverARunFolderWithFiltersAndReportsDamage) {
  ToolOptions options;
  std::string error;
  // "Error+" over the run folder must keep only the Error and Fatal calls of SampleCalls, in the
  // order they were logged.
  ASSERT_TRUE(ParseToolOptions({qvtest::Narrow(logs_->run()), "--level", "Error+", "--json"},
                               &options, &error));
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(RunLogTool(options, out, err), qvcli::kExitOk) << err.str();
  EXPECT_EQ(err.str(), "");
  std::istringstream lines(out.str());
  std::string line;
  std::vector<std::string> levels;
  while (std::getline(lines, line)) levels.push_back(qvtest::ParseJson(line)["level"].text());
  EXPECT_EQ(levels, (std::vector<std::string>{"Error", "Fatal", "Error"}));

  // A damaged copy: the good records still come out, the damage is named.
  qvtest::TempFolder temp;
  const std::string good = logs_->NetBytes();
  ASSERT_TRUE(qvtest::WriteFileBytes(temp / L"cut.log", good.substr(0, good.size() - 9)));
  ASSERT_TRUE(ParseToolOptions({qvtest::Narrow(temp / L"cut.log")}, &options, &error));
  std::ostringstream out2;
  std::ostringstream err2;
  EXPECT_EQ(RunLogTool(options, out2, err2), qvcli::kExitOk);
  // A truncated file still exits with kExitOk: the good records go to out, and the incomplete tail
  // is named on err.
  EXPECT_NE(err2.str().find("the last record is incomplete"), std::string::npos) << err2.str();
  EXPECT_NE(out2.str().find("CConnection Construct"), std::string::npos);
}

// A missing path, a folder with no run folders, and an empty run folder each end with kExitFailure
// and their own message.
TEST(LogTool, FailsWhenThereIsNothingToRead) {
  qvtest::TempFolder temp;
  struct Case {
    std::wstring path;
    const char* message;
  } cases[] = {
      {temp / L"missing", "no such file or folder"},
      {temp.path(), "no run folder"},
  };
  for (const Case& c : cases) {
    ToolOptions options;
    options.path = qvtest::Narrow(c.path);
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(RunLogTool(options, out, err), qvcli::kExitFailure);
    EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
  }
  // An empty run folder: no log file yet.
  ToolOptions options;
  options.path = qvtest::Narrow(temp / L"2026-12-12 14-07-09-042");
  fs::create_directories(fs::path(temp / L"2026-12-12 14-07-09-042"));
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(RunLogTool(options, out, err), qvcli::kExitFailure);
  EXPECT_NE(err.str().find("no log files"), std::string::npos) << err.str();
}

}  // namespace
}  // namespace qvlog
