/*
 * Checks the tab-separated result lines that bench::reportResult and bench::reportAlone print to
 * standard output. Each call's stdout is captured and split into fields. One table walks ratios,
 * goals and the pass mark, including zero and NaN inputs. Two more tests check the row for a
 * figure with no peer and how such a figure meets a bound of its own.
 */
#include "bench/support/BenchReport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// The tab-separated fields of the one line a call printed.
std::vector<std::string> fieldsOf(const std::string& line) {
  // Splits on tabs; the last field stops at the first newline, so the trailing newline is not
  // kept.
  std::vector<std::string> fields;
  std::string::size_type start = 0;
  for (std::string::size_type tab; (tab = line.find('\t', start)) != std::string::npos;
       start = tab + 1) {
    fields.push_back(line.substr(start, tab - start));
  }
  fields.push_back(line.substr(start, line.find('\n', start) - start));
  return fields;
}

struct Case {
  const char* name;
  double figure, baseline;
  const char* goal;
  const char* ratio;
  const char* met;
};

TEST(BenchReport, RatioAndGoalOfEachResult) {
  // The ratio is figure over baseline, printed to three decimals (3 over 2 prints "1.500"). Bounds
  // are inclusive, a zero or NaN input prints "n/a" and never meets the goal, and a goal that
  // cannot be read never meets either.
  const Case cases[] = {
      {"faster than the goal", 3, 2, ">= 1", "1.500", "yes"},
      {"slower than the goal", 1, 2, ">= 1", "0.500", "no"},
      {"at the bound", 115, 100, "<= 1.15", "1.150", "yes"},
      {"above an upper bound", 2, 1, "<= 1.15", "2.000", "no"},
      {"no goal", 1, 2, "-", "0.500", "-"},
      {"zero baseline never passes", 5, 0, ">= 1", "n/a", "no"},
      {"zero baseline and an upper bound", 5, 0, "<= 1.15", "n/a", "no"},
      {"baseline not a number", 5, NAN, ">= 1", "n/a", "no"},
      {"figure not a number", NAN, 1, "<= 1", "n/a", "no"},
      {"goal that does not read", 3, 2, "about 1", "1.500", "no"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    bench::reportResult("row", c.figure, c.baseline, "1/s", c.goal);
    const std::vector<std::string> fields = fieldsOf(testing::internal::GetCapturedStdout());
    // The fields are result, name, figure, peer, ratio, unit, goal and mark; this table checks the
    // ratio, goal and mark.
    ASSERT_EQ(fields.size(), 8u);
    EXPECT_EQ(fields[0], "result");
    EXPECT_EQ(fields[1], "row");
    EXPECT_EQ(fields[4], c.ratio);
    EXPECT_EQ(fields[6], c.goal);
    EXPECT_EQ(fields[7], c.met);
  }
}

TEST(BenchReport, AFigureWithNoPeerSaysSo) {
  testing::internal::CaptureStdout();
  bench::reportAlone("camera", 12.5, "ms");
  const std::vector<std::string> fields = fieldsOf(testing::internal::GetCapturedStdout());
  // A figure alone prints "no peer" in the peer's place and "-" for the ratio, goal and mark.
  const std::vector<std::string> expected = {"result", "camera", "12.5", "no peer",
                                             "-",      "ms",     "-",    "-"};
  EXPECT_EQ(fields, expected);
}

// With no ratio, a goal given to a figure alone bounds the figure itself.
TEST(BenchReport, AFigureAloneMeetsItsOwnBound) {
  struct Case {
    double figure;
    const char* goal;
    const char* met;
  };
  // 500 meets "<= 500" but 501 does not, NaN never meets, and a "-" goal gives "-" as the mark.
  const Case cases[] = {{400, "<= 500", "yes"}, {500, "<= 500", "yes"}, {501, "<= 500", "no"},
                        {12, ">= 10", "yes"},   {NAN, "<= 500", "no"},  {400, "-", "-"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.goal);
    testing::internal::CaptureStdout();
    bench::reportAlone("stall", c.figure, "ms", c.goal);
    const std::vector<std::string> fields = fieldsOf(testing::internal::GetCapturedStdout());
    ASSERT_EQ(fields.size(), 8u);
    EXPECT_EQ(fields[3], "no peer");
    EXPECT_EQ(fields[6], c.goal);
    EXPECT_EQ(fields[7], c.met);
  }
}

}  // namespace
