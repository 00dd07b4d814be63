/*
 * Process wraps a qvtools::ChildProcess and adds signalling by process id, and the free functions
 * read the files that children write. StartServer joins them: it starts qvnt_server, then polls
 * its output file for the listening line to learn which port it took.
 */
#include "tests/system/process.h"

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/temp_folder.h"
#include "util/paths.h"

namespace qvtest {

bool Process::Start(const std::string& program, const std::vector<std::string>& args,
                    const std::string& output) {
  std::string error;
  // Failures come back only in `error`, so it is printed to stderr, where the test log shows why a
  // start failed.
  if (child_.Start(program, args, output, &error)) return true;
  std::fprintf(stderr, "%s\n", error.c_str());
  return false;
}

bool Process::Signal(int signal) {
  const long pid = child_.ProcessId();
  // An id of zero or less means no live child, and kill is skipped; kill with 0 would signal the
  // whole process group.
  return pid > 0 && kill(static_cast<pid_t>(pid), signal) == 0;
}

std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string WaitForLine(const std::string& path, const std::string& prefix, uint32_t timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // The file is reopened and read from the start on every pass, because the child may have written
  // more since. The do-while reads it at least once even when timeout_ms is 0.
  do {
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
      if (line.compare(0, prefix.size(), prefix) == 0) return line.substr(prefix.size());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return "";
}

std::map<std::string, std::string> ReadPairs(const std::string& text, const std::string& prefix) {
  std::map<std::string, std::string> pairs;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // The space is required, so "reports x=1" does not match "report". Words without '=' are
    // skipped, a repeated key keeps its last value, and the break ends the search at the first
    // match.
    if (line.compare(0, prefix.size() + 1, prefix + " ") != 0) continue;
    std::istringstream words(line.substr(prefix.size() + 1));
    std::string word;
    while (words >> word) {
      const size_t equals = word.find('=');
      if (equals != std::string::npos) pairs[word.substr(0, equals)] = word.substr(equals + 1);
    }
    break;
  }
  return pairs;
}

// Empty text gives an empty vector. An empty or non-numeric item, as in "1,,2", makes std::stol
// throw.
std::vector<long> ReadNumbers(const std::string& text) {
  std::vector<long> numbers;
  std::istringstream items(text);
  std::string item;
  while (std::getline(items, item, ',')) numbers.push_back(std::stol(item));
  return numbers;
}

std::string ProgramFolder() { return Narrow(qvutil::GetProcessFolder()); }

uint16_t StartServer(Process* server, const std::vector<std::string>& args,
                     const std::string& output) {
  std::vector<std::string> all = args;
  bool has_port = false;
  for (const std::string& arg : args) has_port = has_port || arg == "--port";
  // Port 0 lets the server pick a free port, which is then read back from its output.
  if (!has_port) all.insert(all.end(), {"--port", "0"});
  if (!server->Start(ProgramFolder() + "qvnt_server", all, output)) return 0;
  const std::string port = WaitForLine(output, "listening on 127.0.0.1:", 10000);
  return port.empty() ? 0 : static_cast<uint16_t>(std::stoi(port));
}

}  // namespace qvtest
