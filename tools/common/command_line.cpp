/*
 * Parses numbers with strict checks written by hand, and reads a program's arguments against
 * options declared beforehand with Switch, Value and Words. Read walks the words once, running
 * each option's callback as soon as its value is in hand. It stops on --help, --version or the
 * first refusal, leaving the reason in error_. The number readers build on ParseUnsigned:
 * ParseUnsigned32 narrows it, ParseSigned adds a sign, ParseUidToken combines both, and
 * ParseProbability scales ParseDecimal.
 */
#include "tools/common/command_line.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "client/QVNetTrans.h"

namespace qvcli {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

const char* Version() { return QVNT_VERSION; }

bool ParseUnsigned(const char* text, uint64_t min, uint64_t max, bool hex_ok, uint64_t* value) {
  // A leading digit is required, so a sign, a space or empty text is refused before anything else.
  if (text == nullptr || !IsDigit(*text)) return false;
  // Every character is checked here; the conversion is done by hand, so
  // nothing the C library would also accept (a second 0x, space, a sign)
  // slips through.
  uint64_t base = 10;
  // Without hex_ok, "0x10" fails at the x as a non-digit.
  if (hex_ok && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text += 2;
    if (*text == '\0') return false;
  }
  uint64_t parsed = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    const int digit = base == 16 ? HexValue(*c) : (IsDigit(*c) ? *c - '0' : -1);
    if (digit < 0) return false;
    // Refuses overflow before it happens: in base 10, 1844674407370955161 followed by 5 gives the
    // maximum 18446744073709551615. A final 6 instead finds parsed above (max - 6) / 10 =
    // 1844674407370955160 and is refused.
    if (parsed > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(digit)) / base) {
      return false;
    }
    parsed = parsed * base + static_cast<uint64_t>(digit);
  }
  // The range is checked only after the whole number is read, so "0" or "0x0" parses to 0 and is
  // then measured against min.
  if (parsed < min || parsed > max) return false;
  *value = parsed;
  return true;
}

bool ParseUnsigned32(const char* text, uint32_t min, uint32_t max, bool hex_ok, uint32_t* value) {
  uint64_t parsed = 0;
  // max is 32-bit, so any value accepted here fits the cast.
  if (!ParseUnsigned(text, min, max, hex_ok, &parsed)) return false;
  *value = static_cast<uint32_t>(parsed);
  return true;
}

bool ParseSigned(const char* text, int64_t* value) {
  if (text == nullptr) return false;
  const bool negative = *text == '-';
  uint64_t magnitude = 0;
  // A negative number may reach one further than a positive one: -9223372036854775808 parses,
  // 9223372036854775808 does not. A lone "-" or "--5" fails inside ParseUnsigned.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (!ParseUnsigned(negative ? text + 1 : text, 0, limit, false, &magnitude)) return false;
  // Two's complement: the negation of the magnitude, also for -2^63.
  *value = static_cast<int64_t>(negative ? 0 - magnitude : magnitude);
  return true;
}

bool ParseDecimal(const char* text, double max, double* value) {
  if (text == nullptr || *text == '\0') return false;
  int points = 0;
  int digits = 0;
  // Only digits and one point pass, so strtod never sees a sign, exponent, hex form, inf or nan;
  // ".5" and "5." are accepted, "." is not.
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '.') {
      ++points;
    } else if (IsDigit(*c)) {
      ++digits;
    } else {
      return false;
    }
  }
  if (points > 1 || digits == 0) return false;
  char* end = nullptr;
  const double parsed = std::strtod(text, &end);
  // A very long digit string can come back infinite and is refused here.
  if (*end != '\0' || !std::isfinite(parsed) || parsed > max) return false;
  *value = parsed;
  return true;
}

bool ParseProbability(const char* text, double* value) {
  if (text == nullptr) return false;
  std::string number(text);
  double scale = 1.0;
  if (!number.empty() && number.back() == '%') {
    number.pop_back();
    scale = 100.0;
  }
  double parsed = 0.0;
  // The cap is 1 for a plain number and 100 with a percent sign: "5%" gives 0.05, while "150%" and
  // "1.5" are refused. A lone "%" leaves empty text, which fails.
  if (!ParseDecimal(number.c_str(), scale, &parsed)) return false;
  *value = parsed / scale;
  return true;
}

bool ParseUidToken(const char* text, int64_t* uid, uint32_t* token) {
  if (text == nullptr) return false;
  // Splits at the first '=': "12=0x10" gives uid 12 and token 16, and a second '=' makes the token
  // fail.
  const char* equals = std::strchr(text, '=');
  if (equals == nullptr) return false;
  const std::string uid_text(text, equals);
  int64_t parsed_uid = 0;
  uint32_t parsed_token = 0;
  if (!ParseSigned(uid_text.c_str(), &parsed_uid) ||
      !ParseUnsigned32(equals + 1, 0, 0xFFFFFFFFu, true, &parsed_token)) {
    return false;
  }
  *uid = parsed_uid;
  *token = parsed_token;
  return true;
}

void CommandLine::Switch(const char* name, std::function<void()> on) {
  options_.push_back(Option{name, nullptr, std::move(on), nullptr});
}

void CommandLine::Value(const char* name, const char* form, std::function<bool(const char*)> take) {
  options_.push_back(Option{name, form, nullptr, std::move(take)});
}

void CommandLine::Words(const char* form, std::function<bool(const char*)> take) {
  words_form_ = form;
  take_word_ = std::move(take);
}

const CommandLine::Option* CommandLine::Find(const std::string& name) const {
  for (const Option& option : options_) {
    // If a name was declared twice, the first declaration wins.
    if (option.name == name) return &option;
  }
  return nullptr;
}

CommandLine::Outcome CommandLine::Read(int count, const char* const* words) {
  error_.clear();
  for (int i = 0; i < count; ++i) {
    const std::string word = words[i] != nullptr ? words[i] : "";
    // Checked before the declared options, so these words always stop reading.
    if (word == "--help" || word == "-h") return Outcome::kHelp;
    if (word == "--version") return Outcome::kVersion;
    const Option* option = Find(word);
    // `--name=value` is `--name value` in one word.
    const char* joined_value = nullptr;
    const size_t equals = word.find('=');
    if (option == nullptr && word.compare(0, 2, "--") == 0 && equals != std::string::npos) {
      const Option* joined = Find(word.substr(0, equals));
      if (joined != nullptr && joined->form != nullptr) {
        option = joined;
        // For "--seed=7" the whole word is no option but "--seed" is. The value points into the
        // caller's word rather than into `word`, which is destroyed at the end of this iteration.
        joined_value = words[i] + equals + 1;
      } else if (joined != nullptr) {
        error_ = joined->name + " takes no value: " + word;
        return Outcome::kBad;
      }
    }
    if (option == nullptr) {
      // A lone "-" is not taken as an option and goes to the word handler.
      if (word.compare(0, 1, "-") == 0 && word.size() > 1) {
        error_ = "unknown option " + word;
      } else if (take_word_) {
        if (take_word_(word.c_str())) continue;
        error_ = "unexpected word '" + word + "' (expected " + words_form_ + ")";
      } else {
        error_ = "unexpected word '" + word + "' (every value follows the option it is for)";
      }
      return Outcome::kBad;
    }
    if (option->form == nullptr) {
      option->on();
      continue;
    }
    const std::string expected = "(expected " + option->name + " " + option->form + ")";
    // A value must come either joined or as the next word; a null next word counts as missing.
    if (joined_value == nullptr && (i + 1 >= count || words[i + 1] == nullptr)) {
      error_ = "missing value after " + option->name + " " + expected;
      return Outcome::kBad;
    }
    // ++i consumes the value word so it is not read again as an option.
    const char* value = joined_value != nullptr ? joined_value : words[++i];
    if (!option->take(value)) {
      error_ = "bad value for " + option->name + ": " + value + " " + expected;
      return Outcome::kBad;
    }
  }
  return Outcome::kRun;
}

std::string VersionLine(const char* program) { return std::string(program) + " " + Version(); }

std::string UsageError(const char* program, const std::string& error) {
  return std::string(program) + ": " + error + "; " + program + " --help lists the options";
}

}  // namespace qvcli
