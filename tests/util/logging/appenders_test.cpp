#include "util/logging/appenders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/module.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"
#include "util/logging/dropped_records.h"
#include "util/paths.h"
#include "util/text.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

namespace qvutil {
namespace logimpl {
namespace {

using qvplatform::kPathSeparator;
using qvtest::PathExists;
using qvtest::ReadFileBytes;
using qvtest::TempFolder;

const std::string kBom = "\xFF\xFE";
const std::wstring kSep(1, kPathSeparator);

// Writes the event's message only, so that file contents can be spelled out.
class DetailLayout : public CLayoutSkeleton {
 public:
  std::wostream& Format(std::wostream& stream, const LogEvent& event) const override {
    return stream << event.m_strDetail;
  }
};

LogEvent Event(int32_t category, int32_t level, const std::wstring& subCategory,
               const std::wstring& detail) {
  LogEvent event;
  event.m_strTime = L"2024-03-05 14:07:09.042";
  event.m_nLevel = level;
  event.m_nCategory = category;
  event.m_strSubCategory = subCategory;
  event.m_strSummary = L"Summary";
  event.m_strDetail = detail;
  return event;
}

LogEvent Message(const std::wstring& detail) {
  return Event(kLogCategoryNet, kLogInfo, L"CConnection", detail);
}

// An appender that writes messages only.
class DetailAppender : public CFileAppender {
 public:
  explicit DetailAppender(const std::wstring& path) : CFileAppender(path) {
    SetLayout(RefPtr<ILayout>(new DetailLayout()));
  }
};

// ASCII text as UTF-16LE bytes, written out independently of the library.
std::string Utf16(const std::string& ascii) {
  std::string bytes;
  for (const char c : ascii) {
    bytes.push_back(c);
    bytes.push_back('\0');
  }
  return bytes;
}

std::string FileBytes(const std::wstring& path) {
  std::string bytes;
  EXPECT_TRUE(ReadFileBytes(path, &bytes)) << "cannot read the file";
  return bytes;
}

TEST(CFileAppender, ByteOrderMarkGoesOnlyIntoAnEmptyFile) {
  const struct {
    bool exists;
    std::string before;
    std::string after;
  } kCases[] = {
      {false, "", kBom + Utf16("B")},
      {true, "", kBom + Utf16("B")},
      {true, "xy", "xy" + Utf16("B")},  // content without the mark gets none
      {true, kBom + Utf16("A"), kBom + Utf16("AB")},
  };
  for (const auto& c : kCases) {
    TempFolder temp;
    const std::wstring path = temp / L"QVLogicNet.log";
    if (c.exists) {
      ASSERT_TRUE(qvtest::WriteFileBytes(path, c.before));
    }
    {
      DetailAppender appender(path);
      appender.DoAppend(Message(L"B"));
    }
    EXPECT_EQ(FileBytes(path), c.after) << "before: " << c.before;
  }
}

TEST(CFileAppender, WritesUtf16LittleEndianCodeUnits) {
  TempFolder temp;
  const std::wstring path = temp / L"QVLogicNet.log";
  DetailAppender appender(path);
  // U+1F600 is one wchar_t on Linux and a surrogate pair on Windows; both
  // reach the file as the pair D83D DE00.
  appender.DoAppend(Message(L"A\u00E9\u20AC\U0001F600\r\n"));
  appender.DoAppend(Message(L"z"));
  appender.Flush();
  const std::string expected(
      "\xFF\xFE"
      "A\0\xE9\0\xAC\x20\x3D\xD8\x00\xDE\r\0\n\0"
      "z\0",
      18);
  EXPECT_EQ(FileBytes(path), expected);  // readable while the appender holds it
}

TEST(CFileAppender, StartsWithTheSimpleLayoutAndTakesAnother) {
  TempFolder temp;
  CFileAppender appender(temp / L"QVLogicNet.log");
  RefPtr<ILayout> layout;
  EXPECT_NE(dynamic_cast<CSimpleLayout*>(appender.GetLayout(layout).get()), nullptr);
  const RefPtr<ILayout> detail(new DetailLayout());
  appender.SetLayout(detail);
  EXPECT_EQ(appender.GetLayout(layout), detail);
}

// The folder of the file is made when the file is to be opened: at the first
// record, and again after the file was closed and its folder deleted.
TEST(CFileAppender, AMissingRunFolderIsMadeWhenTheFileIsOpened) {
  TempFolder temp;
  const std::wstring run = temp / L"QVLog" + kSep + L"2024-03-05 14-07-09-042";
  const std::wstring path = run + kSep + L"QVLogicNet.log";
  DetailAppender appender(path);

  appender.DoAppend(Message(L"one"));
  appender.Flush();
  EXPECT_EQ(FileBytes(path), kBom + Utf16("one"));

  appender.Close();
  ASSERT_TRUE(DeleteFolder(run.c_str()));
  appender.DoAppend(Message(L"two"));
  appender.Flush();
  EXPECT_EQ(FileBytes(path), kBom + Utf16("two"));
}

TEST(CFileAppender, AFileThatCannotBeMadeDropsTheRecord) {
  TempFolder temp;
  ASSERT_TRUE(qvtest::WriteFileBytes(temp / L"blocker", "x"));
  DetailAppender appender(temp / L"blocker" + kSep + L"QVLogicNet.log");
  appender.DoAppend(Message(L"lost"));  // neither the folder nor the file can be made
  EXPECT_FALSE(appender.EnsureOpen());
  EXPECT_EQ(FileBytes(temp / L"blocker"), "x");
}

#ifndef _WIN32
// A write that fails half way (here: at the process's file size limit)
// closes the file and takes back the part of the record it wrote, so that
// the file holds whole records only; records within the next
// second are dropped without trying the file; the first record after it
// opens the file again and, the file not being empty, adds no second mark.
TEST(CFileAppender, AFailedWriteClosesTheFileAndASecondLaterItIsReopened) {
  TempFolder temp;
  const std::wstring path = temp / L"QVLogicNet.log";
  DetailAppender appender(path);
  appender.DoAppend(Message(L"first"));  // 12 bytes with the mark
  appender.Flush();
  const uint32_t droppedBefore = DroppedRecordCount();

  struct sigaction ignore = {};
  struct sigaction previous_action = {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous_action), 0);
  rlimit previous_limit = {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous_limit), 0);
  rlimit limit = previous_limit;
  limit.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  appender.DoAppend(Message(L"second"));  // only "se" fits, and is cut off
  appender.Flush();
  EXPECT_EQ(FileBytes(path), kBom + Utf16("first"));
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &previous_limit), 0);
  ASSERT_EQ(sigaction(SIGXFSZ, &previous_action, nullptr), 0);

  // The file is closed: another writer could open it now.
  EXPECT_TRUE(qvplatform::File::OpenForAppending(path).valid());

  for (int i = 0; i < 100; ++i) appender.DoAppend(Message(L"meanwhile"));
  EXPECT_EQ(DroppedRecordCount() - droppedBefore, 101u);
  EXPECT_TRUE(qvplatform::File::OpenForAppending(path).valid());  // still not reopened

  std::this_thread::sleep_for(std::chrono::milliseconds(CFileAppender::kReopenIntervalMs + 100));
  appender.DoAppend(Message(L"third"));
  appender.Flush();
  EXPECT_EQ(FileBytes(path), kBom + Utf16("first") + Utf16("third"));
  EXPECT_EQ(DroppedRecordCount() - droppedBefore, 101u);
}
#else
TEST(CFileAppender, AFailedWriteClosesTheFileAndASecondLaterItIsReopened) {
  GTEST_SKIP() << "needs a file size limit to make a write fail half way (Linux only)";
}
#endif

// A log file that one appender holds is not writable through another (as
// when two logger starts share a run folder): that one's records are
// dropped until the first lets the file go.
TEST(CFileAppender, AFileHeldByAnotherAppenderIsNotWritten) {
  TempFolder temp;
  const std::wstring path = temp / L"QVLogicNet.log";
  DetailAppender second(path);
  const uint32_t droppedBefore = DroppedRecordCount();
  {
    DetailAppender first(path);
    first.DoAppend(Message(L"1"));
    second.DoAppend(Message(L"2"));
    first.DoAppend(Message(L"3"));
    first.Flush();
    second.Flush();
    EXPECT_EQ(FileBytes(path), kBom + Utf16("13"));
  }
  EXPECT_EQ(DroppedRecordCount() - droppedBefore, 1u);
  // The next try comes a second after the failed one.
  std::this_thread::sleep_for(std::chrono::milliseconds(CFileAppender::kReopenIntervalMs + 100));
  second.DoAppend(Message(L"4"));
  second.Flush();
  EXPECT_EQ(FileBytes(path), kBom + Utf16("134"));
}

// The share rule across processes: this test program runs itself as a second
// process, which must be able to read the held log file and must not be able
// to open it for writing; once the appender has let the file go, it can.
constexpr char kShareChildVariable[] = "QVNT_SHARE_RULE_CHILD";

TEST(ShareRuleChild, OpensTheFileAsTheParentSays) {
  const char* order = std::getenv(kShareChildVariable);
  if (order == nullptr) GTEST_SKIP() << "runs only as the child of the share-rule test";
  const std::string text(order);
  const bool held = text.rfind("held:", 0) == 0;
  const std::wstring path(text.begin() + 5, text.end());
  // Read as a log viewer reads, letting the writer go on writing.
  std::string bytes;
  EXPECT_TRUE(qvtest::ReadFileBytes(path, &bytes));
  EXPECT_EQ(bytes.substr(0, 2), kBom);
  EXPECT_EQ(qvplatform::File::OpenForAppending(path).valid(), !held);
}

TEST(CFileAppender, AnotherProcessMayReadButNotWriteAHeldFile) {
  TempFolder temp;
  const std::wstring path = temp / L"QVLogicNet.log";
  const std::wstring self = qvplatform::ModuleFilePath(nullptr);
  const auto run_child = [&](const char* mode) {
    const std::string order = mode + qvtest::Narrow(path);
    qvtest::SetEnvironmentVariableForTest(kShareChildVariable, order.c_str());
    const qvtest::ChildResult child =
        qvtest::RunChild(self, {"--gtest_filter=ShareRuleChild.*"}, 60000);
    qvtest::SetEnvironmentVariableForTest(kShareChildVariable, nullptr);
    EXPECT_TRUE(child.started);
    EXPECT_EQ(child.exit_code, 0) << child.output;
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
  };
  {
    DetailAppender appender(path);
    appender.DoAppend(Message(L"1"));
    appender.Flush();
    SCOPED_TRACE("while the appender holds the file");
    run_child("held:");
  }
  SCOPED_TRACE("after the appender has closed the file");
  run_child("free:");
}

TEST(CFileAppender, CopiesEachRecordToStandardOutputWithALineFeed) {
  TempFolder temp;
  DetailAppender appender(temp / L"QVLogicNet.log");
  const std::wstring record = L"<Record>caf\u00E9</Record>";
  testing::internal::CaptureStdout();
  appender.DoAppend(Message(record));
  appender.DoAppend(Message(L"two"));
  appender.Flush();
  std::string printed = testing::internal::GetCapturedStdout();
  // A Windows console stream in text mode may turn the line feed into CR LF.
  std::string without_cr;
  for (const char c : printed) {
    if (c != '\r') without_cr.push_back(c);
  }
  EXPECT_EQ(without_cr, ToOemString(record) + "\n" + "two\n");
}

// A filter that always gives the same answer.
class FixedFilter : public CFilterSkeleton {
 public:
  explicit FixedFilter(FilterDecision decision) : decision_(decision) {}
  FilterDecision Decide(const LogEvent&) const override { return decision_; }

 private:
  const FilterDecision decision_;
};

TEST(CAppenderSkeleton, TheFirstAnswerThatIsNotNeutralDecides) {
  const struct {
    std::vector<FilterDecision> chain;
    bool written;
  } kCases[] = {
      {{}, true},
      {{Neutral, Neutral}, true},
      {{Neutral, Deny}, false},
      {{Accept, Deny}, true},
      {{Deny, Accept}, false},
  };
  for (const auto& c : kCases) {
    TempFolder temp;
    const std::wstring path = temp / L"QVLogicNet.log";
    DetailAppender appender(path);
    for (const FilterDecision decision : c.chain) {
      appender.AddFilter(RefPtr<IFilter>(new FixedFilter(decision)));
    }
    appender.DoAppend(Message(L"x"));
    EXPECT_EQ(PathExists(path), c.written) << c.chain.size() << " filters";
  }
}

const wchar_t* const kLogFiles[] = {L"QVLogicBiz.log",   L"QVLogicNet.log",
                                    L"QVLogicFatal.log", L"QVLogicLogin.log",
                                    L"QVLogicUI.log",    L"QVLogicFileShare.log"};

TEST(SetupAppenders, MakesTheSixFileAppendersInOrderWithoutOpeningFiles) {
  TempFolder temp;
  std::vector<RefPtr<IAppender>> appenders;
  SetupAppenders(appenders, 255, L"", temp.path());
  ASSERT_EQ(appenders.size(), 6u);
  for (size_t i = 0; i < appenders.size(); ++i) {
    const auto* file = dynamic_cast<const CFileAppender*>(appenders[i].get());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->path(), temp.path() + kLogFiles[i]);
    EXPECT_FALSE(PathExists(temp.path() + kLogFiles[i]));
  }
}

// Each event reaches the file of its category at most; the level mask and
// the sub-category text narrow every file but the FileShare one. Files that
// receive nothing are never made.
TEST(SetupAppenders, EachFileTakesWhatItsFiltersLetThrough) {
  const struct {
    int32_t level_mask;
    const wchar_t* category_text;
    LogEvent event;
    const wchar_t* written_to;  // null: no file at all
  } kCases[] = {
      {255, L"", Event(kLogCategoryNet, kLogInfo, L"CConnection", L"m"), L"QVLogicNet.log"},
      {255, L"", Event(kLogCategoryUI, kLogDebug, L"", L"m"), L"QVLogicUI.log"},
      {kLogError, L"", Event(kLogCategoryNet, kLogDebug, L"CConnection", L"m"), nullptr},
      {kLogError, L"", Event(kLogCategoryNet, kLogError, L"CConnection", L"m"), L"QVLogicNet.log"},
      {kLogError, L"", Event(kLogCategoryFileShare, kLogDebug, L"", L"m"), L"QVLogicFileShare.log"},
      {255, L"CConn", Event(kLogCategoryNet, kLogInfo, L"CRecvProcess", L"m"), nullptr},
      {255, L"CConn", Event(kLogCategoryNet, kLogInfo, L"CConnection", L"m"), L"QVLogicNet.log"},
      {0, L"CConn", Event(kLogCategoryFileShare, kLogInfo, L"Other", L"m"),
       L"QVLogicFileShare.log"},
      {255, L"", Event(9, kLogInfo, L"", L"m"), nullptr},  // no such category
  };
  for (const auto& c : kCases) {
    TempFolder temp;
    {
      std::vector<RefPtr<IAppender>> appenders;
      SetupAppenders(appenders, c.level_mask, c.category_text, temp.path());
      testing::internal::CaptureStdout();  // keeps the console copies out of the test log
      for (const RefPtr<IAppender>& appender : appenders) appender->DoAppend(c.event);
      testing::internal::GetCapturedStdout();
    }
    for (const wchar_t* file : kLogFiles) {
      const bool expected = c.written_to != nullptr && std::wstring(file) == c.written_to;
      EXPECT_EQ(PathExists(temp.path() + file), expected)
          << "category " << c.event.m_nCategory << ", level " << c.event.m_nLevel << ", mask "
          << c.level_mask << ", file " << std::string(file, file + std::wcslen(file));
    }
  }
}

// One appender fed from several threads writes each record whole.
TEST(CFileAppender, RecordsOfConcurrentCallersNeverInterleave) {
  TempFolder temp;
  const std::wstring path = temp / L"QVLogicNet.log";
  constexpr int kThreads = 4;
  constexpr int kRecords = 50;
  constexpr size_t kRecordLength = 2000;
  {
    DetailAppender appender(path);
    testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&appender, t] {
        const LogEvent event = Message(std::wstring(kRecordLength, static_cast<wchar_t>(L'a' + t)));
        for (int i = 0; i < kRecords; ++i) appender.DoAppend(event);
      });
    }
    for (std::thread& thread : threads) thread.join();
    testing::internal::GetCapturedStdout();
  }

  const std::string bytes = FileBytes(path);
  ASSERT_EQ(bytes.size(), 2 + kThreads * kRecords * kRecordLength * 2);
  EXPECT_EQ(bytes.substr(0, 2), kBom);
  std::vector<int> records_per_letter(kThreads, 0);
  for (size_t start = 2; start < bytes.size(); start += kRecordLength * 2) {
    const char letter = bytes[start];
    ASSERT_TRUE(letter >= 'a' && letter < 'a' + kThreads);
    ASSERT_EQ(bytes.substr(start, kRecordLength * 2), Utf16(std::string(kRecordLength, letter)));
    ++records_per_letter[letter - 'a'];
  }
  for (const int count : records_per_letter) EXPECT_EQ(count, kRecords);
}

}  // namespace
}  // namespace logimpl
}  // namespace qvutil
