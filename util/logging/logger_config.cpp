#include "util/logging/logger_config.h"

#include <cstring>
#include <cwctype>
#include <limits>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/text.h"
#include "util/error.h"
#include "util/paths.h"
#include "util/text.h"

namespace qvutil {
namespace logimpl {
namespace {

// E_FAIL: a failure without a platform error code to tell.
constexpr int32_t kEFail = static_cast<int32_t>(0x80004005u);

// The calling thread's last platform error as a negative status code, in the
// form Windows gives a Win32 error code (HRESULT_FROM_WIN32).
int32_t LastErrorStatus() {
  const uint32_t error = qvplatform::LastError();
  if (error == 0) return kEFail;
  return static_cast<int32_t>(0x80070000u | (error & 0xFFFFu));
}

int32_t NotRegularFileStatus() {
  return static_cast<int32_t>(0x80070000u | (qvplatform::kErrorNotRegularFile & 0xFFFFu));
}

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
  return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

bool IsWhiteSpace(wchar_t c) { return std::iswspace(static_cast<wint_t>(c)) != 0; }

void AppendSeparatorIfMissing(std::wstring& path) {
  if (path.empty() || path.back() != qvplatform::kPathSeparator) {
    path += qvplatform::kPathSeparator;
  }
}

enum class Key { kNone, kFolder, kMaxFolders, kLevel, kCategory };

// The first key word the line begins with, in this fixed order.
Key FindKey(const std::wstring& line) {
  if (StartsWith(line, L"Folder")) return Key::kFolder;
  if (StartsWith(line, L"MaxFolders")) return Key::kMaxFolders;
  if (StartsWith(line, L"Level")) return Key::kLevel;
  if (StartsWith(line, L"Category")) return Key::kCategory;
  return Key::kNone;
}

// `value` or, for exactly "./", the host executable's folder; then the
// separator when missing, "QVLog", and a folder of the logger's own.
std::wstring FolderFromValue(const std::wstring& value, const std::wstring& name) {
  std::wstring folder = value == L"./" ? GetProcessFolder() : value;
  AppendSeparatorIfMissing(folder);
  folder += L"QVLog";
  folder += qvplatform::kPathSeparator;
  folder += name;
  folder += L".log";
  folder += qvplatform::kPathSeparator;
  return folder;
}

void ApplyLine(std::wstring line, LoggerConfig& config, FolderMaker makeFolder) {
  TrimRight(line);
  TrimLeft(line);
  if (line.empty() || StartsWith(line, L"##")) return;
  std::wstring body = StripComment(line);
  TrimRight(body);
  TrimLeft(body);
  if (!body.empty() && body.back() == L';') StripTrailingSemicolons(body);

  const Key key = FindKey(body);
  if (key == Key::kNone) return;
  const std::wstring value = GetValue(body);
  if (value.empty()) return;

  switch (key) {
    case Key::kFolder:
      config.folder = FolderFromValue(value, config.name);
      // Made at once, so each "Folder" line leaves its folder behind. A
      // failure shows later, when no run folder can be made inside it.
      makeFolder(config.folder.c_str());
      break;
    case Key::kMaxFolders:
      config.maxFolders = ReadSignedDecimal(value);
      break;
    case Key::kLevel: {
      std::vector<std::wstring> items;
      SplitText(value, L",", items);
      int32_t mask = 0;
      for (const std::wstring& item : items) mask |= LevelFromWord(item);
      config.levelMask = mask;
      break;
    }
    case Key::kCategory:
      config.category = value;
      break;
    case Key::kNone:
      break;
  }
}

}  // namespace

std::wstring ProcessLogIniPath() noexcept {
  try {
    std::wstring path = GetProcessFolder();
    if (path.empty()) return path;
    // The folder ends with the separator already; the doubled separator is
    // read as one.
    path += qvplatform::kPathSeparator;
    path += L"log.ini";
    return path;
  } catch (...) {
    return std::wstring();
  }
}

LoggerConfig DefaultLoggerConfig(const std::wstring& name) {
  LoggerConfig config;
  config.name = name.empty() ? GetModuleFileTitle(nullptr) : name;
  config.folder = GetAppDataFolder();
  AppendSeparatorIfMissing(config.folder);
  config.folder += L"QVLog";
  config.folder += qvplatform::kPathSeparator;
  return config;
}

void ApplyLogIniText(const std::wstring& text, LoggerConfig& config, FolderMaker makeFolder) {
  std::vector<std::wstring> lines;
  // A line ends at LF, so files saved with LF alone read like CR LF ones: the
  // CR left at the end of a CR LF line is white space, trimmed with the rest.
  // Beyond the pass limit the lines found so far still apply.
  SplitText(text, L"\n", lines);
  for (const std::wstring& line : lines) ApplyLine(line, config, makeFolder);
}

void ReadLogIni(const std::wstring& path, LoggerConfig& config) {
  std::wstring appData = GetAppDataFolder();
  AppendSeparatorIfMissing(appData);
  CreateFolder(appData.c_str());

  std::wstring text;
  if (ReadTextFile(path, text) == NotRegularFileStatus()) {
    // A pipe, device or socket named log.ini is no configuration: nothing is
    // logged (an empty folder leaves the logger without appenders).
    config.folder.clear();
    return;
  }
  if (text.empty()) return;
  ApplyLogIniText(text, config);
}

int32_t ReadTextFile(const std::wstring& path, std::wstring& text) {
  qvplatform::File file = qvplatform::File::OpenForReading(path);
  if (!file.valid()) return LastErrorStatus();
  uint64_t fullSize = 0;
  if (!file.Size(&fullSize)) return LastErrorStatus();
  if (fullSize == 0) {
    text.clear();
    return 0;
  }
  const bool cut = fullSize > kMaxTextFileBytes;
  const uint32_t size = cut ? kMaxTextFileBytes : static_cast<uint32_t>(fullSize);

  // Two zero bytes after the content end the text even when the file holds
  // no zero byte of its own.
  CAutoBuffer buffer;
  if (!buffer.Allocate(static_cast<int32_t>(size) + 2)) return kEOutOfMemory;
  uint32_t done = 0;
  if (!file.Read(buffer.m_pBuffer, size, &done)) return LastErrorStatus();
  if (done != size) return kEFail;
  if (cut) {
    // A line cut in two by the limit is no line of the file: it goes too.
    char* bytes = reinterpret_cast<char*>(buffer.m_pBuffer);
    size_t keep = size;
    while (keep > 0 && bytes[keep - 1] != '\n') --keep;
    std::memset(bytes + keep, 0, size - keep);
  }

  const char* bytes = reinterpret_cast<const char*>(buffer.m_pBuffer);
  if (buffer.m_nSize > 3 && std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0) bytes += 3;
  // A file saved as UTF-16 ends at its first zero byte, within the first
  // character or two.
  text = qvplatform::Utf8ToWide(bytes, std::strlen(bytes));
  return 0;
}

bool SplitText(const std::wstring& text, const std::wstring& separator,
               std::vector<std::wstring>& pieces) {
  pieces.clear();
  if (separator.empty()) return false;
  // With the separator appended, every piece, the last included, ends at a
  // separator.
  const std::wstring work = text + separator;
  size_t start = 0;
  for (int32_t passes = 1;; ++passes) {
    const size_t found = work.find(separator, start);
    if (found == std::wstring::npos) return true;
    if (found > start) pieces.push_back(work.substr(start, found - start));
    start = found + separator.size();
    if (start >= work.size()) return true;
    if (passes >= kSplitPassLimit) return false;
  }
}

std::wstring& TrimLeft(std::wstring& text) {
  size_t first = 0;
  while (first < text.size() && IsWhiteSpace(text[first])) ++first;
  text.erase(0, first);
  return text;
}

std::wstring& TrimRight(std::wstring& text) {
  size_t end = text.size();
  while (end > 0 && IsWhiteSpace(text[end - 1])) --end;
  text.erase(end);
  return text;
}

std::wstring StripComment(const std::wstring& line) {
  if (line.empty()) return std::wstring();
  std::vector<std::wstring> pieces;
  SplitText(line, L"##", pieces);
  return pieces.empty() ? std::wstring() : pieces.front();
}

std::wstring GetValue(const std::wstring& line) {
  if (line.empty()) return std::wstring();
  std::vector<std::wstring> pieces;
  SplitText(line, L"=", pieces);
  return pieces.size() == 2 ? pieces[1] : std::wstring();
}

int32_t LevelFromWord(const std::wstring& item) {
  static const struct {
    const wchar_t* word;
    int32_t bits;
  } kWords[] = {
      {L"Off", 0},   {L"Debug", 1},  {L"Info", 2},  {L"Warning", 4},
      {L"Error", 8}, {L"Fatal", 16}, {L"All", 255},
  };
  for (const auto& entry : kWords) {
    if (item == entry.word) return entry.bits;
  }
  return 0;
}

std::wstring& StripTrailingSemicolons(std::wstring& text) {
  size_t end = text.size();
  while (end > 0 && text[end - 1] == L';') --end;
  text.erase(end);
  return text;
}

int32_t ReadSignedDecimal(const std::wstring& text) {
  constexpr int64_t kMagnitudeCap = -static_cast<int64_t>(std::numeric_limits<int32_t>::min());
  size_t i = 0;
  while (i < text.size() && IsWhiteSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) {
    negative = text[i] == L'-';
    ++i;
  }
  // Saturates just past the int32_t range, so any run of digits is safe.
  int64_t magnitude = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    magnitude = magnitude * 10 + (text[i] - L'0');
    if (magnitude > kMagnitudeCap) magnitude = kMagnitudeCap;
  }
  if (negative) return static_cast<int32_t>(-magnitude);
  if (magnitude > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(magnitude);
}

}  // namespace logimpl
}  // namespace qvutil
