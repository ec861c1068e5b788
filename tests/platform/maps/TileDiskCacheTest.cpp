// The tile disk cache against files tampered with by hand (its folder is open to pages): a
// broken entry is removed and reads as missing, nothing blocks or grows without bound, and
// nothing outside the cache's own files is read, written or removed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "platform/foundation/FileUtil.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Sandbox.h"
#include "platform/maps/TileDiskCache.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Each test stores entries under this URL, or under it with "?n" appended to make separate
// entries.
const std::string kURL = "https://t.example.org/5/16/10.png";

// A 5000-byte body means two entries already pass the 6000-byte bound and three pass the
// 12000-byte bound used below. The one header is compared when the entry is read back.
TileDiskCache::Entry sampleEntry() {
  return TileDiskCache::Entry{std::string(5000, 'b'), 2e9, "\"e\"", "", {{"Cache-Control", "max-age=60"}}};
}

// Reads the whole file as bytes; a missing file gives an empty string.
std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs the read on a thread of its own: false when it has not ended within 20 s (it blocked;
// the thread is left behind).
bool readEnds(TileDiskCache& cache, std::optional<TileDiskCache::Entry>* out) {
  // The promise is held by a shared pointer so the detached thread can still set it after this
  // function has returned on a timeout.
  auto result = std::make_shared<std::promise<std::optional<TileDiskCache::Entry>>>();
  auto future = result->get_future();
  std::thread([&cache, result] { result->set_value(cache.read(kURL)); }).detach();
  if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return false;
  *out = future.get();
  return true;
}

TEST(TileDiskCacheTest, ABrokenFileIsRemovedAndReadsAsMissing) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& file)> tamper;
  } cases[] = {
      {"metadata of the wrong type",
       [](const fs::path& file) {
         std::string bytes = readAll(file);
         // Replaces the expires value, up to the next comma or closing brace, with a string.
         auto at = bytes.find("\"expires\":");
         auto end = bytes.find_first_of(",}", at);
         bytes.replace(at, end - at, "\"expires\":\"soon\"");
         std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
       }},
      {"the URL of the wrong type",
       [](const fs::path& file) {
         std::string bytes = readAll(file);
         auto at = bytes.find("\"url\":");
         // Replaces the six characters of the url key, so that key now holds an array and the old
         // URL string becomes the value of a new key x.
         bytes.replace(at, 6, "\"url\":[1],\"x\":");
         std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
       }},
      {"a file grown past the bound after the scan",
       [](const fs::path& file) {
         // Appends 3 << 20 = 3,145,728 bytes to a file the cache has already measured and read.
         std::ofstream(file, std::ios::binary | std::ios::app) << std::string(3 << 20, 'g');
       }},
      {"a body cut short", [](const fs::path& file) { fs::resize_file(file, 2000); }},
      {"a body changed",
       [](const fs::path& file) {
         // Overwrites the final byte with 'c', which differs from the 'b' fill of the body.
         std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
         f.seekp(-1, std::ios::end);
         f << 'c';
       }},
      {"a FIFO",
       [](const fs::path& file) {
         fs::remove(file);
         // Opening a FIFO for reading can wait for a writer that never comes, which readEnds
         // guards against.
         ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
       }},
      {"a link to /dev/zero",
       [](const fs::path& file) {
         fs::remove(file);
         // The link target never ends, so reading it to the end would not stop.
         fs::create_symlink("/dev/zero", file);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh home, so no files carry over between cases.
    ScopedTestHome home;
    std::string folder = Sandbox::cachesDirectory() + "/MapTiles";
    {
      // The first cache writes the entry and is destroyed, so the second one starts on a folder
      // that already holds the file.
      TileDiskCache cache(folder, 1 << 30);
      cache.write(kURL, sampleEntry());
    }
    fs::path file = fs::path(folder) / TileDiskCache::fileName(kURL);
    TileDiskCache cache(folder, 1 << 30);
    ASSERT_TRUE(cache.read(kURL));  // whole, before the tampering (and after the scan)
    c.tamper(file);
    std::optional<TileDiskCache::Entry> read;
    ASSERT_TRUE(readEnds(cache, &read));
    EXPECT_FALSE(read);
    // Checks the name itself, so a link is found even when its target still exists.
    EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
    EXPECT_EQ(cache.bytesUsed(), 0u);
    // Kept again as new.
    cache.write(kURL, sampleEntry());
    auto again = cache.read(kURL);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->body, sampleEntry().body);
    EXPECT_EQ(again->headers, sampleEntry().headers);
  }
}

TEST(TileDiskCacheTest, NothingButTheCachesOwnFilesIsWrittenOrRemoved) {
  ScopedTestHome home;
  std::string folder = Sandbox::cachesDirectory() + "/MapTiles";
  fs::create_directories(folder);
  // Files of other names and formats, one older than any write, and a link where the
  // temporary file of the URL's entry used to be written.
  std::string victim = Sandbox::documentsDirectory() + "/victim.txt";
  std::ofstream(victim) << "mine";
  // These are stray files of other names whose contents must survive.
  for (const char* name : {"notes.part", "photo.tile", "old.tile.part"}) std::ofstream(folder + "/" + name) << "foreign";
  std::string foreignNamed = folder + "/" + TileDiskCache::fileName("https://other/") ;
  std::ofstream(foreignNamed) << "not a tile file";
  // This file gets a time older than any write, so eviction that picked the oldest file in the
  // folder would take it first.
  FileUtil::setModificationTime(folder + "/notes.part", 1e9);
  // A link placed where the URL's temporary file would go, pointing at the victim file; writing
  // through it would overwrite the victim.
  fs::create_symlink(victim, folder + "/" + TileDiskCache::fileName(kURL) + ".part");

  // With 5000-byte bodies only two entries fit in 12000 bytes, so the seven writes force
  // evictions.
  TileDiskCache cache(folder, 12000);
  for (int i = 0; i < 6; ++i) cache.write(kURL + "?" + std::to_string(i), sampleEntry());
  cache.write(kURL, sampleEntry());
  EXPECT_TRUE(cache.read(kURL));
  EXPECT_LE(cache.bytesUsed(), 12000u);
  EXPECT_EQ(readAll(victim), "mine");
  for (const char* name : {"notes.part", "photo.tile", "old.tile.part"}) EXPECT_EQ(readAll(folder + "/" + name), "foreign") << name;
  EXPECT_EQ(readAll(foreignNamed), "not a tile file");
  // Only the cache's own entries were evicted, the oldest first.
  EXPECT_FALSE(cache.read(kURL + "?0"));
  EXPECT_TRUE(cache.read(kURL + "?5"));
}

TEST(TileDiskCacheTest, AFolderThatIsNoRealFolderInsideTheHomeTurnsTheCacheOffAndSaysWhy) {
  struct Case {
    const char* what;
    std::function<void(const std::string& folder, const std::string& elsewhere)> make;
    const char* why;
  } cases[] = {
      {"a link to another folder",
       [](const std::string& folder, const std::string& elsewhere) { fs::create_symlink(elsewhere, folder); },
       "is a link, not a folder"},
      {"a dangling link", [](const std::string& folder, const std::string&) { fs::create_symlink("/nonexistent/x", folder); },
       "is not inside the home"},
      {"a file", [](const std::string& folder, const std::string&) { std::ofstream(folder) << "x"; },
       "is not a folder"},
      {"a link out of the home", [](const std::string& folder, const std::string&) {
         fs::create_symlink(fs::temp_directory_path(), folder); }, "is not inside the home"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTestHome home;
    std::string folder = Sandbox::cachesDirectory() + "/MapTiles";
    std::string elsewhere = Sandbox::documentsDirectory() + "/elsewhere";
    fs::create_directories(elsewhere);
    // A real cache entry in the other folder, which a cache that followed the link would see and
    // could remove.
    std::string foreign = elsewhere + "/" + TileDiskCache::fileName(kURL + "?0");
    {
      TileDiskCache seed(elsewhere, 1 << 30);
      seed.write(kURL + "?0", sampleEntry());
    }
    c.make(folder, elsewhere);
    LogCapture logs(true);
    // Every case here makes the cache unusable, so these writes must touch nothing and read back
    // nothing.
    TileDiskCache cache(folder, 6000);
    for (int i = 1; i < 4; ++i) cache.write(kURL + "?" + std::to_string(i), sampleEntry());
    EXPECT_FALSE(cache.usable());
    EXPECT_FALSE(cache.read(kURL + "?1"));
    EXPECT_TRUE(fs::exists(foreign));
    EXPECT_EQ(logs.count("Map tiles: the disk cache is off: " + folder + " " + c.why), 1u);
    // The reason is logged once, not again for each write or read.
    EXPECT_EQ(logs.lines().size(), 1u);
  }
  // A missing folder is made.
  ScopedTestHome home;
  // Here no folder exists beforehand, and the cache creates it and is usable.
  TileDiskCache cache(Sandbox::cachesDirectory() + "/MapTiles", 6000);
  EXPECT_TRUE(cache.usable());
  EXPECT_TRUE(fs::is_directory(Sandbox::cachesDirectory() + "/MapTiles"));
}

}  // namespace
}  // namespace platform
