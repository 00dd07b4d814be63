/*
 * Sets a variable with setenv, overwriting any old value, or unsets it when value is null.
 */
#include <stdlib.h>

#include "tests/support/child_process.h"

namespace qvtest {

void SetEnvironmentVariableForTest(const char* name, const char* value) {
  if (value == nullptr) {
    unsetenv(name);
  } else {
    setenv(name, value, 1);
  }
}

}  // namespace qvtest
