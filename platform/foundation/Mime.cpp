/*
 * Maps file extensions to MIME types by binary search over a fixed table sorted by extension.
 * mimeTypeForExtensionIfKnown strips one leading dot, lowercases the rest and looks it up.
 * mimeTypeForExtension falls back to "application/octet-stream". mimeTypeForPath takes the text
 * after the last dot of the last path component and hands it to mimeTypeForExtension.
 */
#include "platform/foundation/Mime.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/foundation/Text.h"

namespace platform {

namespace {

// Keys must stay lowercase, because lookups lowercase their key first. They must also stay in
// ascending byte order, and the array size must match the entry count.
constexpr std::array<std::pair<std::string_view, std::string_view>, 53> kTypes = {{
    {"aac", "audio/aac"},
    {"ac3", "audio/ac3"},
    {"aif", "audio/aiff"},
    {"aiff", "audio/aiff"},
    {"au", "audio/basic"},
    {"avi", "video/x-msvideo"},
    {"bmp", "image/bmp"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"flac", "audio/flac"},
    {"gif", "image/gif"},
    {"gz", "application/gzip"},
    {"heic", "image/heic"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/vnd.microsoft.icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"m3u8", "application/vnd.apple.mpegurl"},
    {"m4a", "audio/mp4"},
    {"m4v", "video/x-m4v"},
    {"map", "application/json"},
    {"md", "text/markdown"},
    {"mjs", "text/javascript"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"mpeg", "video/mpeg"},
    {"mpg", "video/mpeg"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"ogv", "video/ogg"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"ts", "video/mp2t"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain"},
    {"wasm", "application/wasm"},
    {"wav", "audio/wav"},
    {"webm", "video/webm"},
    {"webmanifest", "application/manifest+json"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"xhtml", "application/xhtml+xml"},
    {"xml", "application/xml"},
    {"zip", "application/zip"},
}};

// An entry added out of order fails the build rather than silently making lookups miss.
static_assert(std::is_sorted(kTypes.begin(), kTypes.end()), "kept sorted for binary search");

}  // namespace

std::optional<std::string> mimeTypeForExtensionIfKnown(std::string_view extension) {
  // Only one dot is dropped, so "..js" becomes ".js" and finds nothing.
  if (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
  const std::string lower = asciiLowercase(extension);
  // lower_bound gives the first entry not less than the key, so "jp" lands on "jpeg". The exact
  // comparison below is what rejects such a near miss.
  const auto it =
      std::lower_bound(kTypes.begin(), kTypes.end(), std::string_view(lower),
                       [](const auto& entry, std::string_view key) { return entry.first < key; });
  if (it == kTypes.end() || it->first != lower) return std::nullopt;
  return std::string(it->second);
}

std::string mimeTypeForExtension(std::string_view extension) {
  return mimeTypeForExtensionIfKnown(extension).value_or("application/octet-stream");
}

std::string mimeTypeForPath(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  // A dot at position 0 is a hidden name such as ".profile", which has no extension. A trailing
  // dot, as in "a.", passes an empty extension that the table lacks.
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  return mimeTypeForExtension(name.substr(dot + 1));
}

}  // namespace platform
