#pragma once

// System sounds: numbered sounds of the platform and sounds made from files. Nothing is
// played aloud; every play is recorded with its clock time, and a file sound's completion
// comes after the file's length on the platform clock.

#include <functional>
#include <string>
#include <vector>

namespace platform {

class SystemSound {
 public:
  using SoundID = unsigned;

  // A sound for an audio file; 0 when the file cannot be read as sound.
  static SoundID create(const std::string& path);
  static void dispose(SoundID sound);
  // Runs on the main thread after each play of the file sound, once its length has passed.
  static void setCompletion(SoundID sound, std::function<void()> completion);
  // Plays a file sound, or a numbered system sound (1000 and above).
  static void play(SoundID sound);
  // Seconds of sound in the file; 0 for numbered sounds.
  static double duration(SoundID sound);

  struct Played {
    SoundID sound = 0;
    std::string path;  // empty for numbered sounds
    double at = 0;     // Clock::current() time
  };
  static std::vector<Played> played();
  // Forgets every file sound and every record (for tests).
  static void reset();
};

}  // namespace platform
