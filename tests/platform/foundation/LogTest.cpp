/*
 * Tests log and LogCapture. While a capture object lives, it records each logged line in full
 * after formatting. A quiet capture keeps lines off stderr, and a loud one lets them through.
 * Nested captures each receive the lines logged while they are alive. Lines from other threads are
 * recorded too, and none are lost.
 */
#include "platform/foundation/Log.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

TEST(LogTest, CaptureCollectsExactLinesWhileItLives) {
  // Logged before any capture exists, so it appears in none of the collected lines.
  log("before");
  std::vector<std::string> lines;
  {
    LogCapture capture(/*quiet=*/true);
    log("plain %d text");  // no arguments: written as it is
    log("ERROR: Plugin '%@' not found", "Camera");
    log("ERROR: Plugin '%@' not found", "Camera");
    EXPECT_TRUE(capture.contains("plain %d text"));
    // contains matches only whole lines, while containsSubstring matches any part of a line.
    EXPECT_FALSE(capture.contains("ERROR: Plugin"));
    EXPECT_TRUE(capture.containsSubstring("'Camera'"));
    EXPECT_EQ(capture.count("ERROR: Plugin 'Camera' not found"), 2u);
    lines = capture.lines();
    // clear empties the capture while it stays alive; lines were copied out first for the check
    // after the scope.
    capture.clear();
    EXPECT_TRUE(capture.lines().empty());
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"plain %d text", "ERROR: Plugin 'Camera' not found",
                                             "ERROR: Plugin 'Camera' not found"}));
}

TEST(LogTest, LinesGoToStderrUnlessACaptureIsQuiet) {
  ::testing::internal::CaptureStderr();
  {
    LogCapture loud;
    log("heard");
    EXPECT_TRUE(loud.contains("heard"));
  }
  {
    LogCapture quiet(/*quiet=*/true);
    log("hushed");
  }
  // Only the line logged under the loud capture reached stderr, with a newline added.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "heard\n");
}

TEST(LogTest, NestedCapturesEachSeeTheLines) {
  LogCapture outer(true);
  {
    LogCapture inner(true);
    log("both");
    EXPECT_TRUE(inner.contains("both"));
  }
  log("outer only");
  // The outer capture saw the line logged while the inner one was alive as well as its own later
  // line.
  EXPECT_EQ(outer.lines(), (std::vector<std::string>{"both", "outer only"}));
}

TEST(LogTest, LinesFromOtherThreadsAreCaptured) {
  LogCapture capture(true);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) log("thread %d line %d", t, i);
    });
  }
  for (auto& thread : threads) thread.join();
  // Four threads of 50 lines each give 200 lines, with no line lost or duplicated.
  EXPECT_EQ(capture.lines().size(), 200u);
  EXPECT_EQ(capture.count("thread 3 line 49"), 1u);
}

}  // namespace
}  // namespace platform
