// Fuzzes the log.ini reader: the input is the file's bytes. The file is read
// with ReadTextFile and its text applied to a configuration; both results are
// checked against a second, plainly written reading of the file's rules
// below, which works character by character where the reader splits text.
//
// "Folder" lines would make folders anywhere on disk: the reader is given a
// folder maker that only records the paths.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/files.h"
#include "util/logging/logger_config.h"
#include "util/paths.h"

namespace {

using qvutil::logimpl::LoggerConfig;

std::vector<std::wstring> g_madeFolders;

bool RecordFolder(const wchar_t* path) {
  g_madeFolders.emplace_back(path);
  return true;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "log.ini reader differs from its rules: %s\n", what);
  std::abort();
}

// The reading of the rules.

bool Space(wchar_t c) { return std::iswspace(static_cast<wint_t>(c)) != 0; }

std::wstring Trim(const std::wstring& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && Space(text[begin])) ++begin;
  while (end > begin && Space(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// Lines end at LF, so CR LF and LF alone both end a line (the CR is white
// space at the end of the line); a lone CR belongs to its line.
std::vector<std::wstring> ModelLines(const std::wstring& text) {
  std::vector<std::wstring> lines(1);
  for (wchar_t c : text) {
    if (c == L'\n') {
      lines.emplace_back();
    } else {
      lines.back() += c;
    }
  }
  return lines;
}

int32_t ModelLevel(const std::wstring& value) {
  int32_t mask = 0;
  std::wstring item;
  const std::wstring terminated = value + L",";
  for (wchar_t c : terminated) {
    if (c != L',') {
      item += c;
      continue;
    }
    if (item == L"Debug") mask |= 1;
    if (item == L"Info") mask |= 2;
    if (item == L"Warning") mask |= 4;
    if (item == L"Error") mask |= 8;
    if (item == L"Fatal") mask |= 16;
    if (item == L"All") mask |= 255;
    item.clear();
  }
  return mask;
}

int32_t ModelNumber(const std::wstring& value) {
  size_t i = 0;
  while (i < value.size() && Space(value[i])) ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == L'-' || value[i] == L'+')) negative = value[i++] == L'-';
  double magnitude = 0;
  for (; i < value.size() && value[i] >= L'0' && value[i] <= L'9'; ++i) {
    if (magnitude < 1e12) magnitude = magnitude * 10 + (value[i] - L'0');
  }
  const double number = negative ? -magnitude : magnitude;
  if (number > 2147483647.0) return 2147483647;
  if (number < -2147483648.0) return -2147483647 - 1;
  return static_cast<int32_t>(number);
}

void ModelApply(const std::wstring& text, LoggerConfig& config, std::vector<std::wstring>& made) {
  const wchar_t sep = qvplatform::kPathSeparator;
  for (const std::wstring& raw : ModelLines(text)) {
    std::wstring line = Trim(raw);
    if (line.empty() || line.compare(0, 2, L"##") == 0) continue;
    // The comment is cut where "##" first occurs in the line with "##"
    // appended, so a single '#' at the end of the line goes too.
    const std::wstring marked = line + L"##";
    line = Trim(marked.substr(0, marked.find(L"##")));
    while (!line.empty() && line.back() == L';') line.pop_back();

    // The value: the second of exactly two non-empty pieces between "=".
    std::vector<std::wstring> pieces;
    std::wstring piece;
    for (wchar_t c : line + L"=") {
      if (c != L'=') {
        piece += c;
      } else if (!piece.empty()) {
        pieces.push_back(piece);
        piece.clear();
      }
    }
    if (pieces.size() != 2) continue;
    const std::wstring& value = pieces[1];

    if (line.rfind(L"Folder", 0) == 0) {
      std::wstring folder = value == L"./" ? qvutil::GetProcessFolder() : value;
      if (folder.empty() || folder.back() != sep) folder += sep;
      folder += L"QVLog";
      folder += sep;
      folder += config.name + L".log";
      folder += sep;
      config.folder = folder;
      made.push_back(folder);
    } else if (line.rfind(L"MaxFolders", 0) == 0) {
      config.maxFolders = ModelNumber(value);
    } else if (line.rfind(L"Level", 0) == 0) {
      config.levelMask = ModelLevel(value);
    } else if (line.rfind(L"Category", 0) == 0) {
      config.category = value;
    }
  }
}

std::wstring FilePath() {
  static const std::wstring path = [] {
    std::random_device random;
    const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                       ("qvnt_log_ini_fuzz_" + std::to_string(random()) + ".ini");
    return file.wstring();
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::wstring path = FilePath();
  {
    std::ofstream file(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!file) return 0;  // no room to write the file: nothing to read
  }

  std::wstring text;
  if (qvutil::logimpl::ReadTextFile(path, text) != 0) Fail("an existing file could not be read");

  // The text: after a UTF-8 byte-order mark, up to the first zero byte.
  size_t begin = size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF ? 3 : 0;
  size_t end = begin;
  bool ascii = true;
  for (; end < size && data[end] != 0; ++end) {
    if (data[end] >= 0x80) ascii = false;
  }
  if (text.find(L'\0') != std::wstring::npos) Fail("text holds a zero character");
  if ((end == begin) != text.empty()) Fail("text empty for content, or content for none");
  if (ascii && text != std::wstring(data + begin, data + end)) Fail("ASCII text changed");

  LoggerConfig config;
  config.folder = L"default";
  config.name = L"QVNetTrans.dll";
  LoggerConfig model = config;
  g_madeFolders.clear();
  std::vector<std::wstring> modelMade;
  qvutil::logimpl::ApplyLogIniText(text, config, &RecordFolder);
  ModelApply(text, model, modelMade);

  if (config.folder != model.folder) Fail("folder");
  if (config.maxFolders != model.maxFolders) Fail("maxFolders");
  if (config.levelMask != model.levelMask) Fail("levelMask");
  if (config.category != model.category) Fail("category");
  if (g_madeFolders != modelMade) Fail("folders made");
  return 0;
}
