/*
 * Builds QvError's text without allocating: the two known codes are named, any other code reads
 * "error", and snprintf adds the code as eight hex digits, truncating to the buffer's size.
 */
#include "util/error.h"

#include <cstdio>

namespace qvutil {
namespace {

const char* Describe(int32_t code) {
  switch (code) {
    case kEInvalidArg:
      return "invalid argument";
    case kEOutOfMemory:
      return "out of memory";
    default:
      return "error";
  }
}

}  // namespace

QvError::QvError(int32_t code) noexcept : code_(code) {
  // Casting through uint32_t prints a negative code as its bit pattern.
  std::snprintf(text_, sizeof(text_), "%s (0x%08lX)", Describe(code),
                static_cast<unsigned long>(static_cast<uint32_t>(code)));
}

}  // namespace qvutil
