// The qvnt_log program as a user runs it: exit codes, help, output on real
// log files, and following files while they grow.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/json_reader.h"
#include "tests/tools/qvnt_log/written_logs.h"
#include "tools/common/child_process.h"
#include "util/paths.h"

namespace qvtest {
namespace {

namespace fs = std::filesystem;

// Builds the tool's path from the running test's own folder plus the build's executable suffix, so
// the tests run the qvnt_log built next to them.
std::wstring Program() {
  const std::string suffix = QVNT_EXE_SUFFIX;
  return qvutil::GetProcessFolder() + L"qvnt_log" + std::wstring(suffix.begin(), suffix.end());
}

// Every run of the tool in this file goes through here, so all of them pass the same 120000 to
// RunChild.
ChildResult RunTool(const std::vector<std::string>& args) {
  return RunChild(Program(), args, 120000);
}

// Overlapping matches count, because each search restarts one byte past the previous match's
// start; for example "aaa" holds "aa" twice.
size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// One WrittenLogs is shared by every test in the suite: it is created before the first test and
// deleted after the last, so tests must not change its files.
class LogProgramTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { logs_ = new WrittenLogs(); }
  static void TearDownTestSuite() {
    delete logs_;
    logs_ = nullptr;
  }
  static WrittenLogs* logs_;
};
WrittenLogs* LogProgramTest::logs_ = nullptr;

// Command-line mistakes exit with 2, paths that give no records exit with 1, and everything else
// exits with 0. The expected text only has to appear somewhere in the output, so the empty string
// in the last case always matches and that case checks only the exit code.
TEST_F(LogProgramTest, ExitCodesAndMessages) {
  const std::wstring not_a_log = logs_->temp() + L"notes.txt";
  ASSERT_TRUE(WriteFileBytes(not_a_log, "plain text, no records\n"));
  const std::wstring empty_log = logs_->temp() + L"empty.log";
  ASSERT_TRUE(WriteFileBytes(empty_log, std::string("\xFF\xFE")));  // the byte-order mark alone
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* output;
  } cases[] = {
      {{"--help"}, 0, "usage: qvnt_log"},
      {{"--version"}, 0, "qvnt_log " QVNT_VERSION_TEXT},
      {{"--bogus"}, 2, "qvnt_log: unknown option --bogus; qvnt_log --help lists the options"},
      {{"--level", "Loud"}, 2, "bad value for --level: Loud"},
      {{"one", "two"}, 2, "unexpected word 'two'"},
      {{Narrow(logs_->temp() + L"missing")}, 1, "no such file or folder"},
      {{Narrow(logs_->net_file()), "--level", "Fatal"}, 0, "Fatal   Net.CConnection "},
      {{Narrow(logs_->net_file()), "--level=Fatal"}, 0, "Fatal   Net.CConnection "},
      {{Narrow(not_a_log)}, 1, "notes.txt: no log records found"},
      {{Narrow(empty_log)}, 0, ""},
  };
  for (const Case& c : cases) {
    // Labels any failure below with the arguments of the case that caused it.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ChildResult result = RunTool(c.args);
    ASSERT_TRUE(result.started) << result.output;
    EXPECT_EQ(result.exit_code, c.exit_code) << result.output;
    EXPECT_NE(result.output.find(c.output), std::string::npos) << result.output;
  }
}

// The text form is checked loosely, by looking for the first line of each message anywhere in the
// output. The JSON form is checked line by line against SampleCalls, so records must come out in
// the order they were logged, with one object per line.
TEST_F(LogProgramTest, PrintsTextAndJsonLines) {
  const std::vector<LogCall> calls = SampleCalls();
  const ChildResult text = RunTool({Narrow(logs_->base())});
  ASSERT_EQ(text.exit_code, 0) << text.output;
  for (const LogCall& call : calls) {
    // The first line of each message, as UTF-8.
    const std::string message = Utf8(call.message);
    // A message with no '\r' makes find return npos, so substr keeps the whole message.
    EXPECT_NE(text.output.find(message.substr(0, message.find('\r'))), std::string::npos)
        << message << "\n"
        << text.output;
  }

  const ChildResult json = RunTool({"--json", Narrow(logs_->run())});
  ASSERT_EQ(json.exit_code, 0) << json.output;
  std::istringstream lines(json.output);
  std::string line;
  size_t index = 0;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();  // Windows' text mode
    // Stops before calls is indexed past its end if the tool prints more lines than there were
    // calls.
    ASSERT_LT(index, calls.size());
    const JsonValue record = ParseJson(line);
    EXPECT_EQ(record["file"].text(), "QVLogicNet.log");
    EXPECT_EQ(record["class"].text(), Utf8(calls[index].className));
    EXPECT_EQ(record["function"].text(), Utf8(calls[index].function));
    EXPECT_EQ(record["message"].text(), Utf8(calls[index].message));
    ++index;
  }
  // Catches the opposite case, where the tool printed fewer lines than there were calls.
  EXPECT_EQ(index, calls.size());
}

// Waits until the file holds `part` `count` times.
bool WaitForOutput(const std::wstring& file, const std::string& part, size_t count) {
  // Polls every 50 ms for up to 60 seconds. A failed read counts as "not yet", because the child
  // may not have created the output file.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string text;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ReadFileBytes(file, &text) && Count(text, part) >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The follower is started before any log folder exists. Then a run's file is written half at a
// time, and then a newer run appears. Each record must be printed exactly once, and the
// half-written record must never be reported as damaged.
TEST_F(LogProgramTest, FollowsAGrowingFileAndANewRunFolder) {
  TempFolder temp;
  // The separator is taken from the last character of the temp path, so that path is expected to
  // end with one.
  const wchar_t sep = temp.path().back();
  const std::wstring base = temp / L"QVLog";
  const std::wstring first_run = base + sep + L"2026-01-01 10-00-00-000" + sep;
  const std::wstring later_run = base + sep + L"2026-01-01 11-00-00-000" + sep;
  const std::string bytes = logs_->NetBytes();

  // Started before the host's first run: it waits for the base folder.
  qvtools::ChildProcess child;
  const std::wstring output = temp / L"output.txt";
  std::string error;
  ASSERT_TRUE(child.Start(fs::path(Program()),
                          {"--follow", "--duration=120", "--json", Narrow(base)},
                          fs::path(output), &error))
      << error;
  // Waiting for the tool's waiting message before creating the folder makes the test cover the
  // wait for the base folder instead of racing it.
  ASSERT_TRUE(WaitForOutput(output, "to appear", 1));
  fs::create_directories(fs::path(first_run));
  // Half of the file, cut inside a record and inside a code unit, as a
  // reader meets a file that is being written.
  const size_t half = bytes.size() / 2 | 1;
  ASSERT_TRUE(WriteFileBytes(first_run + L"QVLogicNet.log", bytes.substr(0, half)));
  // Every message is in one JSON line per record, so counting "message"
  // counts records.
  ASSERT_TRUE(WaitForOutput(output, "\"message\"", 1));
  {
    // The stream is opened in binary append mode so the bytes reach the file unchanged; the block
    // closes the stream before the wait below.
    std::ofstream append(fs::path(first_run + L"QVLogicNet.log"), std::ios::binary | std::ios::app);
    append << bytes.substr(half);
  }
  const size_t all = SampleCalls().size();
  EXPECT_TRUE(WaitForOutput(output, "\"message\"", all));

  // A newer run folder takes over.
  fs::create_directories(fs::path(later_run));
  ASSERT_TRUE(WriteFileBytes(later_run + L"QVLogicNet.log", bytes));
  // The newer run holds a full copy, so the total doubles only if the follower switched to the new
  // run and read all of it.
  EXPECT_TRUE(WaitForOutput(output, "\"message\"", 2 * all));
  // With --duration=120 the follower would keep running, so it is killed, and its exit code is not
  // checked.
  child.Kill();
  int exit_code = 0;
  child.Wait(10000, &exit_code);

  std::string text;
  ASSERT_TRUE(ReadFileBytes(output, &text));
  // An exact count rather than "at least" catches records re-printed after the append or after the
  // switch to the newer run.
  EXPECT_EQ(Count(text, "\"message\""), 2 * all) << text;  // nothing twice
  EXPECT_EQ(Count(text, "\"CConnection Construct\""), 2u) << text;
  EXPECT_NE(text.find("following"), std::string::npos) << text;
  EXPECT_EQ(text.find("incomplete"), std::string::npos) << text;
}

}  // namespace
}  // namespace qvtest
