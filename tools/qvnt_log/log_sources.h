// Where qvnt_log finds log files: a file, a run folder, or the newest run
// folder below a base folder.
#ifndef QVNT_TOOLS_QVNT_LOG_LOG_SOURCES_H_
#define QVNT_TOOLS_QVNT_LOG_LOG_SOURCES_H_

#include <filesystem>
#include <string>
#include <vector>

namespace qvlog {

namespace fs = std::filesystem;

enum class SourceKind { kFile, kRunFolder, kBaseFolder };

// What an existing path stands for: a file; a run folder (named like
// "2024-03-05 14-07-09-042", or holding files named *.log); otherwise a base
// folder. False, with the reason in *error, when the path names nothing.
bool ClassifySource(const fs::path& path, SourceKind* kind, std::string* error);

// Whether a folder name has the shape of a run folder: "YYYY-MM-DD hh-mm-ss-mmm".
bool IsRunFolderName(const std::string& name);

// The newest run folder below `base`: the greatest run folder name directly
// inside it or, when there is none, inside its folders named *.log (the
// shape a log.ini "Folder" line gives). Empty when there is none.
fs::path NewestRunFolder(const fs::path& base);

// The files of a run folder whose names end in ".log", sorted by name.
std::vector<fs::path> LogFilesIn(const fs::path& runFolder);

// The base folder the library writes to when log.ini names no folder.
fs::path DefaultBaseFolder();

}  // namespace qvlog

#endif  // QVNT_TOOLS_QVNT_LOG_LOG_SOURCES_H_
