// qvnt_demo --voice-options: the demo streamed twice over the same lossy,
// bursty, slow link, once with the client library's defaults and once with
// its voice options on (and the server's extra copies), and the two compared
// side by side: how many frames a player with a fixed playout delay could not
// play in time, what the recovery cost in resend requests, and how many
// duplicates reached the host.
//
// Each frame's latency is the moment voice_receiver's notification handed it
// over minus the moment voice_sender sent it, both read from the machine's
// monotonic clock by the hosts themselves (their --times files), so the
// frames stay pure sound. The deadlines are counted from the clean median:
// the median latency of the frames of the defaults run that came in order and
// were never found missing, i.e. what the link's delay and jitter alone cost.
#ifndef QVNT_TOOLS_QVNT_DEMO_DEMO_VOICE_H_
#define QVNT_TOOLS_QVNT_DEMO_DEMO_VOICE_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/qvnt_demo/demo_run.h"

namespace qvtools {

// The deadlines past the clean median the table reports.
constexpr double kVoiceDeadlinesMs[] = {40.0, 80.0, 120.0};

// Sets what --voice-options changes unless the command line says otherwise:
// loss 10 % in bursts of mean length 4, no reordering, 25 ms delay and up to
// 10 ms jitter on each leg, 4 resend attempts.
void SetVoiceOptionsDefaults(DemoOptions* options);

// One of the two configurations and what came of it.
struct VoiceColumn {
  std::string name;  // "library defaults", "voice options"
  // The client options asked for, and which of them the library took.
  std::vector<std::pair<uint32_t, uint32_t>> asked;
  std::vector<std::pair<uint32_t, uint32_t>> refused;
  uint32_t server_extra_copy_distance = 0;
  DemoResult result;
  double not_playable_percent[3] = {0.0, 0.0, 0.0};  // by kVoiceDeadlinesMs
  double request_datagrams_per_frame = 0.0;
};

struct VoiceComparison {
  bool ran = false;  // both runs went through
  std::string error;
  double clean_median_ms = 0.0;
  uint32_t clean_frames = 0;  // the frames the median was taken over
  std::vector<VoiceColumn> columns;
};

// Runs both configurations with `options` (each in a folder of its own
// under options.folder), printing a line before each and the table at the
// end to options.out.
VoiceComparison RunVoiceComparison(const DemoOptions& options);

// The median of the non-negative values (the middle one, or the mean of the
// two middle ones); 0 when there is none.
double MedianMs(std::vector<double> values);

// The share in % of the frames that came later than deadline_ms or never
// (a negative latency); 0 for no frames.
double NotPlayablePercent(const std::vector<double>& latency_ms, double deadline_ms);

// The table and its notes.
std::string FormatVoiceTable(const VoiceComparison& comparison);

// "5=3 (extra copy distance)" for one client option.
std::string DescribeClientOption(const std::pair<uint32_t, uint32_t>& option);

}  // namespace qvtools

#endif  // QVNT_TOOLS_QVNT_DEMO_DEMO_VOICE_H_
