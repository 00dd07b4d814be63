/*
 * Checks that a QvError keeps the status code it is given, that what() names the code with its hex
 * value, and that it can be caught as std::exception.
 */
#include "util/error.h"

#include <gtest/gtest.h>

#include <string>

namespace qvutil {
namespace {

TEST(QvError, CarriesTheStatusCodeAndNamesItInWhat) {
  struct Case {
    int32_t code;
    const char* what;
  };
  // The cast makes the unsigned hex literal fit the int32_t field of Case.
  const Case kCases[] = {
      {kEInvalidArg, "invalid argument (0x80070057)"},
      {kEOutOfMemory, "out of memory (0x8007000E)"},
      {static_cast<int32_t>(0x80004005u), "error (0x80004005)"},
  };
  for (const Case& c : kCases) {
    const QvError error(c.code);
    EXPECT_EQ(error.code(), c.code);
    EXPECT_STREQ(error.what(), c.what);
  }
}

TEST(QvError, IsCaughtAsStdException) {
  try {
    throw QvError(kEOutOfMemory);
  } catch (const std::exception& error) {
    EXPECT_NE(std::string(error.what()).find("0x8007000E"), std::string::npos);
  }
}

}  // namespace
}  // namespace qvutil
