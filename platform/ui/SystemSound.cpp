/*
 * Keeps one process-wide registry of file sounds behind a mutex. create reads only the file's
 * header to learn its length and hands out the next id. play records every accepted play, and for
 * a file sound with a completion posts that completion to the main queue, delayed by the length.
 * Numbered system sounds need no registration, and reset empties the registry and restarts
 * numbering.
 */
#include "platform/ui/SystemSound.h"

#include <map>
#include <mutex>

#include <sndfile.h>

#include "platform/foundation/Clock.h"
#include "platform/foundation/MainQueue.h"

namespace platform {

namespace {

// File sounds get ids below the numbered system sounds.
constexpr SystemSound::SoundID kFirstFileSound = 1;
// File ids fill 1 to 999, after which create returns 0; ids freed by dispose are not handed out
// again until reset.
constexpr SystemSound::SoundID kFirstSystemSound = 1000;

struct FileSound {
  std::string path;
  double duration = 0;
  std::function<void()> completion;
};

struct Sounds {
  std::mutex mutex;
  std::map<SystemSound::SoundID, FileSound> files;
  SystemSound::SoundID next = kFirstFileSound;
  std::vector<SystemSound::Played> played;
};

Sounds& sounds() {
  static Sounds s;
  return s;
}

}  // namespace

SystemSound::SoundID SystemSound::create(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return 0;
  // Length in seconds is frames over sample rate, so 44100 frames at 22050 Hz give 2; a zero
  // sample rate gives 0.
  double length = info.samplerate > 0 ? static_cast<double>(info.frames) / info.samplerate : 0;
  sf_close(file);
  Sounds& s = sounds();
  // The lock is taken only after the file is closed, so file reading never holds the mutex.
  std::lock_guard lock(s.mutex);
  if (s.next >= kFirstSystemSound) return 0;
  SoundID id = s.next++;
  s.files[id] = {path, length, nullptr};
  return id;
}

void SystemSound::dispose(SoundID sound) {
  Sounds& s = sounds();
  std::lock_guard lock(s.mutex);
  s.files.erase(sound);
}

void SystemSound::setCompletion(SoundID sound, std::function<void()> completion) {
  Sounds& s = sounds();
  std::lock_guard lock(s.mutex);
  if (auto it = s.files.find(sound); it != s.files.end()) it->second.completion = completion;
}

double SystemSound::duration(SoundID sound) {
  Sounds& s = sounds();
  std::lock_guard lock(s.mutex);
  auto it = s.files.find(sound);
  return it == s.files.end() ? 0 : it->second.duration;
}

void SystemSound::play(SoundID sound) {
  Sounds& s = sounds();
  std::function<void()> completion;
  double length = 0;
  {
    std::lock_guard lock(s.mutex);
    auto it = s.files.find(sound);
    // An unknown id below 1000 is neither played nor recorded. An id of 1000 or above is never in
    // the file map, so it is recorded with an empty path and no completion.
    if (it == s.files.end() && sound < kFirstSystemSound) return;  // nothing to play
    Played entry{sound, "", Clock::current().now()};
    if (it != s.files.end()) {
      entry.path = it->second.path;
      completion = it->second.completion;
      length = it->second.duration;
    }
    s.played.push_back(std::move(entry));
  }
  // The completion is copied under the lock and posted after the lock is released, so the mutex is
  // not held during the queue call.
  if (completion) MainQueue::postAfter(length, std::move(completion));
}

std::vector<SystemSound::Played> SystemSound::played() {
  Sounds& s = sounds();
  std::lock_guard lock(s.mutex);
  // Returns a copy, so the caller can read it while other threads keep playing.
  return s.played;
}

void SystemSound::reset() {
  Sounds& s = sounds();
  std::lock_guard lock(s.mutex);
  s.files.clear();
  s.played.clear();
  // Numbering restarts at 1, so an id kept from before reset can name a different sound created
  // afterwards.
  s.next = kFirstFileSound;
}

}  // namespace platform
