#include "tests/system/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/temp_folder.h"
#include "util/paths.h"

extern char** environ;

namespace qvtest {

Process::~Process() { Kill(); }

bool Process::Start(const std::string& program, const std::vector<std::string>& args,
                    const std::string& output) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  const int result = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) pid_ = -1;
  return result == 0;
}

bool Process::Signal(int signal) { return pid_ > 0 && kill(pid_, signal) == 0; }

bool Process::Wait(uint32_t timeout_ms, int* exit_code) {
  if (pid_ <= 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      pid_ = -1;
      return true;
    }
    if (done < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void Process::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string WaitForLine(const std::string& path, const std::string& prefix, uint32_t timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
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
  if (!has_port) all.insert(all.end(), {"--port", "0"});
  if (!server->Start(ProgramFolder() + "qvnt_server", all, output)) return 0;
  const std::string port = WaitForLine(output, "listening on 127.0.0.1:", 10000);
  return port.empty() ? 0 : static_cast<uint16_t>(std::stoi(port));
}

}  // namespace qvtest
