/*
 * Tests a sound facade against a manual clock. A generated WAV file is registered for an ID, its
 * duration is read from the header, and playing it queues a completion on the main queue once the
 * clock has moved past that duration. Accepted plays are recorded with the path and clock time, so
 * tests can check them. A known numbered sound is recorded with an empty path and an unknown one
 * is ignored, while unreadable or missing files give ID 0. The fixture resets the shared state and
 * makes a per-process temp folder around each test.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "platform/foundation/Clock.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/SystemSound.h"

namespace {

using platform::SystemSound;

// A mono 16-bit PCM WAV file of `seconds` of silence at 8000 Hz.
void writeWav(const std::filesystem::path& path, double seconds) {
  // The frame count is truncated: 0.5 s at 8000 Hz gives 4000 frames, and at 2 bytes per mono
  // 16-bit frame that is 8000 data bytes.
  const std::uint32_t rate = 8000, frames = static_cast<std::uint32_t>(seconds * rate);
  const std::uint32_t dataSize = frames * 2;
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out << "RIFF";
  // The RIFF size counts everything after this field: the 36 bytes of "WAVE", the fmt chunk and
  // the data chunk header, plus the samples, e.g. 36 + 8000 = 8036.
  u32(36 + dataSize);
  out << "WAVEfmt ";
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(rate);
  // Byte rate (rate * 2) and block align (2) both follow from one channel of 2-byte samples.
  u32(rate * 2);
  u16(2);
  u16(16);
  out << "data";
  u32(dataSize);
  out << std::string(dataSize, '\0');
}

class SystemSoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SystemSound::reset();
    dir = std::filesystem::temp_directory_path() / ("orvane-sound-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    SystemSound::reset();
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
};

TEST_F(SystemSoundTest, FileSoundCompletesAfterItsLength) {
  platform::ScopedManualClock clock;
  writeWav(dir / "beep.wav", 0.5);
  SystemSound::SoundID beep = SystemSound::create((dir / "beep.wav").string());
  ASSERT_NE(beep, 0u);
  // The duration has to come from the header: 8000 data bytes at 16000 bytes per second is 0.5 s.
  EXPECT_DOUBLE_EQ(SystemSound::duration(beep), 0.5);
  int completions = 0;
  SystemSound::setCompletion(beep, [&] { ++completions; });
  SystemSound::play(beep);
  platform::MainQueue::runUntilIdle();
  // Each advance needs a runUntilIdle to deliver anything that came due. At 0.4 s nothing has
  // fired, and at exactly 0.5 s the completion runs once.
  clock.advance(0.4);
  platform::MainQueue::runUntilIdle();
  EXPECT_EQ(completions, 0);
  clock.advance(0.1);
  platform::MainQueue::runUntilIdle();
  EXPECT_EQ(completions, 1);
  auto played = SystemSound::played();
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].path, (dir / "beep.wav").string());
  // The recorded time is the clock's reading when play was called, before either advance.
  EXPECT_EQ(played[0].at, 1000.0);
}

TEST_F(SystemSoundTest, NumberedSoundsAreRecordedAndUnknownOnesIgnored) {
  std::ofstream(dir / "noise.wav") << "not a sound";
  EXPECT_EQ(SystemSound::create((dir / "noise.wav").string()), 0u);
  EXPECT_EQ(SystemSound::create((dir / "missing.wav").string()), 0u);
  SystemSound::play(1104);
  SystemSound::play(7);  // no such file sound
  auto played = SystemSound::played();
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].sound, 1104u);
  EXPECT_TRUE(played[0].path.empty());
}

}  // namespace
