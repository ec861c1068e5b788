#pragma once

// The line every benchmark prints for each of its figures, so scripts/bench can gather them
// into one table:
//   result<TAB>what<TAB>figure<TAB>baseline<TAB>ratio<TAB>unit<TAB>goal
// The ratio is figure / baseline; the goal says which ratio is good (for example "<= 1.15").
// A figure with no peer has "no peer" and "-" there, and its goal is on the figure itself.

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

// A figure with no real alternative to race (a frame budget, a memory peak): the row says
// "no peer" where the baseline and the ratio would stand.
inline void reportAlone(const std::string& what, double figure, const std::string& unit,
                        const std::string& goal) {
  std::printf("result\t%s\t%.6g\tno peer\t-\t%s\t%s\n", what.c_str(), figure, unit.c_str(),
              goal.c_str());
  std::fflush(stdout);
}

}  // namespace bench
