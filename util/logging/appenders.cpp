#include "util/logging/appenders.h"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/text.h"
#include "util/logging/dropped_records.h"
#include "util/logging/utf16_bytes.h"
#include "util/paths.h"
#include "util/text.h"

namespace qvutil {
namespace logimpl {
namespace {

// The byte-order mark of UTF-16 little-endian text.
constexpr char kByteOrderMark[] = {'\xFF', '\xFE'};

// The folder part of a file path: everything before its last separator.
std::wstring FolderOf(const std::wstring& path) {
  const size_t last = path.rfind(qvplatform::kPathSeparator);
  if (last == std::wstring::npos) return std::wstring();
  return path.substr(0, last);
}

}  // namespace

CAppenderSkeleton::CAppenderSkeleton() : m_pLayout(new CSimpleLayout()), m_bClosed(false) {}

CAppenderSkeleton::~CAppenderSkeleton() = default;

void CAppenderSkeleton::DoAppend(const LogEvent& event) {
  // The lock stays held while the record is formatted and written, so the
  // records of one appender never interleave.
  qvplatform::ScopedLock hold(m_cs);
  if (m_bClosed) return;
  if (RunFilters(event) != Deny) Append(event);
}

void CAppenderSkeleton::SetLayout(RefPtr<ILayout> layout) {
  qvplatform::ScopedLock hold(m_cs);
  m_pLayout = std::move(layout);
}

RefPtr<ILayout>& CAppenderSkeleton::GetLayout(RefPtr<ILayout>& layout) {
  // Copying the reference while SetLayout replaces it on another thread
  // would race, so the copy is made under the lock too.
  qvplatform::ScopedLock hold(m_cs);
  layout = m_pLayout;
  return layout;
}

void CAppenderSkeleton::AddFilter(RefPtr<IFilter> filter) {
  qvplatform::ScopedLock hold(m_cs);
  m_filters.push_back(std::move(filter));
}

FilterDecision CAppenderSkeleton::RunFilters(const LogEvent& event) const {
  for (const RefPtr<IFilter>& filter : m_filters) {
    const FilterDecision decision = filter->Decide(event);
    if (decision != Neutral) return decision;
  }
  return Accept;
}

CFileAppender::CFileAppender(const std::wstring& path) : m_strPath(path) {}

CFileAppender::~CFileAppender() {
  qvplatform::ScopedLock hold(m_cs);
  if (!m_bClosed) {
    Close();
    m_bClosed = true;
  }
  m_hFile.Close();
}

void CFileAppender::Close() {
  qvplatform::ScopedLock hold(m_cs);
  Flush();
  m_hFile.Close();
}

bool CFileAppender::EnsureOpen() {
  qvplatform::ScopedLock hold(m_cs);
  if (m_hFile.valid()) return true;

  qvplatform::File file = qvplatform::File::OpenForAppending(m_strPath);
  if (!file.valid()) {
    // The run folder may be gone (deleted from under the logger): make it
    // again and try once more.
    if (!CreateFolder(FolderOf(m_strPath).c_str())) return false;
    file = qvplatform::File::OpenForAppending(m_strPath);
    if (!file.valid()) return false;
  }
  m_hFile = std::move(file);

  // A file that could not be checked or marked is closed again rather than
  // kept: kept open, the next record would take it as ready and could leave
  // an empty file without its mark. A mark written in part is taken back.
  uint64_t size = 0;
  if (!m_hFile.Size(&size)) {
    m_hFile.Close();
    return false;
  }
  if (m_bCutPending) {
    // A failed write left bytes after the last whole record that could not
    // be cut off then. A smaller file is another one (made afresh).
    if (size > m_nCutTo && m_hFile.CutTo(m_nCutTo)) size = m_nCutTo;
    m_bCutPending = size > m_nCutTo;
  }
  size_t written = 0;
  if (size == 0 && !WriteAll(kByteOrderMark, sizeof(kByteOrderMark), &written)) {
    if (written != 0) m_hFile.CutTo(0);
    m_hFile.Close();
    return false;
  }
  if (!m_hFile.SeekToEnd() || !m_hFile.Size(&m_nFileEnd)) {
    m_hFile.Close();
    return false;
  }
  return true;
}

bool CFileAppender::WriteAll(const char* bytes, size_t length, size_t* written) {
  *written = 0;
  while (length > 0) {
    const uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(length, 0x40000000u));
    uint32_t done = 0;
    // A write that reports success without taking a byte would repeat
    // forever; it counts as a failure.
    if (!m_hFile.Write(bytes, chunk, &done) || done == 0) return false;
    bytes += done;
    length -= done;
    *written += done;
  }
  return true;
}

uint64_t CFileAppender::DroppedEchoes() {
  qvplatform::ScopedLock hold(m_cs);
  return m_nDroppedEchoes;
}

bool CFileAppender::OpenUnlessFailedRecently() {
  if (m_hFile.valid()) return true;
  // A full disk or a vanished folder fails every attempt alike: trying for
  // every record would cost an open (and a folder walk) per record.
  if (m_bFailed && qvplatform::TickCount() - m_dwFailedAt < kReopenIntervalMs) return false;
  m_bFailed = !EnsureOpen();
  if (m_bFailed) m_dwFailedAt = qvplatform::TickCount();
  return !m_bFailed;
}

void CFileAppender::Append(const LogEvent& event) {
  if (!OpenUnlessFailedRecently()) {
    CountLost(event.m_nReportsDropped, event.m_nReportsDropped != 0 ? 0 : 1);
    return;
  }

  m_strRecord.clear();
  if (m_pLayout) m_pLayout->AppendRecord(m_strRecord, event);

  // The console copy, printed like "%s\n": the text as far as a null, then
  // one more line feed.
  const size_t consoleStart = m_consoleBytes.size();
  qvplatform::AppendOem(m_strRecord.data(), m_strRecord.size(), &m_consoleBytes);
  const size_t null = m_consoleBytes.find('\0', consoleStart);
  if (null != std::string::npos) m_consoleBytes.resize(null);
  m_consoleBytes += '\n';

  AppendUtf16Le(m_strRecord.data(), m_strRecord.size(), &m_fileBytes);
  m_gathered.push_back(GatheredRecord{m_fileBytes.size(), event.m_nReportsDropped});
  if (m_fileBytes.size() >= kBatchBytes) Flush();
}

void CFileAppender::Flush() {
  qvplatform::ScopedLock hold(m_cs);
  if (m_gathered.empty()) return;
  // Copies that standard output cannot take now are left out; a missing or
  // broken standard output fails unnoticed.
  if (qvplatform::WriteStandardOutput(m_consoleBytes.data(), m_consoleBytes.size(), &m_hFile) ==
      qvplatform::ConsoleWrite::kWouldBlock) {
    m_nDroppedEchoes += m_gathered.size();
  }
  size_t written = 0;
  if (m_hFile.valid() && WriteAll(m_fileBytes.data(), m_fileBytes.size(), &written)) {
    m_nFileEnd += written;
  } else {
    KeepWholeRecords(written);
  }
  m_consoleBytes.clear();
  m_fileBytes.clear();
  m_gathered.clear();
}

void CFileAppender::KeepWholeRecords(size_t written) {
  m_bFailed = true;
  m_dwFailedAt = qvplatform::TickCount();
  // The records the write took whole stay; the file is cut back to the end
  // of the last of them, so that no part of a record is left in it. The
  // rest is dropped rather than kept for later: a copy held back would have
  // to be retried on a file that may not be there.
  size_t whole = 0;
  uint32_t reports = 0;
  uint32_t records = 0;
  for (const GatheredRecord& record : m_gathered) {
    if (record.end <= written) {
      whole = record.end;
    } else if (record.reportsDropped != 0) {
      reports += record.reportsDropped;
    } else {
      ++records;
    }
  }
  if (m_hFile.valid() && written != whole) {
    m_nCutTo = m_nFileEnd + whole;
    m_bCutPending = !m_hFile.CutTo(m_nCutTo);
  }
  m_nFileEnd += whole;
  // Closing lets the next record open the file afresh (and recreate it and
  // its folder when they were removed).
  m_hFile.Close();
  CountLost(reports, records);
}

void CFileAppender::CountLost(uint32_t reports, uint32_t records) {
  // A lost report of dropped records is no dropped record: its count goes
  // back, to be reported again.
  if (reports != 0) ReturnUnwrittenReport(reports);
  if (records != 0) CountDroppedRecords(records);
}

void SetupAppenders(std::vector<RefPtr<IAppender>>& appenders, int32_t levelMask,
                    const std::wstring& category, const std::wstring& runFolder) {
  struct LogFile {
    const wchar_t* name;
    int32_t category;
    bool narrowed;  // carries the level and sub-category filters
  };
  static const LogFile kLogFiles[] = {
      {L"QVLogicBiz.log", kLogCategoryLogicBiz, true},
      {L"QVLogicNet.log", kLogCategoryNet, true},
      {L"QVLogicFatal.log", kLogCategoryFatal, true},
      {L"QVLogicLogin.log", kLogCategoryLogin, true},
      {L"QVLogicUI.log", kLogCategoryUI, true},
      {L"QVLogicFileShare.log", kLogCategoryFileShare, false},
  };
  for (const LogFile& file : kLogFiles) {
    auto* appender = new CFileAppender(runFolder + file.name);
    const RefPtr<IAppender> held(appender);  // owns it from here on
    appender->AddFilter(RefPtr<IFilter>(new CCategoryMatchFilter(file.category)));
    if (file.narrowed) {
      appender->AddFilter(RefPtr<IFilter>(new CLevelMatchFilter(levelMask)));
      appender->AddFilter(RefPtr<IFilter>(new CSubCategoryMatchFilter(category)));
    }
    appenders.push_back(held);
  }
}

}  // namespace logimpl
}  // namespace qvutil
