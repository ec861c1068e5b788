/*
 * logLine appends each line to every registered LogCapture and writes it to stderr unless any of
 * them is quiet. Captures add themselves in their constructor and remove themselves in their
 * destructor under the same registry mutex, so logLine does not reach a capture once its removal
 * is done. Each capture also guards its lines with its own mutex, which append takes while the
 * registry mutex is held.
 */
#include "platform/foundation/Log.h"

#include <algorithm>
#include <cstdio>

namespace platform {

namespace {

// Active captures; lines may be logged from any thread while captures come and go.
struct Registry {
  std::mutex mutex;
  std::vector<LogCapture*> captures;
};

Registry& registry() {
  static Registry* instance = new Registry();  // never destroyed: logging may run at exit
  return *instance;
}

}  // namespace

void logLine(std::string_view line) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // A single quiet capture silences stderr for every caller.
  bool quiet = false;
  for (LogCapture* capture : r.captures) {
    capture->append(line);
    quiet = quiet || capture->quiet();
  }
  if (!quiet) {
    // The newline is added to a copy so the line and its newline go out in one write.
    std::string text(line);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }
}

LogCapture::LogCapture(bool quiet) : quiet_(quiet) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.captures.push_back(this);
}

LogCapture::~LogCapture() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.captures.erase(std::remove(r.captures.begin(), r.captures.end(), this), r.captures.end());
}

// Returns a copy, so the caller reads it without holding the lock.
std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

bool LogCapture::contains(std::string_view line) const {
  // Goes through count, so only a whole line that is exactly equal matches.
  return count(line) > 0;
}

bool LogCapture::containsSubstring(std::string_view text) const {
  std::lock_guard lock(mutex_);
  return std::any_of(lines_.begin(), lines_.end(),
                     [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

size_t LogCapture::count(std::string_view line) const {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(std::count(lines_.begin(), lines_.end(), line));
}

void LogCapture::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

void LogCapture::append(std::string_view line) {
  std::lock_guard lock(mutex_);
  lines_.emplace_back(line);
}

}  // namespace platform
