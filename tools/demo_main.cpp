// qvnt_demo: the reference server and the two voice hosts, run together once
// so that a newcomer sees what the client library does on a bad network. See
// --help and tools/demo_run.h.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/demo_run.h"
#include "tools/server_options.h"
#include "util/paths.h"

namespace {

// %% prints a percent sign through fprintf.
void PrintUsage(std::FILE* out) {
  std::fprintf(out,
               "usage: qvnt_demo [--seconds 10] [--interval-ms 20] [--loss 5%%] [--reorder 2%%]\n"
               "                 [--duplicate P] [--delay MS] [--jitter MS] [--seed 7]\n"
               "                 [--folder DIR] [--no-progress] [--help]\n"
               "\n"
               "Starts the reference server (relay mode, with the simulated bad network\n"
               "given by the options) and two example hosts beside this program:\n"
               "voice_receiver, then voice_sender, which streams a generated tune of\n"
               "--seconds as voice frames, one every --interval-ms. Shows a progress bar,\n"
               "then a table of what was lost, recovered and handed over late, and whether\n"
               "the received file equals the sent one. The files go to --folder (default:\n"
               "demo/ beside this program).\n"
               "Exit code 0 when the demo ran and every frame that arrived was intact.\n");
}

// The negated range test also refuses NaN, for which every comparison is false. Unlike the qvcli
// readers, strtod here accepts a sign, an exponent or leading space.
bool ParseDouble(const char* text, double min, double max, double* value) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  const double parsed = std::strtod(text, &end);
  if (*end != '\0' || !(parsed >= min && parsed <= max)) return false;
  *value = parsed;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  qvtools::DemoOptions options;
  const fs::path own_folder(qvutil::GetProcessFolder());
  options.hosts_folder = own_folder;
  options.folder = own_folder / "demo";
  options.out = stdout;

  // The network options read as the server reads them.
  qvtools::ServerOptions network;
  // Starts from the demo's own defaults, so network settings not given on the command line keep
  // them.
  network.link = options.link;
  network.seed = options.seed;
  std::vector<const char*> network_args;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    // The next word is read as a value only by options that take one; --help and --no-progress
    // leave it in place.
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    double number = 0.0;
    if (name == "--help" || name == "-h") {
      PrintUsage(stdout);
      return 0;
    } else if (name == "--no-progress") {
      options.progress_bar = false;
      continue;
    } else if (name == "--seconds" && ParseDouble(value, 0.02, 600.0, &number)) {
      options.seconds = number;
    } else if (name == "--interval-ms" && ParseDouble(value, 0.0, 1000.0, &number)) {
      // Truncated: 20.7 gives 20.
      options.interval_ms = static_cast<uint32_t>(number);
    } else if (name == "--folder" && value != nullptr) {
      options.folder = value;
    } else if ((name == "--loss" || name == "--reorder" || name == "--duplicate" ||
                name == "--delay" || name == "--jitter" || name == "--seed") &&
               value != nullptr) {
      // Network options are collected as name and value pairs and checked together afterwards.
      network_args.push_back(argv[i]);
      network_args.push_back(value);
    } else {
      // An unknown name, a missing value or a value out of range all end here, with exit code 2.
      std::fprintf(stderr, "qvnt_demo: bad option or value: %s%s%s\n\n", name.c_str(),
                   value != nullptr ? " " : "", value != nullptr ? value : "");
      PrintUsage(stderr);
      return 2;
    }
    // Skips the value word just consumed.
    ++i;
  }
  bool help = false;
  std::string error;
  // The collected network words go through the server's own reader; an error there is a usage
  // error as well.
  if (!qvtools::ParseServerOptions(static_cast<int>(network_args.size()), network_args.data(),
                                   &network, &help, &error)) {
    std::fprintf(stderr, "qvnt_demo: %s\n", error.c_str());
    return 2;
  }
  options.link = network.link;
  options.seed = network.seed;

  const qvtools::DemoResult result = qvtools::RunDemo(options);
  // On failure, the hosts' captured output is printed after the reason to show why they stopped.
  if (!result.ran) {
    std::fprintf(stderr, "\nqvnt_demo: %s\n", result.error.c_str());
    if (!result.receiver_output.empty()) {
      std::fprintf(stderr, "--- voice_receiver ---\n%s", result.receiver_output.c_str());
    }
    if (!result.sender_output.empty()) {
      std::fprintf(stderr, "--- voice_sender ---\n%s", result.sender_output.c_str());
    }
    return 1;
  }
  // 0 only when every frame was sent and none arrived altered; a demo that ran without that gives
  // 1.
  return result.frames_wrong == 0 && result.frames_sent == result.frames ? 0 : 1;
}
