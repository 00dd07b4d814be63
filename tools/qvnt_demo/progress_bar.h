// A one-line text progress bar, redrawn in place with a carriage return.
#ifndef QVNT_TOOLS_QVNT_DEMO_PROGRESS_BAR_H_
#define QVNT_TOOLS_QVNT_DEMO_PROGRESS_BAR_H_

#include <cstdint>
#include <string>

namespace qvtools {

// "[##########----------]  50%  250/500 frames": `width` cells between the
// brackets, `done` capped at `total`; an empty bar while total is 0.
std::string ProgressBar(uint64_t done, uint64_t total, uint32_t width, const char* unit);

}  // namespace qvtools

#endif  // QVNT_TOOLS_QVNT_DEMO_PROGRESS_BAR_H_
