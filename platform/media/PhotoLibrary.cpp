/*
 * Keeps the photo library in memory: one mutex-guarded store of assets, an access status and a
 * write-failure switch, shared by PhotoLibrary's asynchronous calls and the synchronous driver
 * functions. Look-ups and saves run on an operation queue allowed one operation at a time; each
 * holds the mutex only while reading the store and calls its blocks after releasing it. A save
 * encodes the image as JPEG and adds it through the driver's addPhoto, which builds the item's URL
 * from its extension and id and replaces any item with the same id. A table maps file extensions
 * to type identifiers and MIME types.
 */
#include "platform/media/PhotoLibrary.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <string>

#include "platform/foundation/FileUtil.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/Text.h"
#include "platform/media/ImageIO.h"
#include "platform/media/PhotoLibraryDriver.h"

namespace platform {
namespace {

// Defaults match what clear() restores: access authorised, writes succeeding.
struct Store {
  std::mutex mutex;
  std::vector<std::shared_ptr<const PhotoAsset>> assets;  // in the order added
  PhotoLibraryAuthorizationStatus status = PhotoLibraryAuthorizationStatus::Authorized;
  bool writesFail = false;
};

// Allocated once and never deleted, so no destructor runs at process exit.
Store& store() {
  static Store* s = new Store;
  return *s;
}

// The library's own serial queue; it lives as long as the process.
OperationQueue& libraryQueue() {
  // With one concurrent operation, look-ups and saves never overlap.
  static OperationQueue* queue = [] {
    auto* made = new OperationQueue;
    made->setMaxConcurrentOperationCount(1);
    return made;
  }();
  return *queue;
}

struct TypeEntry {
  const char* extension;
  const char* uti;
  const char* mime;
};

// Extensions in lower case; "jpg" and "jpeg" share one identifier, and the first entry for an
// identifier gives its MIME type.
constexpr TypeEntry kTypes[] = {
    {"jpg", "public.jpeg", "image/jpeg"},
    {"jpeg", "public.jpeg", "image/jpeg"},
    {"png", "public.png", "image/png"},
    {"gif", "com.compuserve.gif", "image/gif"},
    {"heic", "public.heic", "image/heic"},
    {"tif", "public.tiff", "image/tiff"},
    {"tiff", "public.tiff", "image/tiff"},
    {"bmp", "com.microsoft.bmp", "image/bmp"},
    {"webp", "org.webmproject.webp", "image/webp"},
    {"svg", "public.svg-image", "image/svg+xml"},
    {"mov", "com.apple.quicktime-movie", "video/quicktime"},
    {"mp4", "public.mpeg-4", "video/mp4"},
    {"m4v", "com.apple.m4v-video", "video/x-m4v"},
};

// ASCII only; bytes outside a–z stay as they are.
std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Takes the extension of the base name only: "a.tar.gz" gives "gz", while "dir.d/file" and
// ".hidden" give "".
std::string extensionOf(const std::string& filename) {
  auto slash = filename.find_last_of('/');
  std::string name = slash == std::string::npos ? filename : filename.substr(slash + 1);
  auto dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot + 1);
}

}  // namespace

// A negative offset or one at or past the end copies nothing; otherwise the count is capped by
// what remains. With 10 bytes, offset 8 and length 5, 2 bytes are copied, so the buffer must hold
// at least that count.
size_t PhotoRepresentation::getBytes(uint8_t* buffer, int64_t offset, size_t length) const {
  if (offset < 0 || static_cast<uint64_t>(offset) >= bytes_.size()) return 0;
  size_t count = std::min(length, bytes_.size() - static_cast<size_t>(offset));
  std::memcpy(buffer, bytes_.data() + offset, count);
  return count;
}

PhotoLibraryAuthorizationStatus PhotoLibrary::authorizationStatus() {
  std::lock_guard lock(store().mutex);
  return store().status;
}

// The search runs later on the queue, so driver changes made between the call and the run are
// seen; the loop keeps the last match.
void PhotoLibrary::assetForURL(const std::string& url, ResultBlock resultBlock,
                               FailureBlock failureBlock) {
  libraryQueue().addOperation(
      [url, resultBlock = std::move(resultBlock), failureBlock = std::move(failureBlock)] {
        std::shared_ptr<const PhotoAsset> found;
        PhotoLibraryAuthorizationStatus status;
        {
          std::lock_guard lock(store().mutex);
          status = store().status;
          for (const auto& asset : store().assets) {
            if (asset->url() == url) found = asset;
          }
        }
        // Every status but Authorized fails, NotDetermined included. An item that is not found is
        // no failure: the result block gets nullptr.
        if (status != PhotoLibraryAuthorizationStatus::Authorized) {
          if (failureBlock) {
            failureBlock(
                {"ALAssetsLibraryErrorDomain", -3311, "User denied access to the photo library"});
          }
          return;
        }
        // A result block that throws has not answered its caller: it hears the failure.
        try {
          if (resultBlock) resultBlock(found);
        } catch (const std::exception& e) {
          log(std::string("Photo library result failed: ") + e.what());
          if (failureBlock)
            failureBlock({"ALAssetsLibraryErrorDomain", -1, "The asset could not be read."});
        }
      });
}

// Whether the save fails is decided under the lock up front; a null image, a failed encode or an
// exception end the same way, with no URL.
void PhotoLibrary::writeImageToSavedPhotosAlbum(std::shared_ptr<const Image> image,
                                                Image::Orientation orientation,
                                                WriteCompletion completion) {
  libraryQueue().addOperation([image = std::move(image), orientation,
                               completion = std::move(completion)] {
    std::optional<std::string> url;
    std::optional<PhotoLibraryError> error;
    bool fail;
    {
      std::lock_guard lock(store().mutex);
      fail = store().writesFail || store().status != PhotoLibraryAuthorizationStatus::Authorized;
    }
    std::optional<std::vector<uint8_t>> jpeg;
    // Encoding may run out of memory; the save then fails like any other.
    try {
      // The orientation is applied to the bitmap before encoding at quality 0.9; "IMG.JPG" gives
      // the extension JPG and the type "public.jpeg".
      if (!fail && image)
        jpeg = ImageIO::jpegRepresentation(*image->withOrientation(orientation), 0.9);
      if (jpeg) url = PhotoLibraryDriver::addPhoto(std::move(*jpeg), "IMG.JPG");
    } catch (const std::exception& e) {
      log(std::string("Saving a photo failed: ") + e.what());
    }
    // One error covers every path that left no URL: access refused, writes set to fail, no image,
    // or encoding failed.
    if (!url) {
      error = PhotoLibraryError{"ALAssetsLibraryErrorDomain", -3301,
                                "The photo could not be saved to the library."};
    }
    if (completion) {
      // The completion gets copies of the URL and the error, and runs on the main queue, not on
      // the library queue.
      MainQueue::post([completion, url, error] { completion(url, error); });
    }
  });
}

// Linear scan; the first entry with that identifier wins, so "public.jpeg" gives "image/jpeg".
std::optional<std::string> preferredMIMETypeForUTI(const std::string& uti) {
  for (const TypeEntry& entry : kTypes) {
    if (uti == entry.uti) return std::string(entry.mime);
  }
  return std::nullopt;
}

// "JPG" gives "public.jpeg", "raw" gives "dyn.raw" and an empty extension gives "dyn.".
std::string utiForExtension(const std::string& extension) {
  std::string lower = asciiLowercase(extension);
  for (const TypeEntry& entry : kTypes) {
    if (lower == entry.extension) return entry.uti;
  }
  return "dyn." + lower;
}

// The extension goes into the URL in upper case: "photo.jpeg" gives "asset.JPEG?id=…&ext=JPEG".
// The representation is built before the lock is taken. Without an id, the new one is one more
// than the largest, but at least 1000000001: ids 1000000001 and 1000000005 lead to 1000000006.
std::string PhotoLibraryDriver::addPhoto(std::vector<uint8_t> bytes, const std::string& filename,
                                         std::optional<double> date, std::optional<int64_t> id) {
  std::string ext = upper(extensionOf(filename));
  auto representation =
      std::make_shared<const PhotoRepresentation>(utiForExtension(ext), filename, std::move(bytes));
  std::lock_guard lock(store().mutex);
  auto& assets = store().assets;
  int64_t number = 1000000001;
  if (id) {
    number = *id;
  } else {
    for (const auto& asset : assets) number = std::max(number, asset->id() + 1);
  }
  std::string url =
      "assets-library://asset/asset." + ext + "?id=" + std::to_string(number) + "&ext=" + ext;
  // A replaced item is removed and the new one appended, so it moves to the end of the list order.
  std::erase_if(assets, [&](const auto& asset) { return asset->id() == number; });
  assets.push_back(std::make_shared<const PhotoAsset>(url, number, date, representation));
  return url;
}

std::optional<std::string> PhotoLibraryDriver::addPhotoFromFile(const std::string& path,
                                                                std::optional<double> date,
                                                                std::optional<int64_t> id) {
  std::optional<std::string> content = FileUtil::readFile(path);
  if (!content) return std::nullopt;
  auto slash = path.find_last_of('/');
  // The base name keeps the extension lookup in addPhoto from seeing directory names.
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return addPhoto(std::vector<uint8_t>(content->begin(), content->end()), name, date, id);
}

void PhotoLibraryDriver::setAuthorizationStatus(PhotoLibraryAuthorizationStatus status) {
  std::lock_guard lock(store().mutex);
  store().status = status;
}

// Sizes come from the default representation; "date" appears only for items that have one.
nlohmann::json PhotoLibraryDriver::list() {
  nlohmann::json out = nlohmann::json::array();
  std::lock_guard lock(store().mutex);
  for (const auto& asset : store().assets) {
    nlohmann::json item = {{"url", asset->url()},
                           {"id", asset->id()},
                           {"name", asset->defaultRepresentation()->filename()},
                           {"size", asset->defaultRepresentation()->size()}};
    if (asset->date()) item["date"] = *asset->date();
    out.push_back(std::move(item));
  }
  return out;
}

// After this, ids start again from 1000000001.
void PhotoLibraryDriver::clear() {
  std::lock_guard lock(store().mutex);
  store().assets.clear();
  store().status = PhotoLibraryAuthorizationStatus::Authorized;
  store().writesFail = false;
}

// The shared pointer keeps the representation alive after the lock is released, even if the item
// is replaced meanwhile; the bytes are copied out whole.
std::optional<std::pair<std::vector<uint8_t>, std::string>> PhotoLibraryDriver::itemAt(
    const std::string& url) {
  std::shared_ptr<const PhotoRepresentation> found;
  {
    std::lock_guard lock(store().mutex);
    for (const auto& asset : store().assets) {
      if (asset->url() == url) found = asset->defaultRepresentation();
    }
  }
  if (!found) return std::nullopt;
  std::vector<uint8_t> bytes(static_cast<size_t>(found->size()));
  found->getBytes(bytes.data(), 0, bytes.size());
  return std::make_pair(std::move(bytes), found->filename());
}

void PhotoLibraryDriver::setWritesFail(bool fail) {
  std::lock_guard lock(store().mutex);
  store().writesFail = fail;
}

bool PhotoLibraryDriver::writesFail() {
  std::lock_guard lock(store().mutex);
  return store().writesFail;
}

}  // namespace platform
