/*
 * Decides which log files a path stands for: ClassifySource sorts an existing path into a single
 * file, a run folder or a base folder, LogFilesIn lists a run folder's *.log files, and
 * NewestRunFolder picks the run folder with the greatest name below a base folder. Run folders are
 * recognized only by the shape of their names, fixed-width digit fields in year-to-millisecond
 * order, so the greatest name in plain string order is the latest run. Folder listing errors are
 * not reported: listing just stops, giving fewer or no entries.
 */
#include "tools/qvnt_log/log_sources.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "util/logging/logger_config.h"

namespace qvlog {
namespace {

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The run folders directly inside `folder`, by name.
std::vector<fs::path> RunFoldersIn(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code error;
  // The loop ends at the first error, whether from opening the folder or from advancing, so an
  // unreadable folder gives an empty list.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    // An entry whose status cannot be read counts as no folder and is left out.
    if (it->is_directory(ignored) && IsRunFolderName(it->path().filename().string())) {
      found.push_back(it->path());
    }
  }
  // Only the last name part is compared; with fixed-width digit fields this string order is also
  // time order.
  std::sort(found.begin(), found.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
  return found;
}

}  // namespace

bool IsRunFolderName(const std::string& name) {
  // A 'd' position needs an ASCII digit; every other position must hold exactly the character
  // shown, so the length is always 23.
  static const std::string kShape = "dddd-dd-dd dd-dd-dd-ddd";
  if (name.size() != kShape.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    // The cast is needed because isdigit on a negative char value is undefined.
    const bool digit = std::isdigit(static_cast<unsigned char>(name[i])) != 0;
    if (kShape[i] == 'd' ? !digit : name[i] != kShape[i]) return false;
  }
  return true;
}

std::vector<fs::path> LogFilesIn(const fs::path& runFolder) {
  std::vector<fs::path> files;
  std::error_code error;
  for (fs::directory_iterator it(runFolder, error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    if (it->is_regular_file(ignored) && EndsWith(it->path().filename().string(), ".log")) {
      files.push_back(it->path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool ClassifySource(const fs::path& path, SourceKind* kind, std::string* error) {
  std::error_code failure;
  const fs::file_status status = fs::status(path, failure);
  // A path whose status cannot be read is reported the same way as one that does not exist.
  if (failure || !fs::exists(status)) {
    *error = "no such file or folder: " + path.string();
    return false;
  }
  // Anything that exists and is no folder counts as a file, not only regular files.
  if (!fs::is_directory(status)) {
    *kind = SourceKind::kFile;
    return true;
  }
  // A path ending in a separator has an empty filename, so its parent's name is checked instead;
  // any folder holding a *.log file also counts as a run folder, whatever its name.
  const bool runFolder =
      IsRunFolderName(path.filename().string()) ||
      (path.filename().empty() && IsRunFolderName(path.parent_path().filename().string())) ||
      !LogFilesIn(path).empty();
  *kind = runFolder ? SourceKind::kRunFolder : SourceKind::kBaseFolder;
  return true;
}

fs::path NewestRunFolder(const fs::path& base) {
  std::vector<fs::path> runs = RunFoldersIn(base);
  // Fallback one level down: run folders inside the base folder's subfolders whose names end in
  // ".log".
  if (runs.empty()) {
    std::error_code error;
    for (fs::directory_iterator it(base, error), end; !error && it != end; it.increment(error)) {
      std::error_code ignored;
      if (!it->is_directory(ignored) || !EndsWith(it->path().filename().string(), ".log")) {
        continue;
      }
      for (const fs::path& run : RunFoldersIn(it->path())) runs.push_back(run);
    }
    // Runs gathered from several parents are sorted again by their own names only, so the newest
    // across all parents ends up last.
    std::sort(runs.begin(), runs.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
  }
  // After the ascending sort the last entry has the greatest name; an empty path means no run
  // folder at all.
  return runs.empty() ? fs::path() : runs.back();
}

fs::path DefaultBaseFolder() {
  // The name only matters for a "Folder" line, which the default never has.
  return fs::path(qvutil::logimpl::DefaultLoggerConfig(L"qvnt_log").folder);
}

}  // namespace qvlog
