/*
 * Produces real log files for the log reader's tests. It writes a log.ini that points the logger
 * at a temporary folder and starts a thread logger. That logger's writer factory reads the ini
 * path from a file-scope variable, so the path must be set before the logger is built. Each call
 * then goes through the library's log call. The constructor polls the folder until the run folder
 * exists and its Net log holds a closing record mark for every call, then retires the logger.
 */
#include "tests/tools/qvnt_log/written_logs.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "util/logging/log_event.h"
#include "util/logging/logger_imps.h"
#include "util/logging/thread_logger.h"
#include "util/logging/write_log.h"
#include "util/utf8.h"

namespace qvtest {
namespace {

namespace fs = std::filesystem;
using qvutil::logimpl::kLogDebug;
using qvutil::logimpl::kLogError;
using qvutil::logimpl::kLogFatal;
using qvutil::logimpl::kLogInfo;
using qvutil::logimpl::kLogWarning;

const wchar_t kLoggerName[] = L"QVNetTrans.dll";

// The log.ini the writer of the logger being started reads.
std::wstring g_ini_path;

// Reads g_ini_path when the logger calls it, not when the logger is created.
qvutil::RefPtr<qvutil::logimpl::ILogger> MakeWriter(const std::wstring& name) {
  return qvutil::RefPtr<qvutil::logimpl::ILogger>(
      new qvutil::logimpl::CLoggerImps(name, g_ini_path));
}

// An unreadable or missing file counts as zero, so the wait loop simply polls again.
size_t CountRecords(const std::wstring& file) {
  std::string bytes;
  if (!ReadFileBytes(file, &bytes)) return 0;
  // "</Record>" in UTF-16LE.
  const std::string mark("<\0/\0R\0e\0c\0o\0r\0d\0>\0", 18);
  size_t count = 0;
  // Searching from at + 1 counts each mark once, because the 18-byte marks cannot overlap.
  for (size_t at = bytes.find(mark); at != std::string::npos; at = bytes.find(mark, at + 1))
    ++count;
  return count;
}

}  // namespace

std::string Utf8(const std::wstring& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = static_cast<uint32_t>(text[i]);
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size()) {  // UTF-16 wchar_t
      // Joins a high and low surrogate into one code point. For example, D83D DE00 gives 0x10000 +
      // (0x3D << 10) + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(text[++i]) - 0xDC00);
    }
    qvutil::AppendUtf8(out, cp);
  }
  return out;
}

std::vector<LogCall> SampleCalls() {
  // U+00E9, U+4E2D and U+1F600 (a surrogate pair in UTF-16), spelled so that
  // both wchar_t widths hold them.
  std::wstring accents = L"caf\u00e9 \u4e2d";
  if (sizeof(wchar_t) == 2) {
    accents += L"\xD83D\xDE00";
  } else {
    accents += static_cast<wchar_t>(0x1F600);
  }
  return {
      {L"CConnection", L"Construct", kLogDebug, L"CConnection Construct"},
      {L"CConnection", L"UdpConnect", kLogInfo,
       L"Retry 0 times connected to datagram server 16777343 : 63159 -- 127.0.0.1 : 47094"},
      {L"CRecvProcess", L"Run", kLogWarning, L"Timer thread start"},
      {L"CConnection", L"Run", kLogError, L"first line\r\nsecond line\nthird \"quoted\" <b>&amp;"},
      {L"CConnection", L"", kLogFatal, L""},
      {L"", L"HandlePacket", kLogError, accents},
      {L"CConnection", L"Destruct", kLogDebug, L"</Summary> inside </Detail> a message"},
  };
}

WrittenLogs::WrittenLogs(const std::vector<LogCall>& calls) {
  // The temp path ends with the separator, and Folder= takes it without one.
  const std::wstring folder = temp_.path().substr(0, temp_.path().size() - 1);
  g_ini_path = temp_ / L"log.ini";
  if (!WriteFileBytes(g_ini_path, "Folder=" + Narrow(folder) + "\r\n")) {
    throw std::runtime_error("cannot write log.ini");
  }
  const wchar_t separator = temp_.path().back();
  base_ = temp_.path() + L"QVLog" + separator + kLoggerName + L".log" + separator;

  {
    qvutil::CThreadLogger logger(kLoggerName, &MakeWriter);
    qvutil::logimpl::PublishLogger(&logger);
    for (const LogCall& call : calls) {
      qvutil::logimpl::WriteLog(call.className, call.function, call.level, call.message);
    }
    // The run folder appears when the worker starts; the records follow.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      std::error_code ignored;
      // Iteration errors end the scan quietly. run_ keeps the last entry found, and stays empty
      // while the folder is absent.
      for (fs::directory_iterator it(fs::path(base_), ignored), end; !ignored && it != end;
           it.increment(ignored)) {
        run_ = it->path().wstring() + separator;
      }
      if (!run_.empty() && CountRecords(net_file()) >= calls.size()) break;
      if (std::chrono::steady_clock::now() > deadline) {
        // Withdraws the published logger before the exception destroys the local one it points to.
        qvutil::logimpl::RetireLogger();
        throw std::runtime_error("the logger did not write the records in time");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    qvutil::logimpl::RetireLogger();
  }
}

std::string WrittenLogs::NetBytes() const {
  std::string bytes;
  if (!ReadFileBytes(net_file(), &bytes)) throw std::runtime_error("cannot read the log file");
  return bytes;
}

}  // namespace qvtest
