/*
 * Joins the handshake, data and robustness tables, in that order, into one list built once on the
 * first call and kept for the program's life.
 */
#include "tools/qvnt_check/checks.h"

namespace qvcheck {

const std::vector<Check>& AllChecks() {
  static const std::vector<Check> all = [] {
    std::vector<Check> checks;
    for (const std::vector<Check>* family :
         {&HandshakeChecks(), &DataChecks(), &RobustnessChecks()}) {
      checks.insert(checks.end(), family->begin(), family->end());
    }
    return checks;
  }();
  return all;
}

}  // namespace qvcheck
