// LoggerConfig and the reader of log.ini, the file that configures a logger.
//
// log.ini is UTF-8 text (a byte-order mark is skipped) of lines ended by
// CR LF or by LF alone. Each line is trimmed; "##" starts a comment; a run of ";" at the end
// is dropped. A line that begins with one of the key words "Folder",
// "MaxFolders", "Level" or "Category" (case-sensitive, tested in that order,
// a longer word such as "Levels" still counts) and that "=" cuts into exactly
// two non-empty pieces sets that key to the second piece, untrimmed. Every
// other line is skipped without complaint; later lines override earlier ones.
#ifndef QVNT_UTIL_LOGGING_LOGGER_CONFIG_H_
#define QVNT_UTIL_LOGGING_LOGGER_CONFIG_H_

#include <cstdint>
#include <string>
#include <vector>

#include "util/paths.h"

namespace qvutil {
namespace logimpl {

// The settings a logger is configured with.
struct LoggerConfig {
  // The base folder that run folders are made in; ends with the path
  // separator. Empty means the logger writes nothing.
  std::wstring folder;
  // Run folders to keep, the new one included.
  int32_t maxFolders = 20;
  // LogLevel bits let through to the level-filtered log files.
  int32_t levelMask = 255;
  // Text every sub-category filter matches against; empty restricts nothing.
  std::wstring category;
  // The logger's name; part of `folder` when log.ini sets "Folder".
  std::wstring name;
};

// The configuration before log.ini is read: the base folder
// GetAppDataFolder() + "QVLog" + separator, 20 run folders, all levels, no
// category. An empty `name` is replaced by the host executable's file name.
LoggerConfig DefaultLoggerConfig(const std::wstring& name);

// The path of log.ini beside the host executable; empty when the
// executable's folder cannot be found. Never throws.
std::wstring ProcessLogIniPath() noexcept;

// Makes a folder and its missing parents; true when it exists afterwards.
using FolderMaker = bool (*)(const wchar_t* path);

// Applies the decoded text of a log.ini to `config`, line by line. A "Folder"
// line creates its folder (with missing parents) at once through
// `makeFolder`; a failure to do so is ignored. Tests that feed arbitrary text
// pass a `makeFolder` of their own, so that no folder is made on disk.
void ApplyLogIniText(const std::wstring& text, LoggerConfig& config,
                     FolderMaker makeFolder = &CreateFolder);

// Reads log.ini at `path` into `config`: first creates the per-user
// application-data folder (whether or not it is later written to), then
// applies the file's text. A missing, unreadable or empty file changes
// nothing. A name that is not a regular file (a pipe, a device, a socket) is
// never waited on: it clears config.folder, so that nothing is logged.
void ReadLogIni(const std::wstring& path, LoggerConfig& config);

// The text operations of the reader.

// Reads an existing file as UTF-8 (skipping a leading EF BB BF), up to its
// first zero byte, into `text`. Of a file larger than kMaxTextFileBytes only
// the whole lines within its first kMaxTextFileBytes bytes are read (up to
// the last line feed there; none when there is none): a configuration has
// no use for more, and a huge file must not cost the host its memory.
// Returns 0 on success, a negative status code on failure; `text` is
// unchanged when the file cannot be opened and is left unspecified on other
// failures.
constexpr uint32_t kMaxTextFileBytes = 64 * 1024;
int32_t ReadTextFile(const std::wstring& path, std::wstring& text);

// Fills `pieces` with the non-empty pieces that `separator` cuts `text` into,
// in order. False when `separator` is empty (`pieces` empty), or when more
// than kSplitPassLimit pieces would be visited (`pieces` then holds those
// found within the limit).
constexpr int32_t kSplitPassLimit = 500000;
bool SplitText(const std::wstring& text, const std::wstring& separator,
               std::vector<std::wstring>& pieces);

// Remove leading / trailing white space (iswspace) in place.
std::wstring& TrimLeft(std::wstring& text);
std::wstring& TrimRight(std::wstring& text);

// The first non-empty piece that "##" cuts `line` into: the text before the
// first "##", or all of it when there is none. (The reader skips lines that
// begin with "##" before asking, since for them this is the text after it.)
std::wstring StripComment(const std::wstring& line);

// The value of a "key=value" line: the second of exactly two non-empty pieces
// that "=" cuts the line into; empty text for any other count.
std::wstring GetValue(const std::wstring& line);

// The LogLevel bits of one level word ("Off" 0, "Debug" 1, "Info" 2,
// "Warning" 4, "Error" 8, "Fatal" 16, "All" 255), compared case-sensitively
// with the whole item; 0 for anything else.
int32_t LevelFromWord(const std::wstring& item);

// Cuts off the run of ";" that ends `text`, in place.
std::wstring& StripTrailingSemicolons(std::wstring& text);

// Reads a signed decimal number the way "MaxFolders" values are read:
// leading white space, then at most one sign, then ASCII digits up to the
// first non-digit. No digits give 0; values beyond the int32_t range are
// clamped to its ends.
int32_t ReadSignedDecimal(const std::wstring& text);

}  // namespace logimpl
}  // namespace qvutil

#endif  // QVNT_UTIL_LOGGING_LOGGER_CONFIG_H_
