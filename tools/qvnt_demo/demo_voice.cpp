/*
 * Runs the demo twice over the same link and seed, once with the library's defaults and once with
 * the voice client options and the server's extra copies, then compares the two. SplitByLibrary
 * first probes each asked option on a throwaway client and splits it into taken or refused.
 * DescribeColumn and the intro lines print what each run sets. Each run goes through RunDemo in a
 * subfolder of its own, and the first failure ends the comparison with its error. Afterwards the
 * defaults run's clean frames give the median that every column's deadlines are counted from, and
 * FormatVoiceTable renders the result.
 */
#include "tools/qvnt_demo/demo_voice.h"

#include <algorithm>
#include <cstdio>

#include "client/QVNetTrans.h"
#include "client/create_client.h"
#include "platform/udp_socket.h"

namespace qvtools {
namespace {

namespace fs = std::filesystem;

// The values of the voice configuration. Any option the client library
// refuses is left out (and named), so that the demo also runs where the
// library is older than the demo.
constexpr uint32_t kVoiceExtraCopyDistance = 3;
// Sent as the value of the playout deadline option in the voice column; the table's deadlines in
// kVoiceDeadlinesMs are separate and counted from the clean median.
constexpr uint32_t kVoicePlayoutDeadlineMs = 120;

// Gives a readable name for the five option codes the demo uses and nullptr for any other code,
// which DescribeClientOption then prints as a bare number=value.
const char* OptionName(uint32_t option) {
  switch (option) {
    case QVNT_OPTION_RESEND_ATTEMPTS:
      return "resend attempts";
    case QVNT_OPTION_EXTRA_COPY_DISTANCE:
      return "extra copy distance";
    case QVNT_OPTION_DROP_DUPLICATES:
      return "drop duplicates";
    case QVNT_OPTION_PLAYOUT_DEADLINE_MS:
      return "playout deadline ms";
    case QVNT_OPTION_EARLY_REQUEST:
      return "early request";
    default:
      return nullptr;
  }
}

// The callback the probe clients are created with; it ignores every argument and returns 0.
int32_t QVNT_STDCALL IgnoreNotification(int32_t, int32_t, NetTransPacket*, uint32_t) { return 0; }

// Which of `options` the client library takes, each tried on a fresh client
// of its own (never connected), as the hosts set them.
void SplitByLibrary(const std::vector<std::pair<uint32_t, uint32_t>>& options,
                    std::vector<std::pair<uint32_t, uint32_t>>* taken,
                    std::vector<std::pair<uint32_t, uint32_t>>* refused) {
  // The socket library is set up once around all probes. If that fails, no client is created and
  // every option lands in refused; it is shut down only when it was set up.
  const bool sockets = qvplatform::InitSocketLibrary();
  for (const auto& option : options) {
    bool takes = false;
    INetTransCOM* client = nullptr;
    // A nonzero result from CreateClient also counts the option as refused.
    if (sockets && qvnet::CreateClient(&client, IgnoreNotification) == 0) {
      const QVNetTransIID iid = QVNT_IID_INETTRANSOPTIONS_INIT;
      INetTransOptions* setter = nullptr;
      // A client that does not expose the options interface refuses every option. The setter is
      // released before the client that it came from.
      if (client->QueryInterface(&iid, reinterpret_cast<void**>(&setter)) == QVNT_S_OK) {
        // SetOption returning 0 means the option is taken. A fresh client per option keeps one
        // option's setting or refusal from affecting the probe of the next.
        takes = setter->SetOption(option.first, option.second) == 0;
        setter->Release();
      }
      client->Release();
    }
    (takes ? taken : refused)->push_back(option);
  }
  if (sockets) qvplatform::ShutdownSocketLibrary();
}

// Formats one double into a 64-byte buffer, so longer output is cut. `format` must take exactly
// one double.
std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof(text), format, value);
  return text;
}

// What a column sets: a first line and, with client options, a second one.
std::vector<std::string> DescribeColumn(const VoiceColumn& column, uint32_t resend_attempts) {
  // The first line always names the resend attempts. The server's copy distance is added only when
  // it is nonzero, so the defaults column, which holds 0, leaves it out.
  std::string first = "resend attempts " + std::to_string(resend_attempts);
  if (column.server_extra_copy_distance != 0) {
    first +=
        ", the server's --extra-copy-distance " + std::to_string(column.server_extra_copy_distance);
  }
  // Taken is recomputed as asked minus refused, keeping the order of asked.
  std::vector<std::pair<uint32_t, uint32_t>> taken;
  for (const auto& option : column.asked) {
    if (std::find(column.refused.begin(), column.refused.end(), option) == column.refused.end()) {
      taken.push_back(option);
    }
  }
  // With no client option taken, the column fits on a single line.
  if (taken.empty()) return {first};
  // The client options, as many on a line as fit in about 75 columns.
  std::vector<std::string> lines{first + " and", "client --option"};
  for (size_t index = 0; index < taken.size(); ++index) {
    const std::string item =
        DescribeClientOption(taken[index]) + (index + 1 < taken.size() ? "," : "");
    // Every item but the last carries a comma. A new indented line starts when adding the item
    // would pass 70 characters and the current line ends in a comma, so the "client --option" line
    // always gets its first item. For example, a 65-character line and a 10-character item give
    // 65+1+10 = 76 > 70, so a new line starts.
    if (lines.back().size() + 1 + item.size() > 70 && lines.back().back() == ',') {
      lines.push_back("  " + item);
    } else {
      lines.back() += " " + item;
    }
  }
  return lines;
}

}  // namespace

// The whole link is reset to LinkConditions() first, so reorder, duplicate and the other fields
// take their defaults, and only loss, burst, delay, jitter and resend attempts are then set.
void SetVoiceOptionsDefaults(DemoOptions* options) {
  options->link = LinkConditions();
  options->link.loss = 0.10;
  options->link.loss_burst = 4.0;
  options->link.delay_ms = 25;
  options->link.jitter_ms = 10;
  options->resend_attempts = 4;
}

// For a code OptionName does not know, e.g. 99 with value 1, this gives just "99=1".
std::string DescribeClientOption(const std::pair<uint32_t, uint32_t>& option) {
  std::string text = std::to_string(option.first) + "=" + std::to_string(option.second);
  const char* name = OptionName(option.first);
  return name == nullptr ? text : text + " (" + name + ")";
}

// Takes the values by value so it can filter and sort its own copy. Negative values, frames never
// handed over, are dropped. For example, {30, -1, 10, 20, 40} becomes {10, 20, 30, 40}; the count
// is even, middle is 2, and the median is (20+30)/2 = 25.
double MedianMs(std::vector<double> values) {
  values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return v < 0.0; }),
               values.end());
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

// A negative latency counts as not playable. For example, {50, 130, -1, 90} with a deadline of 100
// gives 2 of 4, which is 50 %.
double NotPlayablePercent(const std::vector<double>& latency_ms, double deadline_ms) {
  if (latency_ms.empty()) return 0.0;
  const auto late = std::count_if(latency_ms.begin(), latency_ms.end(),
                                  [deadline_ms](double v) { return v < 0.0 || v > deadline_ms; });
  return 100.0 * static_cast<double>(late) / static_cast<double>(latency_ms.size());
}

VoiceComparison RunVoiceComparison(const DemoOptions& options) {
  VoiceComparison comparison;
  // Column 0 is the defaults run and column 1 the voice run. The references defaults and voice
  // stay valid because columns is not resized after this.
  comparison.columns.resize(2);
  VoiceColumn& defaults = comparison.columns[0];
  VoiceColumn& voice = comparison.columns[1];
  defaults.name = "library defaults";
  voice.name = "voice options";
  // SplitByLibrary moves the refused options into voice.refused, and only the taken ones go to the
  // second run.
  voice.asked = {{QVNT_OPTION_EXTRA_COPY_DISTANCE, kVoiceExtraCopyDistance},
                 {QVNT_OPTION_DROP_DUPLICATES, 1},
                 {QVNT_OPTION_PLAYOUT_DEADLINE_MS, kVoicePlayoutDeadlineMs},
                 {QVNT_OPTION_EARLY_REQUEST, 1}};
  // The server's copy distance is set whatever the client library refuses, since the reference
  // server applies it, not the client.
  voice.server_extra_copy_distance = kVoiceExtraCopyDistance;
  std::vector<std::pair<uint32_t, uint32_t>> taken;
  SplitByLibrary(voice.asked, &taken, &voice.refused);

  std::FILE* out = options.out;
  // Prints nothing when out is null, and flushes each line so it shows before the long runs.
  auto line = [out](const std::string& text) {
    if (out == nullptr) return;
    std::fprintf(out, "%s\n", text.c_str());
    std::fflush(out);
  };
  // The defaults run turns the report off, asks for frame times and clears the client options and
  // server copies; the voice run copies all of this.
  DemoOptions first = options;
  first.report = false;
  first.frame_times = true;
  first.client_options.clear();
  first.server_extra_copy_distance = 0;
  first.folder = options.folder / "defaults";
  // The intro sentence goes on in the link line printed below.
  line("Streaming a " + Format("%.1f", options.seconds) + " s tune twice, one frame every " +
       std::to_string(options.interval_ms) + " ms, through the reference server over the same");
  // Copying first keeps the link, seed and interval identical, so the two runs differ only in
  // client options, server copies and folder.
  DemoOptions second = first;
  second.client_options = taken;
  second.server_extra_copy_distance = voice.server_extra_copy_distance;
  second.folder = options.folder / "voice-options";
  {
    // The link as the demo's own introduction names it.
    std::string link = "loss " + Format("%g%%", options.link.loss * 100.0);
    // Bursts are named only when there is loss and the mean burst is at least 1. For example, loss
    // 0.10 with burst 4 gives "loss 10% in bursts of mean length 4".
    if (options.link.loss > 0.0 && options.link.loss_burst >= 1.0) {
      link += " in bursts of mean length " + Format("%g", options.link.loss_burst);
    }
    if (options.link.reorder > 0.0)
      link += ", reorder " + Format("%g%%", options.link.reorder * 100.0);
    if (options.link.duplicate > 0.0) {
      link += ", duplicate " + Format("%g%%", options.link.duplicate * 100.0);
    }
    link += ", delay " + std::to_string(options.link.delay_ms) + " ms and jitter 0.." +
            std::to_string(options.link.jitter_ms) + " ms on each leg, seed " +
            std::to_string(options.seed);
    line("lossy link (" + link + "):");
  }
  // A column's first line gets the prefix "  1. name: " and its further lines are indented by five
  // blanks.
  for (size_t index = 0; index < comparison.columns.size(); ++index) {
    const VoiceColumn& column = comparison.columns[index];
    const std::vector<std::string> lines = DescribeColumn(column, options.resend_attempts);
    for (size_t at = 0; at < lines.size(); ++at) {
      line((at == 0 ? "  " + std::to_string(index + 1) + ". " + column.name + ": " : "     ") +
           lines[at]);
    }
  }
  // Each refused option is named, so the reader sees what the voice column runs without.
  for (const auto& option : voice.refused) {
    line("     (left out: the library refuses option " + DescribeClientOption(option) + ")");
  }

  // Runs go in order, defaults first. The first failure returns with ran still false and the
  // column's name in the error, and later runs are not attempted.
  for (size_t index = 0; index < comparison.columns.size(); ++index) {
    VoiceColumn& column = comparison.columns[index];
    line("Run " + std::to_string(index + 1) + " of 2, " + column.name + " (files in " +
         (index == 0 ? first : second).folder.string() + ")");
    column.result = RunDemo(index == 0 ? first : second);
    if (!column.result.ran) {
      comparison.error = column.name + ": " + column.result.error;
      return comparison;
    }
  }

  // The reference: what the link's delay and jitter alone cost, from the
  // frames of the defaults run that came the easy way.
  std::vector<double> clean;
  // Only the defaults run supplies clean frames: those handed over (latency at or above 0) that
  // did not come the hard way. came_hard_way is read at the same index as latency_ms.
  const DemoResult& reference = defaults.result;
  for (size_t index = 0; index < reference.latency_ms.size(); ++index) {
    if (reference.latency_ms[index] >= 0.0 && !reference.came_hard_way[index]) {
      clean.push_back(reference.latency_ms[index]);
    }
  }
  // With no clean frame, the median is 0 and the deadlines become plain 40, 80 and 120 ms.
  comparison.clean_frames = static_cast<uint32_t>(clean.size());
  comparison.clean_median_ms = MedianMs(clean);
  for (VoiceColumn& column : comparison.columns) {
    // Each deadline is the clean median plus one entry of kVoiceDeadlinesMs. For example, a median
    // of 30 gives 70, 110 and 150 ms.
    for (size_t d = 0; d < 3; ++d) {
      column.not_playable_percent[d] = NotPlayablePercent(
          column.result.latency_ms, comparison.clean_median_ms + kVoiceDeadlinesMs[d]);
    }
    // Zero frames sent gives 0 rather than a division by zero. For example, 300 request datagrams
    // over 500 frames gives 0.60.
    column.request_datagrams_per_frame =
        column.result.frames_sent == 0 ? 0.0
                                       : static_cast<double>(column.result.request_datagrams) /
                                             static_cast<double>(column.result.frames_sent);
  }
  // ran is set only once both runs and their figures are done. The table goes out through line, so
  // nothing is printed when out is null.
  comparison.ran = true;
  line(FormatVoiceTable(comparison));
  return comparison;
}

// Works on any number of columns: only the first two are shown, and a missing one shows "-". Each
// row is laid out as a 40-character label and two 16-character cells through a 256-byte buffer.
std::string FormatVoiceTable(const VoiceComparison& c) {
  std::string table = "\n";
  char text[256];
  auto row = [&](const std::string& name, const std::string& a, const std::string& b) {
    std::snprintf(text, sizeof(text), "  %-40s %16s %16s\n", name.c_str(), a.c_str(), b.c_str());
    table += text;
  };
  const VoiceColumn* a = c.columns.size() > 0 ? &c.columns[0] : nullptr;
  const VoiceColumn* b = c.columns.size() > 1 ? &c.columns[1] : nullptr;
  auto cell = [](const VoiceColumn* column, const std::string& value) {
    return column == nullptr ? std::string("-") : value;
  };
  // The header row holds the column names.
  row("", a != nullptr ? a->name : "", b != nullptr ? b->name : "");
  for (size_t d = 0; d < 3; ++d) {
    row("% not playable by clean median + " + Format("%.0f", kVoiceDeadlinesMs[d]) + " ms",
        cell(a, a ? Format("%.1f %%", a->not_playable_percent[d]) : ""),
        cell(b, b ? Format("%.1f %%", b->not_playable_percent[d]) : ""));
  }
  row("request datagrams per frame",
      cell(a, a ? Format("%.2f", a->request_datagrams_per_frame) : ""),
      cell(b, b ? Format("%.2f", b->request_datagrams_per_frame) : ""));
  row("duplicates handed over", cell(a, a ? std::to_string(a->result.duplicates_handed_over) : ""),
      cell(b, b ? std::to_string(b->result.duplicates_handed_over) : ""));
  row("frames never handed over", cell(a, a ? std::to_string(a->result.unrecovered) : ""),
      cell(b, b ? std::to_string(b->result.unrecovered) : ""));

  // The notes quote the clean median and the number of frames it was taken over.
  table +=
      "\n  Latency: from voice_sender's Send to voice_receiver's notification handing the\n"
      "  frame over, both read from this machine's monotonic clock. The clean median, " +
      Format("%.1f", c.clean_median_ms) +
      " ms,\n"
      "  is the median latency of the " +
      std::to_string(c.clean_frames) +
      " frames of the defaults run that came in order and\n"
      "  were never found missing: what the link's delay and jitter alone cost. A frame\n"
      "  is not playable by a deadline when it came later or never. Request datagrams\n"
      "  are the resend requests of the server (to the sender) and of the receiver's\n"
      "  client (to the server), each a pair of datagrams (an early one a single\n"
      "  datagram), per frame sent.\n";
  return table;
}

}  // namespace qvtools
