// The exception the library throws for a failed call. It carries an
// HRESULT-style status code so the module boundary can hand the same code on
// to callers that only understand status values.
#ifndef QVNT_UTIL_ERROR_H_
#define QVNT_UTIL_ERROR_H_

#include <cstdint>
#include <exception>

namespace qvutil {

// Status codes with the values Windows gives them, on every platform.
constexpr int32_t kEInvalidArg = static_cast<int32_t>(0x80070057u);
constexpr int32_t kEOutOfMemory = static_cast<int32_t>(0x8007000Eu);

class QvError : public std::exception {
 public:
  explicit QvError(int32_t code) noexcept;

  int32_t code() const noexcept { return code_; }
  // A short description naming the code, e.g. "invalid argument (0x80070057)".
  // Valid for the exception's lifetime.
  const char* what() const noexcept override { return text_; }

 private:
  int32_t code_;
  // Fixed storage: building the text must not allocate, since one reason to
  // throw is running out of memory.
  char text_[48];
};

}  // namespace qvutil

#endif  // QVNT_UTIL_ERROR_H_
