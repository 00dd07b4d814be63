// Temporary folders and whole-file reads and writes for tests that use real
// files. Written with the standard library only, independently of the
// library's own file code.
#ifndef QVNT_TESTS_SUPPORT_TEMP_FOLDER_H_
#define QVNT_TESTS_SUPPORT_TEMP_FOLDER_H_

#include <string>

namespace qvtest {

// A new, empty folder below the system's temporary folder, removed with
// everything in it when the object goes away.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The folder, ending with the platform's path separator.
  const std::wstring& path() const { return path_; }
  // path() followed by `relative`.
  std::wstring operator/(const std::wstring& relative) const { return path_ + relative; }

 private:
  std::wstring path_;
};

// Whole-file access through the C++ streams. Reading shares the file with
// writers (as other programs reading a log file would); false when the file
// cannot be opened.
bool ReadFileBytes(const std::wstring& path, std::string* bytes);
bool WriteFileBytes(const std::wstring& path, const std::string& bytes);

// Whether the path names anything (file or folder).
bool PathExists(const std::wstring& path);

// Wide text made of ASCII (as the tests' paths are) as narrow text, for
// messages, environment variables and command lines.
inline std::string Narrow(const std::wstring& ascii) {
  return std::string(ascii.begin(), ascii.end());
}

}  // namespace qvtest

#endif  // QVNT_TESTS_SUPPORT_TEMP_FOLDER_H_
