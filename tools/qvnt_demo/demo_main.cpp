// qvnt_demo: the reference server and the two voice hosts, run together once
// so that a newcomer sees what the client library does on a bad network. See
// --help and tools/qvnt_demo/demo_run.h.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/console.h"
#include "protocol/resend_schedule.h"
#include "tools/common/command_line.h"
#include "tools/qvnt_demo/demo_run.h"
#include "tools/qvnt_demo/demo_voice.h"
#include "tools/qvnt_server/server_options.h"
#include "util/paths.h"

namespace {

void PrintUsage(std::FILE* out) {
  // The text goes through fprintf, so every percent sign in it is written as %%.
  std::fprintf(out,
               "usage: qvnt_demo [--seconds S] [--interval-ms MS] [--loss P] [--loss-burst L]\n"
               "                 [--reorder P] [--duplicate P] [--delay MS] [--jitter MS]\n"
               "                 [--seed N]\n"
               "                 [--resend-attempts N] [--voice-options] [--folder DIR]\n"
               "                 [--no-progress]\n"
               "                 [--help] [--version]\n"
               "\n"
               "Starts the reference server (relay mode, with the simulated bad network\n"
               "given by the options) and two example hosts beside this program:\n"
               "voice_receiver, then voice_sender, which streams a generated tune as\n"
               "voice frames. Shows a progress bar (on a terminal), then a table of what\n"
               "was lost, recovered and handed over late, and whether the received file\n"
               "equals the sent one.\n"
               "\n"
               "Options:\n"
               "  --seconds S       length of the tune, 0.02..600 (default 10)\n"
               "  --interval-ms MS  between two frames, 0..1000 (default 20)\n"
               "  --loss P          lose each datagram with probability P (0.05 or 5%%),\n"
               "                    in both directions (default 5%%)\n"
               "  --loss-burst L    lose in bursts of mean length L (default: independent)\n"
               "  --reorder P       hold a datagram back behind the next (default 2%%)\n"
               "  --duplicate P     deliver a datagram twice (default 0)\n"
               "  --delay MS        delay every datagram (default 0)\n"
               "  --jitter MS       and by a further random 0..MS (default 0)\n"
               "  --seed N          seed of the simulated network (default 7)\n"
               "  --resend-attempts N\n"
               "                    the server and both hosts ask for a missing frame\n"
               "                    up to N times, 1..16 (default 1)\n"
               "  --voice-options   stream twice over a lossy link, once with the library's\n"
               "                    defaults and once with the voice options (client\n"
               "                    options 5=3 extra copy distance, 6=1 drop duplicates,\n"
               "                    7=120 playout deadline ms, 8=1 early request, each\n"
               "                    left out when the library refuses it; the server's\n"
               "                    --extra-copy-distance 3), and compare the two side by\n"
               "                    side: %% of frames not playable by the clean median\n"
               "                    + 40 / 80 / 120 ms, request datagrams per frame,\n"
               "                    duplicates handed over. Its link unless the options\n"
               "                    above say otherwise: loss 10%% in bursts of mean\n"
               "                    length 4, no reorder, delay 25 ms, jitter 10 ms;\n"
               "                    resend attempts 4 in both runs\n"
               "  --folder DIR      where the files go (default demo/ beside this program)\n"
               "  --no-progress     no progress bar\n"
               "  --help            this text\n"
               "  --version         the version\n"
               "\n"
               "Exit codes: 0 the demo ran and every frame that arrived was intact, 1 it\n"
               "did not run through (a host failed or hung) or a frame came damaged, 2 a\n"
               "command line it did not understand.\n");
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  qvtools::DemoOptions options;
  // Defaults are set before any option is read: the hosts are looked for beside this program, and
  // the files go to its demo folder.
  const fs::path own_folder(qvutil::GetProcessFolder());
  options.hosts_folder = own_folder;
  options.folder = own_folder / "demo";
  options.out = stdout;
  // The bar redraws itself with carriage returns: fine on a terminal, noise
  // in a file or a pipe.
  options.progress_bar = qvplatform::StandardOutputIsTerminal();

  // --voice-options changes the defaults of the link and of the resend
  // attempts; the other options, wherever they stand, still override them.
  bool voice_options = false;
  // A plain scan of argv before any parsing, so the voice defaults are in place even when
  // --voice-options comes after the options meant to override them.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--voice-options") == 0) voice_options = true;
  }
  if (voice_options) qvtools::SetVoiceOptionsDefaults(&options);

  qvcli::CommandLine line;
  // Registered with no action so that the parser accepts the switch the scan above has already
  // handled.
  line.Switch("--voice-options", [] {});
  line.Value("--seconds", "S", [&options](const char* v) {
    double seconds = 0.0;
    // ParseDecimal caps the value at 600 and the 0.02 floor is checked here, so 0.01 and 700 are
    // both refused.
    if (!qvcli::ParseDecimal(v, 600.0, &seconds) || seconds < 0.02) return false;
    options.seconds = seconds;
    return true;
  });
  line.Value("--interval-ms", "MS", [&options](const char* v) {
    // Accepts 0..1000 ms; anything outside that range is a command-line error.
    return qvcli::ParseUnsigned32(v, 0, 1000, false, &options.interval_ms);
  });
  line.Value("--folder", "DIR", [&options](const char* v) {
    options.folder = v;
    // An empty value is refused even though it has already replaced the default; the refusal ends
    // the run with kBad, so that value is never used.
    return *v != '\0';
  });
  line.Value("--resend-attempts", "N", [&options](const char* v) {
    // Bounded by the resend schedule's kMaxAttempts, with at least one attempt.
    return qvcli::ParseUnsigned32(v, 1, qvnet::ResendSchedule::kMaxAttempts, false,
                                  &options.resend_attempts);
  });
  line.Switch("--no-progress", [&options] { options.progress_bar = false; });
  // The network options read as the server reads them.
  qvtools::AddLinkOptions(&line, &options.link, &options.seed);
  // Same argv + 1 offset that the scan above started from.
  switch (line.Read(argc - 1, argv + 1)) {
    case qvcli::CommandLine::Outcome::kBad:
      std::fprintf(stderr, "%s\n", qvcli::UsageError("qvnt_demo", line.error()).c_str());
      return qvcli::kExitUsage;
    case qvcli::CommandLine::Outcome::kHelp:
      PrintUsage(stdout);
      return qvcli::kExitOk;
    case qvcli::CommandLine::Outcome::kVersion:
      std::printf("%s\n", qvcli::VersionLine("qvnt_demo").c_str());
      return qvcli::kExitOk;
    case qvcli::CommandLine::Outcome::kRun:
      break;
  }

  // The comparison replaces the single demo run; RunDemo is not called on this path.
  if (voice_options) {
    const qvtools::VoiceComparison comparison = qvtools::RunVoiceComparison(options);
    if (!comparison.ran) {
      std::fprintf(stderr, "\nqvnt_demo: %s\n", comparison.error.c_str());
      // Only the first column that did not run has its hosts' output printed, and then the loop
      // stops.
      for (const qvtools::VoiceColumn& column : comparison.columns) {
        if (column.result.ran) continue;
        if (!column.result.receiver_output.empty()) {
          std::fprintf(stderr, "--- voice_receiver ---\n%s", column.result.receiver_output.c_str());
        }
        if (!column.result.sender_output.empty()) {
          std::fprintf(stderr, "--- voice_sender ---\n%s", column.result.sender_output.c_str());
        }
        break;
      }
      return qvcli::kExitFailure;
    }
    for (const qvtools::VoiceColumn& column : comparison.columns) {
      // Success needs every column clean: frames_wrong at 0 and frames_sent equal to frames.
      if (column.result.frames_wrong != 0 || column.result.frames_sent != column.result.frames) {
        return qvcli::kExitFailure;
      }
    }
    return qvcli::kExitOk;
  }

  const qvtools::DemoResult result = qvtools::RunDemo(options);
  // Host output is shown only when the demo did not run through, and only the parts that are not
  // empty.
  if (!result.ran) {
    std::fprintf(stderr, "\nqvnt_demo: %s\n", result.error.c_str());
    if (!result.receiver_output.empty()) {
      std::fprintf(stderr, "--- voice_receiver ---\n%s", result.receiver_output.c_str());
    }
    if (!result.sender_output.empty()) {
      std::fprintf(stderr, "--- voice_sender ---\n%s", result.sender_output.c_str());
    }
    return qvcli::kExitFailure;
  }
  // Exit 0 needs no wrong frame and frames_sent equal to frames; anything else gives exit 1, the
  // same rule as in the comparison.
  return result.frames_wrong == 0 && result.frames_sent == result.frames ? qvcli::kExitOk
                                                                         : qvcli::kExitFailure;
}
