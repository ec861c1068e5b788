/*
 * Tests the photo library through its test driver. The driver adds items, lists them, sets the
 * authorisation status and clears everything, and PhotoLibrary looks items up by URL and answers
 * through one of two callbacks. lookUp turns that callback lookup into a blocking call, so each
 * test reads a plain result. The fixture clears the driver before and after each test, so items
 * and status never carry from one test to the next.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/Sandbox.h"
#include "platform/media/PhotoLibrary.h"
#include "platform/media/PhotoLibraryDriver.h"

namespace {

using platform::PhotoLibraryDriver;

// What one lookup answered: the asset (null when nothing matched), the error when it failed, and
// how many callbacks ran, so a test can check that exactly one answer came.
struct Lookup {
  std::shared_ptr<const platform::PhotoAsset> asset;
  std::optional<platform::PhotoLibraryError> failure;
  int answers = 0;
};

// The mutex, condition variable and result live on this frame and both callbacks capture them by
// reference. Each callback writes under the lock, so the waiting thread reads a finished result.
Lookup lookUp(const std::string& url) {
  std::mutex mutex;
  std::condition_variable done;
  Lookup out;
  platform::PhotoLibrary::create()->assetForURL(
      url,
      [&](std::shared_ptr<const platform::PhotoAsset> asset) {
        std::lock_guard lock(mutex);
        out.asset = asset;
        ++out.answers;
        done.notify_all();
      },
      [&](const platform::PhotoLibraryError& error) {
        std::lock_guard lock(mutex);
        out.failure = error;
        ++out.answers;
        done.notify_all();
      });
  std::unique_lock lock(mutex);
  // The predicate covers an answer given before the wait starts and spurious wakeups. After 10
  // seconds with no answer, the result comes back with answers still 0.
  done.wait_for(lock, std::chrono::seconds(10), [&] { return out.answers > 0; });
  return out;
}

class PhotoLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override { PhotoLibraryDriver::clear(); }
  void TearDown() override { PhotoLibraryDriver::clear(); }
};

TEST_F(PhotoLibraryTest, ItemsAddedByTheDriverAreFoundByURL) {
  // With no id given, ids count up from 1000000001. The URL's extension is the filename's
  // extension in upper case, and an explicit id such as 77 is used as given.
  std::string first = PhotoLibraryDriver::addPhoto({1, 2, 3, 4}, "IMG_1.jpg", 1000.5);
  std::string second = PhotoLibraryDriver::addPhoto({5}, "shot.png");
  std::string chosen = PhotoLibraryDriver::addPhoto({6, 7}, "x.HEIC", std::nullopt, 77);
  EXPECT_EQ(first, "assets-library://asset/asset.JPG?id=1000000001&ext=JPG");
  EXPECT_EQ(second, "assets-library://asset/asset.PNG?id=1000000002&ext=PNG");
  EXPECT_EQ(chosen, "assets-library://asset/asset.HEIC?id=77&ext=HEIC");

  Lookup found = lookUp(first);
  ASSERT_TRUE(found.asset);
  EXPECT_EQ(found.asset->date(), 1000.5);
  const auto& representation = *found.asset->defaultRepresentation();
  EXPECT_EQ(representation.size(), 4);
  EXPECT_EQ(representation.filename(), "IMG_1.jpg");
  EXPECT_EQ(representation.UTI(), "public.jpeg");
  EXPECT_EQ(platform::preferredMIMETypeForUTI(representation.UTI()), "image/jpeg");
  uint8_t buffer[8];
  // Reading 8 bytes from offset 2 of the 4 stored bytes copies only the 2 that are left, {3, 4}.
  // An offset past the end, such as 9, copies nothing.
  EXPECT_EQ(representation.getBytes(buffer, 2, 8), 2u);
  EXPECT_EQ(buffer[0], 3);
  EXPECT_EQ(representation.getBytes(buffer, 9, 8), 0u);
  // No date was given for this item, so its date is empty.
  EXPECT_FALSE(lookUp(second).asset->date());

  // An unknown id is not a failure: the success callback runs once with a null asset.
  Lookup none = lookUp("assets-library://asset/asset.JPG?id=5&ext=JPG");
  EXPECT_EQ(none.answers, 1);
  EXPECT_FALSE(none.asset);
  EXPECT_FALSE(none.failure);

  auto list = PhotoLibraryDriver::list();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["name"], "IMG_1.jpg");
  EXPECT_EQ(list[0]["size"], 4);
  // An extension with no known type gets a "dyn." UTI, which maps to no MIME type.
  EXPECT_EQ(platform::utiForExtension("zzz"), "dyn.zzz");
  EXPECT_EQ(platform::preferredMIMETypeForUTI("dyn.zzz"), std::nullopt);
}

TEST_F(PhotoLibraryTest, AccessOtherThanAuthorisedFailsLookUps) {
  std::string url = PhotoLibraryDriver::addPhoto({1}, "a.jpg");
  for (auto status : {platform::PhotoLibraryAuthorizationStatus::NotDetermined,
                      platform::PhotoLibraryAuthorizationStatus::Restricted,
                      platform::PhotoLibraryAuthorizationStatus::Denied}) {
    // Each status other than Authorized makes the lookup answer once, through the failure
    // callback.
    PhotoLibraryDriver::setAuthorizationStatus(status);
    EXPECT_EQ(platform::PhotoLibrary::authorizationStatus(), status);
    Lookup refused = lookUp(url);
    EXPECT_EQ(refused.answers, 1);
    EXPECT_TRUE(refused.failure);
  }
  // Clearing the driver also puts the status back to Authorized.
  PhotoLibraryDriver::clear();
  EXPECT_EQ(platform::PhotoLibrary::authorizationStatus(),
            platform::PhotoLibraryAuthorizationStatus::Authorized);
  EXPECT_TRUE(PhotoLibraryDriver::list().empty());
}

TEST_F(PhotoLibraryTest, AddingFromAFile) {
  platform::ScopedTestHome home;
  std::string path = home.path() + "/pic.png";
  // Writes the 9 bytes of "png-bytes", the size the lookup reports below.
  std::ofstream(path, std::ios::binary) << "png-bytes";
  auto url = PhotoLibraryDriver::addPhotoFromFile(path, 5.0);
  ASSERT_TRUE(url);
  EXPECT_EQ(lookUp(*url).asset->defaultRepresentation()->size(), 9);
  // A file that does not exist gives no URL.
  EXPECT_FALSE(PhotoLibraryDriver::addPhotoFromFile(home.path() + "/none.png"));
}

}  // namespace
