#pragma once

// The device's photo library as the system sees it: items looked up by their photo-library
// URL ("assets-library://asset/asset.JPG?id=1000000001&ext=JPG"), each with a date and a
// default representation (size, byte ranges, type identifier, file name).
//
// Items live in memory; PhotoLibraryDriver adds them (tests, the control socket). Look-ups
// are answered on the library's own serial queue, never inside the caller's call.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Image.h"

namespace platform {

enum class PhotoLibraryAuthorizationStatus : int {
  NotDetermined = 0,
  Restricted = 1,
  Denied = 2,
  Authorized = 3,
};

struct PhotoLibraryError {
  std::string domain;
  long code = 0;
  std::string localizedDescription;
};

// The bytes of an item as stored.
class PhotoRepresentation {
 public:
  PhotoRepresentation(std::string uti, std::string filename, std::vector<uint8_t> bytes)
      : uti_(std::move(uti)), filename_(std::move(filename)), bytes_(std::move(bytes)) {}

  int64_t size() const { return static_cast<int64_t>(bytes_.size()); }
  // Uniform type identifier ("public.jpeg").
  const std::string& UTI() const { return uti_; }
  const std::string& filename() const { return filename_; }
  // Copies up to `length` bytes from `offset` into `buffer`; answers how many were copied
  // (0 past the end).
  size_t getBytes(uint8_t* buffer, int64_t offset, size_t length) const;

 private:
  std::string uti_;
  std::string filename_;
  std::vector<uint8_t> bytes_;
};

class PhotoAsset {
 public:
  PhotoAsset(std::string url, int64_t id, std::optional<double> date,
             std::shared_ptr<const PhotoRepresentation> representation)
      : url_(std::move(url)), id_(id), date_(date), representation_(std::move(representation)) {}

  const std::string& url() const { return url_; }
  int64_t id() const { return id_; }
  // Seconds since 1970; nothing when the item has no date.
  std::optional<double> date() const { return date_; }
  const std::shared_ptr<const PhotoRepresentation>& defaultRepresentation() const {
    return representation_;
  }

 private:
  std::string url_;
  int64_t id_;
  std::optional<double> date_;
  std::shared_ptr<const PhotoRepresentation> representation_;
};

class PhotoLibrary {
 public:
  using ResultBlock = std::function<void(std::shared_ptr<const PhotoAsset>)>;
  using FailureBlock = std::function<void(const PhotoLibraryError&)>;

  static std::shared_ptr<PhotoLibrary> create() { return std::make_shared<PhotoLibrary>(); }

  static PhotoLibraryAuthorizationStatus authorizationStatus();

  // Looks the item up. Exactly one of the blocks runs, once, on the library's queue: the
  // result with the item or nullptr when nothing is at that URL, or the failure when access
  // is not authorised.
  void assetForURL(const std::string& url, ResultBlock resultBlock, FailureBlock failureBlock);

  // Saves the bitmap with its orientation (as a JPEG) to the saved-photos album. The
  // completion runs once, on a later turn of the main loop, with the new item's URL
  // ("assets-library://asset/asset.JPG?id=...&ext=JPG") or with the error. May be called
  // from any thread; the work runs on the library's queue.
  using WriteCompletion = std::function<void(std::optional<std::string> assetURL,
                                             std::optional<PhotoLibraryError> error)>;
  void writeImageToSavedPhotosAlbum(std::shared_ptr<const Image> image,
                                    Image::Orientation orientation, WriteCompletion completion);
};

// The preferred MIME type of a uniform type identifier; nothing when there is none.
std::optional<std::string> preferredMIMETypeForUTI(const std::string& uti);
// The type identifier of a file name extension (compared without case); "dyn.<ext>" when it
// has none of its own.
std::string utiForExtension(const std::string& extension);

}  // namespace platform
