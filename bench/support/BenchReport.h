#pragma once

// The line every benchmark prints for each of its figures, so scripts/bench can gather them
// into one table:
//   result<TAB>what<TAB>figure<TAB>baseline<TAB>ratio<TAB>unit<TAB>goal
// The ratio is figure / baseline; the goal says which ratio is good (for example "<= 1.15").

#include <cstdio>
#include <string>

namespace bench {

inline void reportResult(const std::string& what, double figure, double baseline,
                         const std::string& unit, const std::string& goal) {
  double ratio = baseline != 0 ? figure / baseline : 0;
  std::printf("result\t%s\t%.6g\t%.6g\t%.3f\t%s\t%s\n", what.c_str(), figure, baseline, ratio,
              unit.c_str(), goal.c_str());
  std::fflush(stdout);
}

}  // namespace bench
