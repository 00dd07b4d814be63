// The demo: the reference server in relay mode with a lossy, reordering
// link, and two example hosts as processes of their own. voice_sender streams
// a generated tune (a WAV file) as voice frames; voice_receiver puts them back
// in order and writes what it got. While it runs a progress bar shows the
// frames passing the server; at the end a short table says what the network
// did and what the library and the hosts made of it.
//
// The server runs in-process, so its counts are at hand; the hosts are real
// processes because each loads the client library as a host does (and the
// library's receive buffer is one per process).
#ifndef QVNT_TOOLS_QVNT_DEMO_DEMO_RUN_H_
#define QVNT_TOOLS_QVNT_DEMO_DEMO_RUN_H_

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tools/qvnt_server/simulated_link.h"

namespace qvtools {

struct DemoOptions {
  DemoOptions() {
    link.loss = 0.05;
    link.reorder = 0.02;
  }
  double seconds = 10.0;      // length of the tune
  uint32_t interval_ms = 20;  // between two frames (20: the pace of real voice)
  LinkConditions link;        // 5% loss and 2% reorder unless changed
  uint64_t seed = 7;
  uint32_t resend_attempts = 1;        // for the server and both hosts
  std::filesystem::path folder;        // for the files of the run; made when missing
  std::filesystem::path hosts_folder;  // where voice_sender and voice_receiver are
  std::FILE* out = nullptr;            // progress and report; null: silent
  bool progress_bar = true;
  // Print the introduction, the commands and the table; false: only the
  // progress bar (for a caller that reports on its own).
  bool report = true;
  // Options of the client library both hosts set (--option N=V), in order.
  std::vector<std::pair<uint32_t, uint32_t>> client_options;
  uint32_t server_extra_copy_distance = 0;  // the server's --extra-copy-distance
  // Have the hosts write when each frame was sent and handed over
  // (--times), for DemoResult::latency_ms.
  bool frame_times = false;
};

struct DemoResult {
  bool ran = false;   // both hosts connected, streamed and ended by themselves
  std::string error;  // why not
  std::filesystem::path sent_file;
  std::filesystem::path received_file;

  uint32_t frames = 0;       // in the tune
  uint32_t frames_sent = 0;  // by voice_sender
  uint32_t frames_received = 0;
  // Data datagrams found missing on each hop (after the sender's second copy
  // of each frame), and how many of those came after all.
  uint64_t lost_to_server = 0;
  uint64_t lost_to_receiver = 0;
  uint64_t recovered = 0;
  uint64_t recovered_later = 0;   // of those, after a second or later request
  uint32_t handed_over_late = 0;  // frames that came after a later one
  uint32_t dropped_too_late = 0;  // by the receiver's client
  uint32_t unrecovered = 0;
  // The received file against the sent one, frame by frame.
  bool files_equal = false;
  uint32_t frames_missing = 0;  // left as zeros
  uint32_t frames_wrong = 0;    // holding other bytes: never expected
  // What the simulated network did, in datagrams.
  LinkStats toward_server;
  LinkStats toward_clients;

  // Resend requests on both hops (the server's to the sender, the
  // receiver's client's to the server), each a pair of datagrams.
  uint64_t request_datagrams = 0;
  uint32_t duplicates_handed_over = 0;  // frames the receiver got again
  // With frame_times, by frame number: milliseconds from the sender's Send
  // to the receiver's hand-over, negative for a frame that never came; and
  // whether it came the hard way (found missing first, or after a later one).
  std::vector<double> latency_ms;
  std::vector<bool> came_hard_way;

  std::string server_report;
  std::string sender_output;
  std::string receiver_output;
};

// Runs the demo; everything it prints goes to options.out.
DemoResult RunDemo(const DemoOptions& options);

// How long voice_receiver waits for a stream of `frames` frames, one every
// `interval_ms`: the stream's own length and some slack, so that any length
// the demo takes is received whole.
uint32_t ReceiverTimeoutSeconds(uint32_t frames, uint32_t interval_ms);

// The table printed at the end.
std::string FormatDemoTable(const DemoResult& result);

}  // namespace qvtools

#endif  // QVNT_TOOLS_QVNT_DEMO_DEMO_RUN_H_
