/*
 * Runs a program through the tools' ChildProcess with its output sent to a file in a fresh
 * temporary folder, then reads that file back; the folder goes when RunChild returns.
 */
#include "tests/support/child_process.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/temp_folder.h"
#include "tools/common/child_process.h"

namespace qvtest {

ChildResult RunChild(const std::wstring& program, const std::vector<std::string>& args,
                     uint32_t timeout_ms) {
  ChildResult result;
  TempFolder temp;
  const std::filesystem::path output(temp / L"output.txt");
  qvtools::ChildProcess child;
  std::string error;
  if (!child.Start(std::filesystem::path(program), args, output, &error)) {
    // A failed start leaves started false and puts the start error in output.
    result.output = error;
    return result;
  }
  result.started = true;
  if (!child.Wait(timeout_ms, &result.exit_code)) {
    result.timed_out = true;
    child.Kill();
    child.Wait(timeout_ms, &result.exit_code);
  }
  std::ifstream in(output, std::ios::binary);
  result.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return result;
}

}  // namespace qvtest
