/*
 * Parses JSON by recursive descent over a borrowed string with one cursor, pos_: Value looks at
 * the next non-space byte and hands off to the object, array, string, literal or number branch,
 * each leaving pos_ just past what it read. Any error throws std::runtime_error naming the
 * cursor's byte offset. ParseJson requires the whole text to be one value.
 */
#include "tests/support/json_reader.h"

#include <cctype>
#include <stdexcept>

#include "util/utf8.h"

namespace qvtest {

class JsonParser {
 public:
  // Only a reference is kept, so the text must outlive the parser; ParseJson's argument does.
  explicit JsonParser(const std::string& text) : text_(text) {}

  JsonValue Document() {
    JsonValue value = Value();
    SkipSpace();
    if (pos_ != text_.size()) Fail("text after the value");
    return value;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) const {
    throw std::runtime_error("JSON: " + what + " at byte " + std::to_string(pos_));
  }

  void SkipSpace() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  // Skips whitespace and fails rather than return at the end of input, so a caller that gets a
  // character can step past it.
  char Peek() {
    SkipSpace();
    if (pos_ >= text_.size()) Fail("unexpected end");
    return text_[pos_];
  }

  void Expect(char c) {
    if (Peek() != c) Fail(std::string("expected '") + c + "'");
    ++pos_;
  }

  // Compares the bytes at pos_ with word and moves past them only on a match.
  bool Literal(const char* word) {
    const std::string w(word);
    if (text_.compare(pos_, w.size(), w) != 0) return false;
    pos_ += w.size();
    return true;
  }

  JsonValue Value() {
    JsonValue value;
    const char c = Peek();
    if (c == '{') {
      value.type_ = JsonValue::Type::kObject;
      ++pos_;
      if (Peek() == '}') {
        ++pos_;
        return value;
      }
      for (;;) {
        if (Peek() != '"') Fail("expected a member name");
        const std::string name = String();
        Expect(':');
        // The value is parsed before the duplicate check, so the reported offset lies after the
        // repeated member's value; members land in a std::map, sorted by name.
        if (!value.members_.emplace(name, Value()).second) Fail("duplicate member " + name);
        if (Peek() == ',') {
          ++pos_;
          continue;
        }
        Expect('}');
        return value;
      }
    }
    if (c == '[') {
      value.type_ = JsonValue::Type::kArray;
      ++pos_;
      if (Peek() == ']') {
        ++pos_;
        return value;
      }
      for (;;) {
        value.items_.push_back(Value());
        if (Peek() == ',') {
          ++pos_;
          continue;
        }
        Expect(']');
        return value;
      }
    }
    if (c == '"') {
      value.type_ = JsonValue::Type::kString;
      value.text_ = String();
      return value;
    }
    if (Literal("true")) {
      value.type_ = JsonValue::Type::kBool;
      value.boolean_ = true;
      return value;
    }
    if (Literal("false")) {
      value.type_ = JsonValue::Type::kBool;
      return value;
    }
    // null leaves the default type, kNull.
    if (Literal("null")) return value;
    return Number();
  }

  JsonValue Number() {
    const size_t start = pos_;
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    const size_t digits = pos_;
    // Takes any run of digits, '.', 'e', 'E', '+' and '-' and keeps it as text: for -1.5e+3 text_
    // is -1.5e+3.
    while (pos_ < text_.size() &&
           (std::isdigit(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '.' ||
            text_[pos_] == 'e' || text_[pos_] == 'E' || text_[pos_] == '+' || text_[pos_] == '-')) {
      ++pos_;
    }
    // Nothing after an optional minus means no value starts here, as with a lone '-' or an unknown
    // word.
    if (pos_ == digits) Fail("expected a value");
    JsonValue value;
    value.type_ = JsonValue::Type::kNumber;
    value.text_ = text_.substr(start, pos_ - start);
    return value;
  }

  unsigned long Hex4() {
    if (pos_ + 4 > text_.size()) Fail("short \\u escape");
    const unsigned long value = std::stoul(text_.substr(pos_, 4), nullptr, 16);
    pos_ += 4;
    return value;
  }

  std::string String() {
    Expect('"');
    std::string out;
    for (;;) {
      if (pos_ >= text_.size()) Fail("unterminated string");
      const char c = text_[pos_++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) Fail("control character in a string");
      // Bytes 0x20 and above, UTF-8 included, are copied unchanged.
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= text_.size()) Fail("unterminated escape");
      const char e = text_[pos_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          unsigned long cp = Hex4();
          if (cp >= 0xD800 && cp < 0xDC00 && text_.compare(pos_, 2, "\\u") == 0) {
            pos_ += 2;
            const unsigned long low = Hex4();
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          qvutil::AppendUtf8(out, cp);
          break;
        }
        default:
          Fail("unknown escape");
      }
    }
  }

  const std::string& text_;
  size_t pos_ = 0;
};

const JsonValue& JsonValue::operator[](const std::string& name) const {
  const auto found = members_.find(name);
  if (type_ != Type::kObject || found == members_.end()) {
    throw std::runtime_error("JSON: no member \"" + name + "\"");
  }
  return found->second;
}

bool JsonValue::has(const std::string& name) const {
  return type_ == Type::kObject && members_.count(name) != 0;
}

unsigned long long JsonValue::AsUnsigned() const {
  if (type_ != Type::kNumber || text_.empty() ||
      text_.find_first_not_of("0123456789") != std::string::npos || text_.size() > 20) {
    throw std::runtime_error("JSON: not an unsigned integer: " + text_);
  }
  // Up to 20 digits pass the check; a 20-digit value above 64 bits makes std::stoull throw
  // std::out_of_range.
  return std::stoull(text_);
}

JsonValue ParseJson(const std::string& text) { return JsonParser(text).Document(); }

}  // namespace qvtest
