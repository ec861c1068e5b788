#pragma once

// Where the map overlays' images come from, shared by marker icons, ground overlay images and
// tiles: the bundle's web folder, data URLs, local files and the one image download.
//
// Every image from outside goes through Image::fromData's capped decoder (formats by their
// magic bytes, pixel sizes checked before any pixel is allocated), every file read through
// Image::fromFile (regular files only, capped at Image::kMaxFileBytes, however the path was
// reached), and every download through the same byte cap and a limit on its whole time.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/Image.h"

namespace overlayimages {

// The most bytes an overlay image may have, downloaded or read from a file.
inline constexpr std::uint64_t kMaxImageBytes = platform::Image::kMaxFileBytes;
// How long a download may take to connect, or stay silent once connected.
inline constexpr double kDownloadTimeout = 5.0;
// How long a whole download may take, however steadily a server trickles its bytes: past it
// the download fails (seconds of the platform clock).
inline constexpr double kDownloadTotalLimit = 30.0;

// The folder of the web content in the application bundle (the resource "www/orvane" of type
// "js" less "/orvane.js"); empty without one.
std::string webFolder();

// The file that `rest` (the part of a URL after a local origin or "…assets/") names inside
// the web folder, or inside its "assets" folder: query and fragment dropped, decoded once,
// links resolved, and nothing when it leaves the folder or there is no web folder.
std::optional<std::string> webFolderFile(std::string_view rest, bool assets);

// Where an address under the local content origins ("vorna://localhost",
// "http://localhost:8080") or containing "assets/" lies: `mapped` tells whether it is such an
// address, and the answer is its file in the web folder (after the last "assets/", in the
// web folder's "assets" folder), or nothing when it leaves that folder.
std::optional<std::string> localWebFile(const std::string& url, bool& mapped);

bool isRegularFile(const std::string& path);

// `address` ("img/pin.png", "./pin.png", "../pin.png") resolved against the page's URL by the
// rules of relative references, a space taken as "%20" (no URL character: the page means the
// file with one); nothing when the page has no URL or the address does not parse. Marker
// icons, ground overlay images and KML documents named relative to the page all resolve here.
std::optional<std::string> pageRelativeURL(const std::string& page, const std::string& address);

// The image of a base64 data URL (the text between its first and second ","), at scale 1;
// nothing unless the text holds "data:image/" and ";base64," and the data decode.
std::shared_ptr<platform::Image> inlineImage(const std::string& url);

// The image of a regular file of at most kMaxImageBytes, at `scale`; nothing otherwise.
std::shared_ptr<platform::Image> imageFile(const std::string& path, double scale);

// Where a download may find an image before asking the network, and where it keeps what a
// load brought.
struct DownloadCache {
  // An image kept for the URL text; nothing when there is none.
  std::function<std::shared_ptr<platform::Image>(const std::string& url)> find;
  // What a load that ended without error brought: the body, and its image or nothing.
  std::function<void(const std::string& url, const std::string& data,
                     const std::shared_ptr<platform::Image>& image)>
      keep;
};

// The image, or nothing; `failed` tells a load that did not complete (an error, the time-out,
// the byte cap, a cancel) from a body that is no image.
using DownloadDone = std::function<void(std::shared_ptr<platform::Image> image, bool failed)>;

// Stops a download: the load is cancelled and its `done` hears a failure at once (on the
// calling thread), unless it was answered already. Any thread, any number of times.
using CancelDownload = std::function<void()>;

// Loads the image of an http(s) URL at scale 1: the shared URL cache's stored response first,
// then `cache`, then the network on a session of its own (kDownloadTimeout, kMaxImageBytes,
// kDownloadTotalLimit; certificates checked and redirects followed to http(s) only, as every
// load). A response that decodes is stored in the URL cache. `done` runs exactly once: on the
// calling thread for a cache hit or a cancel, on the main thread when the total limit ends
// the load, else on the load's thread (also when the load is dropped unanswered).
CancelDownload downloadImage(const std::string& url, const DownloadCache& cache,
                             DownloadDone done);

// A URL text fit for a log line: its user info, query and fragment left out.
std::string loggableURL(std::string_view url);

}  // namespace overlayimages
