// Reading the command lines of the tools and the example hosts, so that every
// program reports a mistake the same way: which word it did not understand,
// and the form an option's value must take.
//
// A command line is a list of `--name value` (or `--name=value`) options and
// `--name` switches. --help (or -h) and --version stop the reading where they
// stand and are answered by the program; anything else not declared is
// refused: an unknown option, a switch given a value, a word that is no
// option, a missing value.
//
// Plain standard C++ and the client header's version macros, nothing else of
// the project: the example hosts, which link only the client library, use it
// as well.
#ifndef QVNT_TOOLS_COMMON_COMMAND_LINE_H_
#define QVNT_TOOLS_COMMON_COMMAND_LINE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qvcli {

// The exit codes every program of the project uses.
constexpr int kExitOk = 0;       // did what was asked (or printed help or version)
constexpr int kExitFailure = 1;  // something went wrong while running
constexpr int kExitUsage = 2;    // the command line was not understood

// The project's version, "1.2.0" (QVNT_VERSION of the client header).
const char* Version();

// Number readers. Each takes exactly the form it names, with nothing before
// or after it (no sign, space or second prefix), and returns false otherwise.
//
// A whole decimal number from min to max, or with hex_ok also 0x and hex digits.
bool ParseUnsigned(const char* text, uint64_t min, uint64_t max, bool hex_ok, uint64_t* value);
// The same into 32 bits.
bool ParseUnsigned32(const char* text, uint32_t min, uint32_t max, bool hex_ok, uint32_t* value);
// A whole decimal number, optionally negative, that fits 64 signed bits.
bool ParseSigned(const char* text, int64_t* value);
// A plain non-negative decimal number such as 2, 0.5 or 12.25, at most max.
bool ParseDecimal(const char* text, double max, double* value);
// A probability: 0.05 or 5%.
bool ParseProbability(const char* text, double* value);
// A user id and a signing token: UID=TOKEN, the token decimal or 0x hex.
bool ParseUidToken(const char* text, int64_t* uid, uint32_t* token);

class CommandLine {
 public:
  enum class Outcome {
    kRun,      // everything understood
    kHelp,     // --help or -h came
    kVersion,  // --version came
    kBad,      // see error()
  };

  // A switch: `on` runs when it is given.
  void Switch(const char* name, std::function<void()> on);
  // An option with a value; `form` names the value in messages ("N",
  // "UID=TOKEN"). `take` returns false when it does not accept the value.
  void Value(const char* name, const char* form, std::function<bool(const char*)> take);

  // Words that are no option (a program's operands, such as a path): each
  // goes to `take`; when it returns false the word is refused, and `form`
  // says in the message what was expected ("at most one PATH").
  void Words(const char* form, std::function<bool(const char*)> take);

  // Reads the words after the program's name. Options are taken in order;
  // each `take` and `on` has run for those before the word that stopped it.
  Outcome Read(int count, const char* const* words);

  // Why Read said kBad, in one line, such as "unknown option --bogus" or
  // "bad value for --token: 1001 (expected --token UID=TOKEN)".
  const std::string& error() const { return error_; }

 private:
  struct Option {
    std::string name;
    const char* form;  // null for a switch
    std::function<void()> on;
    std::function<bool(const char*)> take;
  };
  const Option* Find(const std::string& name) const;

  std::vector<Option> options_;
  const char* words_form_ = nullptr;
  std::function<bool(const char*)> take_word_;
  std::string error_;
};

// What a program prints for --version: "qvnt_server 1.2.0".
std::string VersionLine(const char* program);

// The line a program prints on stderr for a command line it did not
// understand: "qvnt_server: unknown option --bogus; qvnt_server --help lists
// the options".
std::string UsageError(const char* program, const std::string& error);

}  // namespace qvcli

#endif  // QVNT_TOOLS_COMMON_COMMAND_LINE_H_
