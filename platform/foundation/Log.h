#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Format.h"

namespace platform {

// Writes one plain line to stderr (and to every active LogCapture). Thread-safe.
void logLine(std::string_view line);

// log("text") writes the text as it is; log(fmt, args...) formats with platform::format.
inline void log(std::string_view line) { logLine(line); }
template <class... Args>
  requires(sizeof...(Args) > 0)
void log(std::string_view fmt, const Args&... args) {
  logLine(format(fmt, args...));
}

// Collects the lines logged while it lives (on any thread), for tests to assert on exact
// texts. Lines still go to stderr unless `quiet`.
class LogCapture {
 public:
  explicit LogCapture(bool quiet = false);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  bool contains(std::string_view line) const;          // an exact line
  bool containsSubstring(std::string_view text) const;  // part of any line
  size_t count(std::string_view line) const;
  void clear();

  // Internal: called by logLine.
  void append(std::string_view line);
  bool quiet() const { return quiet_; }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  bool quiet_;
};

}  // namespace platform
