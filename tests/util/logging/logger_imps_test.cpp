/*
 * Tests for CLoggerImps, each built from a log.ini written into a fresh temporary folder. After
 * construction the tests inspect the folder tree the logger leaves behind, and they read its
 * UTF-16LE log files only after the logger has gone out of scope. Old run folders are created one
 * after another with pauses, so that pruning by MaxFolders can be checked against which folders
 * survive. The cases cover pruning, filtering by level, category and subcategory, a folder that
 * cannot be created, and Configure called directly.
 */
#include "util/logging/logger_imps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "util/logging/log_event.h"

namespace qvutil {
namespace logimpl {
namespace {

namespace fs = std::filesystem;

// A one-character string, so that paths built here by concatenation use the same separator as the
// paths the logger builds.
const std::wstring kSep(1, qvplatform::kPathSeparator);
const std::wstring kName = L"QVNetTrans.dll";

// A fresh folder below the system's temporary folder, removed with all its
// content at the end of the test.
class TempFolder {
 public:
  TempFolder() {
    std::random_device random;
    // A random number plus steady-clock ticks make a name that is unlikely to clash with another
    // test run sharing the temporary folder.
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    path_ = fs::temp_directory_path() /
            ("qvnt_logger_imps_" + std::to_string(random()) + "_" + std::to_string(ticks));
    // Converts the separators to the platform's own, so path() agrees with the kSep-joined paths
    // built from it.
    path_.make_preferred();
    fs::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing if removal fails.
    fs::remove_all(path_, ignored);
  }
  // Without a final separator.
  std::wstring path() const { return path_.wstring(); }
  std::wstring Child(const std::wstring& name) const { return path() + kSep + name; }

 private:
  fs::path path_;
};

void WriteBytes(const std::wstring& path, const std::string& bytes) {
  std::ofstream out(fs::path(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ToUtf8(const std::wstring& text) {
  std::string narrow;
  for (wchar_t c : text) narrow += static_cast<char>(c);  // The tests' paths are ASCII.
  return narrow;
}

// The base folder a "Folder=<base>" line gives the logger kName.
std::wstring BaseFolder(const TempFolder& temp) {
  // For example, a temp folder /tmp/t gives /tmp/t/QVLog/QVNetTrans.dll.log/. The trailing
  // separator lets callers append a run folder name directly.
  return temp.path() + kSep + L"QVLog" + kSep + kName + L".log" + kSep;
}

std::vector<std::wstring> SubfolderNames(const std::wstring& folder) {
  std::vector<std::wstring> names;
  std::error_code ignored;
  // With the error_code form, a missing folder yields an empty list rather than an exception. Only
  // directories are collected, so plain files such as "a file" are not counted.
  for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(folder), ignored)) {
    if (entry.is_directory()) names.push_back(entry.path().filename().wstring());
  }
  return names;
}

// A log file's text: UTF-16LE after the byte-order mark FF FE.
std::wstring ReadLogFile(const std::wstring& path) {
  std::ifstream in(fs::path(path), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Returns a marker instead of an empty string, so a failed find prints something telling in the
  // test output.
  if (bytes.size() < 2 || bytes.compare(0, 2, "\xFF\xFE") != 0) return L"<no byte-order mark>";
  std::wstring text;
  // Each character is a low byte then a high byte, so 41 00 gives L'A'. A trailing odd byte is
  // ignored.
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    text += static_cast<wchar_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1])
                                                                      << 8);
  }
  return text;
}

LogEvent Event(int32_t level, int32_t category, const std::wstring& subCategory,
               const std::wstring& detail) {
  LogEvent event;
  event.m_strTime = L"2024-03-05 14:07:09.042";
  event.m_nLevel = level;
  event.m_nCategory = category;
  event.m_strSubCategory = subCategory;
  event.m_strSummary = L"Test";
  event.m_strDetail = detail;
  return event;
}

// The oldest folders go first, so make them at clearly distinct times.
void MakeOldRunFolders(const std::wstring& base, const std::vector<std::wstring>& names) {
  for (const std::wstring& name : names) {
    fs::create_directories(fs::path(base + name));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

TEST(LoggerImps, ConfiguresFromLogIniAndWritesIntoANewRunFolder) {
  const TempFolder temp;
  const std::wstring base = BaseFolder(temp);
  MakeOldRunFolders(base, {L"old1", L"old2", L"old3", L"old4"});
  // The file starts with a UTF-8 byte-order mark and a ## line and uses CRLF line ends, so all
  // three must be tolerated when parsing.
  WriteBytes(temp.Child(L"log.ini"),
             "\xEF\xBB\xBF## test settings\r\nFolder=" + ToUtf8(temp.path()) +
                 "\r\nMaxFolders=3\r\nLevel=Debug,Error\r\n"
                 "Category=CConn\r\n");
  std::wstring runFolder;
  {
    // The inner scope ends the logger before its files are read below.
    CLoggerImps logger(kName, temp.Child(L"log.ini"));
    EXPECT_EQ(logger.appenders().size(), 6u);

    // 4 old folders with room for 3: the 2 oldest make way for the new one.
    std::vector<std::wstring> names = SubfolderNames(base);
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0].size(), 23u) << "the run folder sorts first: digits before letters";
    EXPECT_EQ(names[1], L"old3");
    EXPECT_EQ(names[2], L"old4");
    // The path is kept because the run folder name is only known after listing.
    runFolder = base + names[0] + kSep;

    logger.Log(Event(kLogDebug, kLogCategoryNet, L"CConnection", L"kept debug"));
    logger.Log(Event(kLogInfo, kLogCategoryNet, L"CConnection", L"info is masked"));
    logger.Log(Event(kLogError, kLogCategoryNet, L"CRecvProcess", L"other class"));
    logger.Log(Event(kLogError, kLogCategoryUI, L"CConnection", L"kept ui error"));
  }
  // Read once the logger has let go of its files.
  const std::wstring net = ReadLogFile(runFolder + L"QVLogicNet.log");
  EXPECT_NE(net.find(L"kept debug"), std::wstring::npos) << net;
  EXPECT_EQ(net.find(L"info is masked"), std::wstring::npos) << net;
  EXPECT_EQ(net.find(L"other class"), std::wstring::npos) << net;
  const std::wstring ui = ReadLogFile(runFolder + L"QVLogicUI.log");
  EXPECT_NE(ui.find(L"kept ui error"), std::wstring::npos) << ui;
  EXPECT_FALSE(qvplatform::IsFile(runFolder + L"QVLogicBiz.log"));
}

TEST(LoggerImps, MaxFoldersOfOneOrLessKeepsOnlyTheNewRunFolder) {
  // Besides 1, a zero, a non-number and a large negative value must all leave room for just the
  // new run folder.
  for (const char* value : {"1", "0", "x", "-99999999999"}) {
    const TempFolder temp;
    const std::wstring base = BaseFolder(temp);
    MakeOldRunFolders(base, {L"old1", L"old2"});
    // A plain file in the base folder must survive pruning, since only folders are removed.
    WriteBytes(base + L"a file", "kept");
    WriteBytes(temp.Child(L"log.ini"),
               "Folder=" + ToUtf8(temp.path()) + "\r\nMaxFolders=" + value + "\r\n");

    CLoggerImps logger(kName, temp.Child(L"log.ini"));
    EXPECT_EQ(logger.appenders().size(), 6u) << value;
    const std::vector<std::wstring> names = SubfolderNames(base);
    ASSERT_EQ(names.size(), 1u) << value;
    // rfind with position 0 tests for the "old" prefix, so the one folder left is the new run
    // folder.
    EXPECT_EQ(names[0].rfind(L"old", 0), std::wstring::npos) << value;
    EXPECT_TRUE(qvplatform::IsFile(base + L"a file")) << value;
  }
}

TEST(LoggerImps, UncreatableFolderGivesNoAppendersAndDropsEvents) {
  const TempFolder temp;
  WriteBytes(temp.Child(L"file"), "x");
  // Nothing can be created below a regular file, so this folder cannot exist.
  const std::wstring folder = temp.Child(L"file") + kSep + L"sub";
  WriteBytes(temp.Child(L"log.ini"), "Folder=" + ToUtf8(folder) + "\r\n");

  CLoggerImps logger(kName, temp.Child(L"log.ini"));
  EXPECT_TRUE(logger.appenders().empty());
  logger.Log(Event(kLogError, kLogCategoryNet, L"CConnection", L"dropped"));
  // Log must not create the folder on its own when there are no appenders.
  EXPECT_FALSE(qvplatform::IsDirectory(folder));
}

TEST(LoggerImps, ConfigureWithoutFolderDoesNothing) {
  const TempFolder temp;
  WriteBytes(temp.Child(L"file"), "x");
  WriteBytes(temp.Child(L"log.ini"),
             "Folder=" + ToUtf8(temp.Child(L"file") + kSep + L"sub") + "\r\n");
  CLoggerImps logger(kName, temp.Child(L"log.ini"));
  ASSERT_TRUE(logger.appenders().empty());

  // A default LoggerConfig has no folder, so Configure leaves the logger without appenders.
  logger.Configure(LoggerConfig());
  EXPECT_TRUE(logger.appenders().empty());

  LoggerConfig settings;
  // Given directly, the folder serves as the base itself, with no QVLog part added, and the run
  // folder is made just below it.
  settings.folder = temp.Child(L"direct") + kSep;
  logger.Configure(settings);
  EXPECT_EQ(logger.appenders().size(), 6u);
  EXPECT_EQ(SubfolderNames(settings.folder).size(), 1u);
}

}  // namespace
}  // namespace logimpl
}  // namespace qvutil
