// Running the selected checks one after the other, and reporting them: a
// table a person reads, or JSON for machines.
#ifndef QVNT_TOOLS_QVNT_CHECK_CHECK_RUN_H_
#define QVNT_TOOLS_QVNT_CHECK_CHECK_RUN_H_

#include <functional>
#include <string>
#include <vector>

#include "tools/qvnt_check/check_options.h"
#include "tools/qvnt_check/checks.h"

namespace qvcheck {

struct CheckRecord {
  const Check* check = nullptr;
  CheckResult result;
  double ms = 0.0;
  std::string datagrams;  // the transcript in hex, for failed checks only
};

// Whether anything answers at the options' server: a few connect requests
// for the first user, about 2 s at most; false with what came in *why.
bool ServerAnswers(const CheckOptions& options, std::string* why);

// Runs the checks --only selects (all without it), in table order, each
// within its time limit; `done` is called after each. A check that fails is
// run once more, each time with fresh clients: many verdicts rest on
// timing, and one lost datagram on a busy machine is no fault of the
// server. Only a failure that repeats is a failure; one that does not is a
// pass with a warning. The socket library must have been started.
std::vector<CheckRecord> RunChecks(const CheckOptions& options,
                                   const std::function<void(const CheckRecord&)>& done);

// The first lines of the table: what is checked, and the column heads.
std::string TableHead(const CheckOptions& options);
// One check's row; a failed one also gets the rule it enforces and, with
// `verbose`, its datagrams.
std::string TableRow(const CheckRecord& record, bool verbose);
// "N passed, N failed, N skipped".
std::string Summary(const std::vector<CheckRecord>& records);
// Everything as one JSON object.
std::string Json(const CheckOptions& options, const std::vector<CheckRecord>& records);

// 0 when every MUST check that ran passed or was skipped, 1 otherwise.
int ExitCode(const std::vector<CheckRecord>& records);

}  // namespace qvcheck

#endif  // QVNT_TOOLS_QVNT_CHECK_CHECK_RUN_H_
