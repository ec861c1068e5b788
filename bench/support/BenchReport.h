#pragma once

// The line every benchmark prints for each of its figures, so scripts/bench can gather them
// into one table:
//   result<TAB>what<TAB>figure<TAB>baseline<TAB>ratio<TAB>unit<TAB>goal<TAB>met
// The ratio is figure / baseline; the goal says which ratio is good (for example "<= 1.15",
// or "-" for none) and met says whether this run's ratio meets it ("yes", "no" or "-").
// A baseline that is zero or not a number gives no ratio ("n/a"), and then no goal is met:
// a figure with nothing to compare against must never read as a pass. A figure that has no
// real alternative to compare against is reported alone, its baseline "no peer", its goal
// (if any) a bound on the figure.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

// The median of a run's figures (the mean of the middle two for an even count); -1 for none,
// which reads as a failed run.
inline double median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Whether `ratio` meets `goal` ("<= x", ">= x", "< x", "> x"); "-" for no goal, and "no" for
// a goal it cannot read, so a mistyped goal never passes.
inline const char* goalMet(double ratio, const std::string& goal) {
  if (goal == "-") return "-";
  if (!std::isfinite(ratio)) return "no";
  double bound = 0;
  char op[3] = {};
  if (std::sscanf(goal.c_str(), "%2[<>=] %lf", op, &bound) != 2) return "no";
  const std::string o = op;
  const bool met = o == "<="   ? ratio <= bound
                   : o == ">=" ? ratio >= bound
                   : o == "<"  ? ratio < bound
                   : o == ">"  ? ratio > bound
                               : false;
  return met ? "yes" : "no";
}

inline void reportResult(const std::string& what, double figure, double baseline,
                         const std::string& unit, const std::string& goal) {
  const bool comparable = std::isfinite(baseline) && baseline != 0 && std::isfinite(figure);
  char ratio[32] = "n/a";
  if (comparable) std::snprintf(ratio, sizeof ratio, "%.3f", figure / baseline);
  const char* met = goal == "-" ? "-" : comparable ? goalMet(figure / baseline, goal) : "no";
  std::printf("result\t%s\t%.6g\t%.6g\t%s\t%s\t%s\t%s\n", what.c_str(), figure, baseline, ratio,
              unit.c_str(), goal.c_str(), met);
  std::fflush(stdout);
}

// A figure with no real alternative to measure it against. A goal given here bounds the
// figure itself (for example "<= 500" for at most 500 ms), there being no ratio.
inline void reportAlone(const std::string& what, double figure, const std::string& unit,
                        const std::string& goal = "-") {
  std::printf("result\t%s\t%.6g\tno peer\t-\t%s\t%s\t%s\n", what.c_str(), figure, unit.c_str(),
              goal.c_str(), goalMet(figure, goal));
  std::fflush(stdout);
}

}  // namespace bench
