// A small JSON reader for test data files (docs/vectors.json): objects,
// arrays, strings (with \uXXXX escapes, kept as UTF-8), numbers, true, false
// and null. Enough for files the project writes itself; not a general parser
// (no depth limit beyond the input's own, numbers kept as their text).
#ifndef QVNT_TESTS_SUPPORT_JSON_READER_H_
#define QVNT_TESTS_SUPPORT_JSON_READER_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qvtest {

class JsonValue {
 public:
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };

  Type type() const { return type_; }
  bool is(Type type) const { return type_ == type; }

  // The value of a string, or the text of a number as written.
  const std::string& text() const { return text_; }
  bool boolean() const { return boolean_; }
  const std::vector<JsonValue>& items() const { return items_; }
  const std::map<std::string, JsonValue>& members() const { return members_; }

  // The member `name` of an object; throws std::runtime_error naming it when
  // this is no object or has no such member.
  const JsonValue& operator[](const std::string& name) const;
  bool has(const std::string& name) const;
  // A number written as a non-negative integer; throws when it is not one or
  // exceeds 64 bits.
  unsigned long long AsUnsigned() const;

 private:
  friend class JsonParser;
  Type type_ = Type::kNull;
  std::string text_;
  bool boolean_ = false;
  std::vector<JsonValue> items_;
  std::map<std::string, JsonValue> members_;
};

// Parses a whole JSON text; throws std::runtime_error with the byte offset of
// the first error.
JsonValue ParseJson(const std::string& text);

}  // namespace qvtest

#endif  // QVNT_TESTS_SUPPORT_JSON_READER_H_
