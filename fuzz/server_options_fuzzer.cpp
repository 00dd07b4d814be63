// Fuzzes the reference server's command-line reader. The input is the
// argument list, arguments separated by zero bytes. Besides the sanitizers
// it checks that
//   - every accepted --token is UID=TOKEN with UID a decimal number (one
//     leading minus allowed) and TOKEN decimal digits, or 0x and hexadecimal
//     digits, and nothing else;
//   - accepted values lie in their ranges;
//   - the options read back the same when written out as a command line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/qvnt_server/server_options.h"

namespace {

// Prints the failed check, with `detail` holding the offending argument or parser message where
// there is one, then aborts so the fuzzing engine records the input as a crash.
[[noreturn]] void Fail(const char* what, const std::string& detail = std::string()) {
  std::fprintf(stderr, "server options: %s %s\n", what, detail.c_str());
  std::abort();
}

// True only when `text` has at least one character from `from` on and each passes `accept`; an
// empty tail is refused, so AllOf("-", 1, Digit) is false while AllOf("-12", 1, Digit) checks "12"
// and is true.
bool AllOf(const std::string& text, size_t from, bool (*accept)(char)) {
  if (from >= text.size()) return false;
  for (size_t i = from; i < text.size(); ++i) {
    if (!accept(text[i])) return false;
  }
  return true;
}

bool Digit(char c) { return c >= '0' && c <= '9'; }
bool HexDigit(char c) { return Digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Splits at the first '=', so "1=2=3" leaves token "2=3" and fails the digit test. The hexadecimal
// branch is taken only when something follows "0x", so a bare "0x" falls to the decimal check and
// fails on 'x'.
bool TokenTextValid(const std::string& text) {
  const size_t equals = text.find('=');
  if (equals == std::string::npos) return false;
  const std::string uid = text.substr(0, equals);
  const std::string token = text.substr(equals + 1);
  if (!AllOf(uid, uid.size() > 0 && uid[0] == '-' ? 1 : 0, Digit)) return false;
  if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
    return AllOf(token, 2, HexDigit);
  }
  return AllOf(token, 0, Digit);
}

// Rebuilds a command line from parsed options so the round trip below can compare what reads back
// with `o`.
std::vector<std::string> WriteOut(const qvtools::ServerOptions& o) {
  std::vector<std::string> args = {"--port", std::to_string(o.port), "--mode",
                                   qvtools::ModeName(o.mode)};
  for (const auto& [uid, token] : o.tokens) {
    args.push_back("--token");
    args.push_back(std::to_string(uid) + "=" + std::to_string(token));
  }
  char text[64];
  for (const auto& [name, value] : {std::pair<const char*, double>{"--loss", o.link.loss},
                                    {"--reorder", o.link.reorder},
                                    {"--duplicate", o.link.duplicate}}) {
    // Seventeen fraction digits keep the written probability within the 1e-12 tolerance the
    // comparison below allows.
    std::snprintf(text, sizeof text, "%.17f", value);
    args.push_back(name);
    args.push_back(text);
  }
  args.insert(args.end(), {"--delay", std::to_string(o.link.delay_ms), "--jitter",
                           std::to_string(o.link.jitter_ms), "--seed", std::to_string(o.seed)});
  // Milliseconds go out as seconds with three decimals, e.g. 1500 becomes "1.500", which names the
  // same whole number of milliseconds.
  std::snprintf(text, sizeof text, "%.3f", o.forget_after_ms / 1000.0);
  args.insert(args.end(), {"--forget-after", text});
  std::snprintf(text, sizeof text, "%.3f", o.duration_ms / 1000.0);
  args.insert(args.end(), {"--duration", text});
  args.insert(args.end(), {"--max-clients", std::to_string(o.max_clients)});
  if (o.quiet) args.push_back("--quiet");
  return args;
}

// The pointers in `argv` borrow from the strings in `args`, so they are valid only while `args` is
// unchanged, which holds for the single parse call here.
qvcli::CommandLine::Outcome Parse(const std::vector<std::string>& args,
                                  qvtools::ServerOptions* options, std::string* error) {
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return qvtools::ParseServerOptions(static_cast<int>(argv.size()), argv.data(), options, error);
}

}  // namespace

// Long inputs are skipped to keep each run short.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  // Each zero byte starts a new argument and the first argument is built from the bytes before the
  // first zero: "x\0--quiet" gives {"x", "--quiet"}, and two zeros in a row give an empty
  // argument.
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back() += static_cast<char>(data[i]);
    }
  }

  qvtools::ServerOptions options;
  std::string error;
  const auto outcome = Parse(args, &options, &error);
  // A refusal must always come with a reason in `error`.
  if (outcome == qvcli::CommandLine::Outcome::kBad && error.empty()) {
    Fail("refused without a reason");
  }
  // Only options accepted for running are checked further.
  if (outcome != qvcli::CommandLine::Outcome::kRun) return 0;

  // Both spellings, "--token V" and "--token=V", are held to the syntax TokenTextValid accepts.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--token" && i + 1 < args.size() && !TokenTextValid(args[i + 1])) {
      Fail("token accepted:", args[i + 1]);
    }
    if (args[i].compare(0, 8, "--token=") == 0 && !TokenTextValid(args[i].substr(8))) {
      Fail("token accepted:", args[i]);
    }
  }
  const auto& link = options.link;
  for (double p : {link.loss, link.reorder, link.duplicate}) {
    // Negated so that a NaN probability also fails the check.
    if (!(p >= 0.0 && p <= 1.0)) Fail("probability out of range");
  }
  if (link.delay_ms > 60000 || link.jitter_ms > 60000) Fail("delay out of range");
  if (options.forget_after_ms == 0) Fail("forget-after of 0");

  qvtools::ServerOptions again;
  // The written-out form must itself be accepted, otherwise the comparison below would be
  // meaningless.
  if (Parse(WriteOut(options), &again, &error) != qvcli::CommandLine::Outcome::kRun) {
    Fail("written-out options refused:", error);
  }
  if (options.max_clients < 1 || options.max_clients > qvtools::kMaxClientsLimit) {
    Fail("max-clients out of range");
  }
  // Equal within an absolute 1e-12 either way, which absorbs the rounding of the "%.17f" text.
  const auto same = [](double a, double b) { return a - b < 1e-12 && b - a < 1e-12; };
  if (again.port != options.port || again.mode != options.mode || again.tokens != options.tokens ||
      !same(again.link.loss, link.loss) || !same(again.link.reorder, link.reorder) ||
      !same(again.link.duplicate, link.duplicate) || again.link.delay_ms != link.delay_ms ||
      again.link.jitter_ms != link.jitter_ms || again.seed != options.seed ||
      again.forget_after_ms != options.forget_after_ms ||
      again.duration_ms != options.duration_ms || again.max_clients != options.max_clients ||
      again.quiet != options.quiet) {
    Fail("options read back differently");
  }
  return 0;
}
