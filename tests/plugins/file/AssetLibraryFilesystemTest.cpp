/*
 * Exercises the photo-library file system through the file plugin's actions and on its own. Photos
 * are added to the platform's test photo library driver, then read, sized, copied and moved out
 * through their assets-library URL or the matching ovnfile URL, while each changing action aimed
 * at a photo answers a fixed status and message. A denied authorization is checked in both the log
 * and the answers. A direct read checks that its completion arrives exactly once, and not on the
 * calling thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/media/PhotoLibraryDriver.h"
#include "plugins/file/OVNAssetLibraryFilesystem.h"
#include "tests/plugins/file/FileTestSupport.h"

namespace {

using filetest::FilePluginTest;
using filetest::readFile;
using filetest::Sent;
using filetest::writeFile;
using nlohmann::json;

// Copies each character of the text as one byte, so text content can be handed to the photo
// library driver.
std::vector<uint8_t> bytesOf(const std::string& text) {
  return {text.begin(), text.end()};
}

TEST_F(FilePluginTest, PhotoLibraryRefusesChanges) {
  std::string photo = "assets-library://asset/asset.JPG?id=1000000001&ext=JPG";
  // Each case is action, arguments, expected status and expected message; some actions answer with
  // text and others with a number, so the message column mixes both.
  const std::tuple<const char*, json, int, json> cases[] = {
      {"getFile", {photo, "x"}, 5, "getFile not supported for assets-library URLs."},
      {"getParent", {photo}, 6, 4},
      {"remove", {photo}, 6, 9},
      {"removeRecursively", {photo}, 5, "removeRecursively not supported for assets-library URLs."},
      {"readEntries", {photo}, 5, "readEntries not supported for assets-library URLs."},
      {"truncate", {photo, 0}, 6, 6},
      {"copyTo", {url("persistent", "/"), photo, "x"}, 6, 9},
  };
  // Gives the copyTo case a real source file, so its answer comes from the photo URL as
  // destination rather than from a missing source.
  writeFile(docs_ + "/x", "x");
  for (const auto& [action, arguments, status, message] : cases) {
    SCOPED_TRACE(action);
    Sent answer = call(action, arguments);
    EXPECT_EQ(answer.status, status);
    EXPECT_EQ(answer.message, message);
  }
  // setMetadata is checked on its own because its expected message is the
  // OVNFileSystem::kMetadataRefusedMessage constant rather than a literal.
  Sent metadata = call("setMetadata", {photo, {{"com.apple.MobileBackup", 1}}});
  EXPECT_EQ(metadata.status, 9);
  EXPECT_EQ(metadata.message, json(OVNFileSystem::kMetadataRefusedMessage));
}

TEST_F(FilePluginTest, PhotoLibraryReadsAndCopiesOut) {
  // The fixture's SetUp clears the library, so this is its first photo; the modification time is
  // given in seconds.
  std::string photo =
      platform::PhotoLibraryDriver::addPhoto(bytesOf("0123456789abcdef"), "IMG_1.JPG", 1.5e9);
  EXPECT_EQ(photo, "assets-library://asset/asset.JPG?id=1000000001&ext=JPG");
  EXPECT_EQ(call("readAsText", {photo, "UTF-8", 0, -1}).message, json("0123456789abcdef"));
  // A start of 10 with an end of -1 reads to the end, giving the last 6 of the 16 bytes; 2 to 4 on
  // the next line gives "23", so the end is exclusive.
  EXPECT_EQ(call("readAsText", {photo, "UTF-8", 10, -1}).message, json("abcdef"));
  EXPECT_EQ(call("readAsText", {photo, "UTF-8", 2, 4}).message, json("23"));
  EXPECT_EQ(call("readAsDataURL", {photo, 0, 2}).message, json("data:image/jpeg;base64,MDE="));
  // Its file-system URL form reads the same item.
  std::string local = "ovnfile://localhost/assets-library/asset/asset.JPG?id=1000000001&ext=JPG";
  EXPECT_EQ(call("readAsText", {local, "UTF-8", 0, 3}).message, json("012"));
  Sent metadata = call("getFileMetadata", {photo});
  // lastModifiedDate is in milliseconds: the 1.5e9 seconds given to addPhoto come back as 1.5e12,
  // and name is the one given to addPhoto, not taken from the URL.
  EXPECT_EQ(*metadata.message, (json{{"size", 16},
                                     {"fullPath", "/asset/asset.JPG?id=1000000001&ext=JPG"},
                                     {"name", "IMG_1.JPG"},
                                     {"type", "image/jpeg"},
                                     {"lastModifiedDate", 1.5e12}}));
  // Same URL shape with an id the library never handed out; both reads and metadata answer 1.
  std::string missing = "assets-library://asset/asset.JPG?id=42&ext=JPG";
  EXPECT_EQ(call("readAsArrayBuffer", {missing, 0, -1}).message, json(1));
  EXPECT_EQ(call("getFileMetadata", {missing}).message, json(1));

  Sent copied = call("copyTo", {photo, url("persistent", "/"), "p.jpg"});
  EXPECT_EQ((*copied.message)["fullPath"], "/p.jpg");
  EXPECT_EQ(readFile(docs_ + "/p.jpg"), "0123456789abcdef");
  // An existing target follows the copy and move rules instead of being replaced silently.
  Sent again = call("copyTo", {photo, url("persistent", "/"), "p.jpg"});
  // A second copy onto the same name is refused with status 6 and 12, leaving the first copy in
  // place.
  EXPECT_EQ(again.status, 6);
  EXPECT_EQ(again.message, json(12));
  std::filesystem::create_directories(docs_ + "/folder");
  // Moving onto an existing directory's name is refused, while moving onto the existing file p.jpg
  // below succeeds and replaces its "old" content.
  EXPECT_EQ(call("moveTo", {photo, url("persistent", "/"), "folder"}).message, json(9));
  writeFile(docs_ + "/p.jpg", "old");
  Sent moved = call("moveTo", {photo, url("persistent", "/"), "p.jpg"});
  EXPECT_EQ(moved.status, 1);
  EXPECT_EQ(readFile(docs_ + "/p.jpg"), "0123456789abcdef");
  // Moving copied the photo out but left it in the library.
  EXPECT_EQ(platform::PhotoLibraryDriver::list().size(), 1u);
}

TEST_F(FilePluginTest, PhotoLibraryAccessRefused) {
  std::string photo = platform::PhotoLibraryDriver::addPhoto(bytesOf("x"), "a.png");
  // Set after the photo is added, so the refusals come from the authorization check, not from a
  // missing item.
  platform::PhotoLibraryDriver::setAuthorizationStatus(
      platform::PhotoLibraryAuthorizationStatus::Denied);
  platform::LogCapture log(true);
  EXPECT_EQ(call("readAsText", {photo, "UTF-8", 0, -1}).message, json(2));
  EXPECT_TRUE(log.contains("Error: User denied access to the photo library"));
  Sent metadata = call("getFileMetadata", {photo});
  // getFileMetadata answers the refusal as text, where readAsText answered a number.
  EXPECT_EQ(metadata.status, 6);
  EXPECT_EQ(metadata.message, json("User denied access to the photo library"));
}

TEST(AssetLibraryFilesystem, CompletesOnceOnTheLibrarysQueue) {
  // A plain test without the fixture, so it clears the library itself at the start and the end.
  platform::PhotoLibraryDriver::clear();
  std::string photo = platform::PhotoLibraryDriver::addPhoto({1, 2, 3}, "a.png");
  auto filesystem = OVNAssetLibraryFilesystem::create("assets-library");
  std::atomic<int> calls{0};
  std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> sameThread{false};
  filesystem->readFileAtURL(OVNFilesystemURL::fileSystemURLWithString(photo), 0, -1,
                            [&](auto data, auto mime, int code) {
                              // Recorded inside the completion and checked only after the waits.
                              sameThread = std::this_thread::get_id() == caller;
                              EXPECT_EQ(code, 0);
                              EXPECT_EQ(data->size(), 3u);
                              EXPECT_EQ(mime, "image/png");
                              ++calls;
                            });
  // Polls at most 1000 times 10 ms, about 10 s, for the first completion.
  for (int i = 0; i < 1000 && calls == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // A second, late completion would come through the library's serial queue: once a later
  // read has completed there, and the main loop has run, nothing more can come.
  std::atomic<bool> later{false};
  filesystem->readFileAtURL(OVNFilesystemURL::fileSystemURLWithString(photo), 0, -1,
                            [&](auto, auto, int) { later = true; });
  for (int i = 0; i < 1000 && !later; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(later.load());
  // Drains the main queue so any completion posted there has run before the count is checked.
  platform::MainQueue::runUntilIdle();
  EXPECT_EQ(calls.load(), 1);
  // The completion ran on a thread other than the caller's.
  EXPECT_FALSE(sameThread.load());
  // A photo URL maps to no local file path.
  EXPECT_EQ(filesystem->filesystemPathForURL(OVNFilesystemURL::fileSystemURLWithString(photo)),
            std::nullopt);
  platform::PhotoLibraryDriver::clear();
}

}  // namespace
