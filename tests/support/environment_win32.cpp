#include <stdlib.h>

#include "tests/support/child_process.h"

namespace qvtest {

// An empty value removes the variable.
void SetEnvironmentVariableForTest(const char* name, const char* value) {
  _putenv_s(name, value != nullptr ? value : "");
}

}  // namespace qvtest
