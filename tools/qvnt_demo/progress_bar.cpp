/*
 * Clamps done to total, then derives the filled cells and a whole percent, both rounded down and
 * both 0 when total is 0; for example, 250 of 500 in 20 cells gives 10 cells and 50.
 */
#include "tools/qvnt_demo/progress_bar.h"

namespace qvtools {

std::string ProgressBar(uint64_t done, uint64_t total, uint32_t width, const char* unit) {
  if (done > total) done = total;
  const uint64_t filled = total == 0 ? 0 : done * width / total;
  const uint64_t percent = total == 0 ? 0 : done * 100 / total;
  std::string bar = "[";
  bar.append(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(width - filled), '-');
  bar += "] ";
  const std::string percent_text = std::to_string(percent);
  // Pads the percent to three characters so the text after it stays aligned, e.g. 5 becomes "  5".
  bar.append(3 - percent_text.size(), ' ');
  bar += percent_text + "%  " + std::to_string(done) + "/" + std::to_string(total) + " " + unit;
  return bar;
}

}  // namespace qvtools
