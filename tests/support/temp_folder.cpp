/*
 * Makes a uniquely named folder under the system temporary directory, removes it with its contents
 * on destruction, and offers small binary file helpers that report failure as false rather than
 * throwing.
 */
#include "tests/support/temp_folder.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

namespace qvtest {
namespace fs = std::filesystem;

TempFolder::TempFolder() {
  const fs::path base = fs::temp_directory_path();
  std::random_device seed;
  // The clock is mixed in so names still differ if random_device repeats.
  std::mt19937_64 random(
      seed() ^ static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = base / ("qvnt-test-" + std::to_string(random()));
    std::error_code error;
    // create_directory returns false for an existing name, so a clash just draws a new one; after
    // 100 clashes or errors the constructor throws.
    if (fs::create_directory(candidate, error)) {
      // The separator is appended by hand: path::preferred_separator is the
      // one the platform's file names use.
      path_ = candidate.wstring() + static_cast<wchar_t>(fs::path::preferred_separator);
      return;
    }
  }
  throw std::runtime_error("no temporary folder could be made");
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // Errors are ignored so the destructor never throws.
  fs::remove_all(fs::path(path_), ignored);
}

bool ReadFileBytes(const std::wstring& path, std::string* bytes) {
  std::ifstream in(fs::path(path), std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // Only badbit counts as failure here.
  return !in.bad();
}

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  std::ofstream out(fs::path(path), std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool PathExists(const std::wstring& path) {
  std::error_code ignored;
  return fs::exists(fs::path(path), ignored);
}

}  // namespace qvtest
