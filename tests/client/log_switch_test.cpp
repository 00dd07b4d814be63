// The logging switch as a host sees it: a real host program, copied into a
// folder of its own that holds (or lacks) log.ini, connects to a server on
// 127.0.0.1; the log files it leaves are read back as a support tool would.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/log_records.h"
#include "tests/support/temp_folder.h"
#include "tests/support/udp_test_server.h"
#include "util/paths.h"

namespace qvtest {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kHostTimeoutMs = 60000;

std::set<std::wstring> EntriesOf(const fs::path& folder) {
  std::set<std::wstring> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    names.insert(it->path().filename().wstring());
  }
  return names;
}

size_t CountOccurrences(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

class LogSwitchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The children, and this process's view of the per-user folder, use a
    // temporary home (Linux); Windows keeps the prefix's own profile.
    SetEnvironmentVariableForTest("HOME", Narrow(home_.path()).c_str());
    SetEnvironmentVariableForTest("XDG_DATA_HOME", Narrow(home_ / L"data").c_str());
    const std::wstring built = qvutil::GetProcessFolder();
    for (const wchar_t* file : {QVNT_HOST_FILE, QVNT_LIBRARY_FILE}) {
      fs::copy_file(built + file, host_.path() + file);
    }
    host_program_ = host_.path() + QVNT_HOST_FILE;
    log_base_ = qvutil::GetAppDataFolder() + L"QVLog";
    runs_before_ = EntriesOf(log_base_);
  }

  ChildResult RunHost() {
    const int port = (server_.port_be() >> 8) | ((server_.port_be() & 0xFF) << 8);
    port_ = port;
    return RunChild(host_program_, {std::to_string(port)}, kHostTimeoutMs);
  }

  // The run folders below `base` that were not there before the host ran.
  std::vector<fs::path> NewRunFolders(const fs::path& base,
                                      const std::set<std::wstring>& before = {}) {
    std::vector<fs::path> added;
    for (const std::wstring& name : EntriesOf(base)) {
      if (!before.count(name)) added.push_back(base / name);
    }
    return added;
  }

  // What a connect and disconnect must leave in the run folder, and on the
  // host's standard output.
  void ExpectLogOfOneSession(const fs::path& run, const std::string& output) {
    EXPECT_EQ(EntriesOf(run), std::set<std::wstring>{L"QVLogicNet.log"});
    std::wstring text;
    ASSERT_TRUE(ReadUtf16File((run / L"QVLogicNet.log").wstring(), &text));
    std::vector<Record> records;
    ASSERT_TRUE(ParseRecords(text, &records)) << Narrow(text);

    const auto has = [&records](const std::wstring& detail) {
      return std::any_of(records.begin(), records.end(),
                         [&](const Record& r) { return r.detail == detail; });
    };
    const int port_le = ((port_ & 0xFF) << 8) | (port_ >> 8);
    EXPECT_TRUE(has(L"CConnection Construct"));
    EXPECT_TRUE(has(L"Retry 0 times connected to datagram server 16777343 : " +
                    std::to_wstring(port_le) + L" -- 127.0.0.1 : " + std::to_wstring(port_)));
    EXPECT_TRUE(has(L"Timer thread start"));
    EXPECT_TRUE(has(L"Timeout thread end[0]"));
    EXPECT_TRUE(has(L"Receive thread end"));
    const Record& first = records.front();
    EXPECT_EQ(first.level, L"Debug");
    EXPECT_EQ(first.category, L"Net.CConnection");
    EXPECT_EQ(first.summary, L"Construct");

    // Every record is also printed, once.
    EXPECT_EQ(CountOccurrences(output, "<Record pid="), records.size());
    EXPECT_NE(output.find("<Detail>CConnection Construct</Detail>"), std::string::npos);
  }

  TempFolder home_;
  TempFolder host_;
  UdpTestServer server_;
  std::wstring host_program_;
  std::wstring log_base_;
  std::set<std::wstring> runs_before_;
  int port_ = 0;
};

TEST_F(LogSwitchTest, WithoutLogIniNothingIsLoggedAnywhere) {
  const bool data_folder_existed = fs::exists(qvutil::GetAppDataFolder());
  const ChildResult run = RunHost();
  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(CountOccurrences(run.output, "<Record"), 0u);
  EXPECT_EQ(fs::exists(qvutil::GetAppDataFolder()), data_folder_existed);
  EXPECT_EQ(EntriesOf(log_base_), runs_before_);
  EXPECT_EQ(EntriesOf(host_.path()), (std::set<std::wstring>{QVNT_HOST_FILE, QVNT_LIBRARY_FILE}));
}

TEST_F(LogSwitchTest, AFolderNamedLogIniStartsNothing) {
  fs::create_directory(host_ / L"log.ini");
  const ChildResult run = RunHost();
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(CountOccurrences(run.output, "<Record"), 0u);
  EXPECT_EQ(EntriesOf(log_base_), runs_before_);
}

TEST_F(LogSwitchTest, WithLogIniARunFolderGetsTheNetLog) {
  ASSERT_TRUE(WriteFileBytes(host_ / L"log.ini", "## every level\r\nLevel=All\r\n"));
  const ChildResult run = RunHost();
  EXPECT_EQ(run.exit_code, 0) << run.output;
  const std::vector<fs::path> runs = NewRunFolders(log_base_, runs_before_);
  ASSERT_EQ(runs.size(), 1u);
  ExpectLogOfOneSession(runs.front(), run.output);
}

TEST_F(LogSwitchTest, FolderDotSlashLogsBesideTheHostUnderTheLibrarysName) {
  ASSERT_TRUE(WriteFileBytes(host_ / L"log.ini", "Folder=./\r\n"));
  const ChildResult run = RunHost();
  EXPECT_EQ(run.exit_code, 0) << run.output;
  const fs::path base = fs::path(host_ / L"QVLog") / (std::wstring(QVNT_LIBRARY_FILE) + L".log");
  const std::vector<fs::path> runs = NewRunFolders(base);
  ASSERT_EQ(runs.size(), 1u);
  ExpectLogOfOneSession(runs.front(), run.output);
  EXPECT_EQ(EntriesOf(log_base_), runs_before_);  // nothing in the default place
}

// Clients ended at once, over and over: each logger stop writes everything
// its client logged, the threads' last records included, and the object's
// own record last.
TEST_F(LogSwitchTest, EveryQuickCycleLogsToItsEndTheDestructionLast) {
  constexpr int kCycles = 20;
  ASSERT_TRUE(WriteFileBytes(host_ / L"log.ini", "Folder=./\r\nMaxFolders=100\r\n"));
  port_ = (server_.port_be() >> 8) | ((server_.port_be() & 0xFF) << 8);
  const ChildResult run =
      RunChild(host_program_, {std::to_string(port_), std::to_string(kCycles)}, kHostTimeoutMs);
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const fs::path base = fs::path(host_ / L"QVLog") / (std::wstring(QVNT_LIBRARY_FILE) + L".log");
  const std::vector<fs::path> runs = NewRunFolders(base);
  // Two starts within one millisecond would share a run folder.
  ASSERT_GE(runs.size(), static_cast<size_t>(kCycles) / 2);
  int destructions = 0;
  for (const fs::path& folder : runs) {
    SCOPED_TRACE(Narrow(folder.wstring()));
    std::wstring text;
    ASSERT_TRUE(ReadUtf16File((folder / L"QVLogicNet.log").wstring(), &text));
    std::vector<Record> records;
    ASSERT_TRUE(ParseRecords(text, &records)) << Narrow(text);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().detail, L"CConnection Destruct");
    for (const Record& record : records) {
      EXPECT_EQ(record.detail.find(L"log records were dropped"), std::wstring::npos);
      if (record.detail == L"CConnection Destruct") ++destructions;
    }
    const auto has = [&records](const std::wstring& detail) {
      return std::any_of(records.begin(), records.end(),
                         [&](const Record& r) { return r.detail == detail; });
    };
    EXPECT_TRUE(has(L"Receive thread end"));
    EXPECT_TRUE(has(L"Timeout thread end[0]") || has(L"Timeout thread end[1]"));
  }
  EXPECT_EQ(destructions, kCycles);
}

}  // namespace
}  // namespace qvtest
