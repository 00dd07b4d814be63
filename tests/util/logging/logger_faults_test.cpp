// The logger inside a host whose surroundings misbehave: standard output a
// pipe whose reader has gone or that nobody reads, standard output closed, a
// FIFO named log.ini, a full disk. Each runs a real host program (copied into
// a folder of its own with log.ini beside it) and checks what the host sees:
// it ends normally, stopping the logger stays within its bound, and the log
// file holds UTF-16 records only.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/log_records.h"
#include "tests/support/temp_folder.h"
#include "util/logging/thread_logger.h"
#include "util/paths.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace qvtest {
namespace {

namespace fs = std::filesystem;

// Generous: a loaded machine must not make a healthy host look hung.
constexpr int kHostTimeoutMs = 180000;
// Records enough to fill a pipe many times over with their console copies.
constexpr int kRecords = 2000;

struct HostReport {
  bool finished = false;  // ended by itself within the time-out
  bool exited = false;    // ended by exit, not by a signal
  int exit_code = -1;
  int signal = 0;
  std::string report;  // its standard error
  bool started = false;
  long long stop_ms = -1;
  long long dropped = -1;
  long long echoes_dropped = -1;
};

void ParseReport(HostReport* run) {
  static const std::regex kLine(
      "started=(\\d) stop_ms=(\\d+) dropped=(\\d+) echoes_dropped=(\\d+)");
  std::smatch match;
  if (!std::regex_search(run->report, match, kLine)) return;
  run->started = match[1] == "1";
  run->stop_ms = std::stoll(match[2]);
  run->dropped = std::stoll(match[3]);
  run->echoes_dropped = std::stoll(match[4]);
}

class LoggerFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::wstring built = qvutil::GetProcessFolder();
    fs::copy_file(built + QVNT_FAULT_HOST_FILE, host_ / QVNT_FAULT_HOST_FILE);
    program_ = Narrow(host_ / QVNT_FAULT_HOST_FILE);
  }

  void WriteLogIni() { ASSERT_TRUE(WriteFileBytes(host_ / L"log.ini", "Folder=./\n")); }

  // The host's log files: below its own folder, as log.ini says.
  std::vector<fs::path> LogFiles() const {
    std::vector<fs::path> files;
    const fs::path base = fs::path(host_.path()) / L"QVLog";
    std::error_code error;
    for (fs::recursive_directory_iterator it(base, error), end; !error && it != end;
         it.increment(error)) {
      if (it->is_regular_file()) files.push_back(it->path());
    }
    return files;
  }

  // The records of the one log file, which must hold nothing else.
  std::vector<Record> OnlyLogRecords() {
    const std::vector<fs::path> files = LogFiles();
    EXPECT_EQ(files.size(), 1u);
    if (files.size() != 1) return {};
    EXPECT_EQ(files[0].filename(), L"QVLogicNet.log");
    std::wstring text;
    std::vector<Record> records;
    EXPECT_TRUE(ReadUtf16File(files[0].wstring(), &text));
    EXPECT_TRUE(ParseRecords(text, &records)) << "the file holds more than records";
    return records;
  }

  TempFolder host_;
  std::string program_;
};

#ifndef _WIN32

enum class Stdout { kPipeReaderGone, kPipeNobodyReads, kClosed, kFile };

HostReport RunHost(const std::string& program, Stdout out, std::vector<std::string> args,
                   const std::wstring& folder) {
  HostReport run;
  const std::string errors = Narrow(folder) + "host-errors.txt";
  const std::string printed = Narrow(folder) + "host-output.txt";
  int pipe_ends[2] = {-1, -1};
  if (out == Stdout::kPipeReaderGone || out == Stdout::kPipeNobodyReads) {
    if (pipe(pipe_ends) != 0) return run;
    // Gone before the host starts: nobody can read the pipe, ever.
    if (out == Stdout::kPipeReaderGone) {
      close(pipe_ends[0]);
      pipe_ends[0] = -1;
    }
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);

  const pid_t child = fork();
  if (child == 0) {
    // A host as a shell would start it: SIGPIPE with its default action.
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, 2);
    switch (out) {
      case Stdout::kPipeReaderGone:
      case Stdout::kPipeNobodyReads:
        dup2(pipe_ends[1], 1);
        break;
      case Stdout::kClosed:
        close(1);
        break;
      case Stdout::kFile:
        dup2(open(printed.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
        break;
    }
    for (int fd = 3; fd < 256; ++fd) close(fd);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  if (pipe_ends[1] >= 0) close(pipe_ends[1]);
  if (child < 0) return run;

  // The test keeps the read end of a pipe nobody reads open, unread, until
  // the host has ended.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kHostTimeoutMs);
  int status = 0;
  for (;;) {
    const pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child) {
      run.finished = true;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (pipe_ends[0] >= 0) close(pipe_ends[0]);
  run.exited = WIFEXITED(status);
  run.exit_code = run.exited ? WEXITSTATUS(status) : -1;
  run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  std::ifstream in(errors, std::ios::binary);
  run.report.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  ParseReport(&run);
  return run;
}

// What every run must show the host: it ended by itself, normally, and the
// logger ran and stopped within its bound.
void ExpectHostUnharmed(const HostReport& run) {
  EXPECT_TRUE(run.finished);
  EXPECT_TRUE(run.exited) << "killed by signal " << run.signal;
  EXPECT_EQ(run.exit_code, 0) << run.report;
  EXPECT_GE(run.stop_ms, 0) << run.report;
  EXPECT_LT(run.stop_ms, qvutil::kStopLoggerBoundMs) << run.report;
}

TEST_F(LoggerFaultsTest, APipeWhoseReaderHasGoneNeitherKillsTheHostNorCostsTheFile) {
  WriteLogIni();
  const HostReport run =
      RunHost(program_, Stdout::kPipeReaderGone, {std::to_string(kRecords), "60000"}, host_.path());
  ExpectHostUnharmed(run);
  EXPECT_TRUE(run.started);
  EXPECT_EQ(OnlyLogRecords().size(), static_cast<size_t>(kRecords));
  EXPECT_EQ(run.dropped, 0);
}

TEST_F(LoggerFaultsTest, APipeNobodyReadsHoldsBackNeitherTheFileNorTheStop) {
  WriteLogIni();
  const HostReport run = RunHost(program_, Stdout::kPipeNobodyReads,
                                 {std::to_string(kRecords), "60000"}, host_.path());
  ExpectHostUnharmed(run);
  EXPECT_EQ(OnlyLogRecords().size(), static_cast<size_t>(kRecords));
  EXPECT_EQ(run.dropped, 0);
  // The pipe took its fill (64 KiB by default, some 200 copies); the
  // copies it could not take were left out and counted.
  EXPECT_GT(run.echoes_dropped, 0);
  EXPECT_LT(run.echoes_dropped, kRecords);
}

// Stopping while the worker still has a full pipe and a long queue ahead.
TEST_F(LoggerFaultsTest, StoppingAtOnceWithAPipeNobodyReadsIsBounded) {
  WriteLogIni();
  const HostReport run = RunHost(program_, Stdout::kPipeNobodyReads, {"20000", "0"}, host_.path());
  ExpectHostUnharmed(run);
  OnlyLogRecords();
}

TEST_F(LoggerFaultsTest, WithStandardOutputClosedTheLogFileGetsRecordsOnly) {
  WriteLogIni();
  const HostReport run = RunHost(program_, Stdout::kClosed,
                                 {std::to_string(kRecords), "60000", "close-stdout"}, host_.path());
  ExpectHostUnharmed(run);
  EXPECT_EQ(OnlyLogRecords().size(), static_cast<size_t>(kRecords));
}

TEST_F(LoggerFaultsTest, StandardOutputAFileGetsEveryCopy) {
  WriteLogIni();
  const HostReport run =
      RunHost(program_, Stdout::kFile, {std::to_string(kRecords), "60000"}, host_.path());
  ExpectHostUnharmed(run);
  EXPECT_EQ(OnlyLogRecords().size(), static_cast<size_t>(kRecords));
  EXPECT_EQ(run.echoes_dropped, 0);
  std::string printed;
  ASSERT_TRUE(ReadFileBytes(host_ / L"host-output.txt", &printed));
  size_t copies = 0;
  for (size_t at = printed.find("<Record pid="); at != std::string::npos;
       at = printed.find("<Record pid=", at + 1)) {
    ++copies;
  }
  EXPECT_EQ(copies, static_cast<size_t>(kRecords));
}

TEST_F(LoggerFaultsTest, AFifoNamedLogIniStartsNoLoggingAndBlocksNothing) {
  ASSERT_EQ(mkfifo(Narrow(host_ / L"log.ini").c_str(), 0600), 0);
  const HostReport run = RunHost(program_, Stdout::kFile, {"100", "200"}, host_.path());
  ExpectHostUnharmed(run);
  EXPECT_FALSE(run.started);
  EXPECT_TRUE(LogFiles().empty());
}

// A full disk: writes beyond the file size limit fail. The file keeps what
// fitted, the rest is dropped and counted, and the stop stays bounded.
TEST_F(LoggerFaultsTest, AFullDiskDropsAndCountsRecords) {
  WriteLogIni();
  constexpr int kLimit = 64 * 1024;  // bytes: some 70 records of ~900
  const HostReport run = RunHost(
      program_, Stdout::kFile,
      {std::to_string(kRecords), "60000", "file-limit=" + std::to_string(kLimit)}, host_.path());
  ExpectHostUnharmed(run);
  const std::vector<fs::path> files = LogFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_LE(fs::file_size(files[0]), static_cast<uintmax_t>(kLimit));
  // The file holds whole records, then at most the start of the one that
  // did not fit.
  std::wstring text;
  ASSERT_TRUE(ReadUtf16File(files[0].wstring(), &text));
  const size_t whole = text.rfind(L"</Record>\r\n\r\n") + 13;
  std::vector<Record> records;
  EXPECT_TRUE(ParseRecords(text.substr(0, whole), &records));
  EXPECT_GT(records.size(), 0u);
  // Every record missing from the file is counted (the "dropped records"
  // Warnings that could not be written either count too).
  EXPECT_GE(run.dropped, static_cast<long long>(kRecords - records.size()));
}

#else

// Windows has no SIGPIPE, no fd 1 to close and no FIFO or file size limit to
// give a host; a pipe nobody reads it has, and WriteFile on it waits as
// write(2) does.
HostReport RunHostWithUnreadPipe(const std::string& program, std::vector<std::string> args,
                                 const std::wstring& folder) {
  HostReport run;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return run;
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  const std::wstring errors_path = folder + L"host-errors.txt";
  HANDLE errors = CreateFileW(errors_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  std::wstring command = L"\"" + std::wstring(program.begin(), program.end()) + L"\"";
  for (const std::string& arg : args) command += L" " + std::wstring(arg.begin(), arg.end());
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = write_end;
  startup.hStdError = errors;
  PROCESS_INFORMATION process = {};
  const BOOL created = CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &process);
  CloseHandle(write_end);
  CloseHandle(errors);
  if (created) {
    // The read end stays open, unread, until the host has ended.
    run.finished = WaitForSingleObject(process.hProcess, kHostTimeoutMs) == WAIT_OBJECT_0;
    if (!run.finished) {
      TerminateProcess(process.hProcess, 9);
      WaitForSingleObject(process.hProcess, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    run.exited = run.finished;
    run.exit_code = static_cast<int>(code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(read_end);
  ReadFileBytes(errors_path, &run.report);
  ParseReport(&run);
  return run;
}

TEST_F(LoggerFaultsTest, APipeNobodyReadsHoldsBackNeitherTheFileNorTheStop) {
  WriteLogIni();
  const HostReport run =
      RunHostWithUnreadPipe(program_, {std::to_string(kRecords), "60000"}, host_.path());
  EXPECT_TRUE(run.finished);
  EXPECT_EQ(run.exit_code, 0) << run.report;
  EXPECT_TRUE(run.started) << run.report;
  EXPECT_GE(run.stop_ms, 0) << run.report;
  EXPECT_LT(run.stop_ms, qvutil::kStopLoggerBoundMs) << run.report;
  EXPECT_EQ(OnlyLogRecords().size(), static_cast<size_t>(kRecords));
  EXPECT_GT(run.echoes_dropped, 0);
}

TEST_F(LoggerFaultsTest, PosixOnlyFaults) {
  GTEST_SKIP() << "a pipe whose reader has gone raises no signal on Windows, and a closed "
                  "fd 1, a FIFO named log.ini and a file size limit have no Windows form";
}

#endif

}  // namespace
}  // namespace qvtest
