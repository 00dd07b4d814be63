// The logger inside a host whose surroundings misbehave: standard output a
// pipe whose reader has gone or that nobody reads, standard output closed, a
// FIFO named log.ini, a full disk. Each runs a real host program (copied into
// a folder of its own with log.ini beside it) and checks what the host sees:
// it ends normally, stopping the logger stays within its bound, and the log
// file holds UTF-16 records only.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "tools/qvnt_log/log_records.h"
#include "util/logging/thread_logger.h"
#include "util/paths.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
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
  // The file holds whole records only.
  std::wstring text;
  ASSERT_TRUE(ReadUtf16File(files[0].wstring(), &text));
  std::vector<Record> records;
  EXPECT_TRUE(ParseRecords(text, &records));
  const auto logged = std::count_if(records.begin(), records.end(),
                                    [](const Record& record) { return record.summary == L"Run"; });
  EXPECT_GT(logged, 0);
  // Every record missing from the file is counted, and nothing else (a
  // "dropped" Warning that found no room is no record of the host's).
  EXPECT_EQ(run.dropped, static_cast<long long>(kRecords - logged));
}

// The disk is full for the first second, then has room again. Whatever was
// lost is reported, exactly: the counts of the "dropped" Warnings add up to
// the records missing from the file, and the file, cut back after every
// failed write, holds whole records only.
TEST_F(LoggerFaultsTest, AFullDiskThatGetsRoomAgainReportsExactlyWhatItLost) {
  WriteLogIni();
  constexpr int kLimit = 64 * 1024;
  const HostReport run = RunHost(program_, Stdout::kFile,
                                 {std::to_string(kRecords), "60000",
                                  "file-limit=" + std::to_string(kLimit), "spread-ms=3000",
                                  "restore-after=1000"},
                                 host_.path());
  ExpectHostUnharmed(run);
  const std::vector<fs::path> files = LogFiles();
  ASSERT_EQ(files.size(), 1u);
  std::string bytes;
  ASSERT_TRUE(ReadFileBytes(files[0].wstring(), &bytes));

  // Read as qvnt_log reads it.
  qvlog::LogParser parser;
  parser.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  parser.Finish();
  const std::vector<qvlog::LogRecord> records = parser.TakeRecords();
  const std::vector<qvlog::ParseProblem> problems = parser.TakeProblems();
  EXPECT_TRUE(problems.empty()) << problems.size() << " damaged or cut short, the first at byte "
                                << problems.front().offset;

  static const std::regex kWarning("(\\d+) log records were dropped");
  long long reported = 0;
  int warnings = 0;
  int written = 0;
  for (const qvlog::LogRecord& record : records) {
    std::smatch match;
    if (record.className == "CThreadLogger" &&
        std::regex_match(record.detail, match, kWarning)) {
      reported += std::stoll(match[1]);
      ++warnings;
    } else if (record.summary == "Run") {
      ++written;
    }
  }
  EXPECT_GT(written, 0);
  EXPECT_LT(written, kRecords);  // the full disk did cost records
  EXPECT_EQ(reported, kRecords - written);
  EXPECT_EQ(run.dropped, kRecords - written);
  // At most one Warning a second of the run (some 3 s), and one at the stop.
  EXPECT_GE(warnings, 1);
  EXPECT_LE(warnings, 6);
}

// A host started in the background of a terminal set to `tostop` (as `stty
// tostop; host &` does): a write of the host's own to the terminal would
// stop it, the logger's console copy must not.
TEST_F(LoggerFaultsTest, ABackgroundHostOnATostopTerminalFinishes) {
  WriteLogIni();
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string terminal = ptsname(master);
  const std::string errors = Narrow(host_.path()) + "host-errors.txt";
  std::vector<std::string> args = {program_, "200", "60000"};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);

  // The session leader owns the terminal (its group in the foreground) and
  // starts the host in a group of its own, in the background. It exits 0
  // when the host ended normally, 3 when the host was stopped, 4 when the
  // host failed, 5 when it hung.
  const pid_t leader = fork();
  if (leader == 0) {
    setsid();
    const int slave = open(terminal.c_str(), O_RDWR);
    if (slave < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) _exit(6);
    termios modes;
    if (tcgetattr(slave, &modes) != 0) _exit(6);
    modes.c_lflag |= TOSTOP;
    if (tcsetattr(slave, TCSANOW, &modes) != 0) _exit(6);
    const pid_t host = fork();
    if (host == 0) {
      setpgid(0, 0);
      signal(SIGTTOU, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      dup2(slave, 1);
      dup2(open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
      for (int fd = 3; fd < 256; ++fd) close(fd);
      execv(argv[0], argv.data());
      _exit(127);
    }
    setpgid(host, host);
    for (int waited = 0; waited < kHostTimeoutMs; waited += 10) {
      int status = 0;
      const pid_t seen = waitpid(host, &status, WUNTRACED | WNOHANG);
      if (seen == host && WIFSTOPPED(status)) {
        kill(host, SIGKILL);
        waitpid(host, &status, 0);
        _exit(3);
      }
      if (seen == host) _exit(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 4);
      usleep(10000);
    }
    kill(host, SIGKILL);
    _exit(5);
  }
  ASSERT_GT(leader, 0);
  // The terminal's screen: read what the host prints, so that it never
  // fills.
  std::string screen;
  int status = 0;
  for (;;) {
    pollfd readable = {master, POLLIN, 0};
    if (poll(&readable, 1, 10) > 0 && (readable.revents & POLLIN) != 0) {
      char buffer[4096];
      const ssize_t got = read(master, buffer, sizeof buffer);
      if (got > 0) screen.append(buffer, static_cast<size_t>(got));
    }
    if (waitpid(leader, &status, WNOHANG) == leader) break;
  }
  close(master);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: stopped, 4: failed, 5: hung, 6: no terminal";
  HostReport run;
  run.finished = run.exited = true;
  run.exit_code = 0;
  ReadFileBytes(host_ / L"host-errors.txt", &run.report);
  ParseReport(&run);
  ExpectHostUnharmed(run);
  EXPECT_EQ(OnlyLogRecords().size(), 200u);
  // The copies reached the terminal.
  EXPECT_NE(screen.find("<Record pid="), std::string::npos);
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
