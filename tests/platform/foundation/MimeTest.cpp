/*
 * Checks the extension-to-MIME-type lookups: known extensions in any letter case, the octet-stream
 * fallback and the empty optional for unknown or empty extensions, and taking the extension from a
 * path.
 */
#include "platform/foundation/Mime.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(MimeTest, KnownExtensionsIgnoringCase) {
  // The mixed-case entries and the dotted .css show that letter case and one leading dot are
  // ignored.
  const std::pair<const char*, const char*> cases[] = {
      {"html", "text/html"},      {"HTM", "text/html"},   {"js", "text/javascript"},
      {"mjs", "text/javascript"}, {"css", "text/css"},    {"json", "application/json"},
      {"png", "image/png"},       {"JPG", "image/jpeg"},  {"jpeg", "image/jpeg"},
      {"svg", "image/svg+xml"},   {"webp", "image/webp"}, {"mp4", "video/mp4"},
      {"MOV", "video/quicktime"}, {"m4v", "video/x-m4v"}, {"mp3", "audio/mpeg"},
      {"m4a", "audio/mp4"},       {"wav", "audio/wav"},   {"wasm", "application/wasm"},
      {"woff2", "font/woff2"},    {"txt", "text/plain"},  {"pdf", "application/pdf"},
      {".css", "text/css"},
  };
  for (const auto& [extension, type] : cases) {
    EXPECT_EQ(mimeTypeForExtension(extension), type) << extension;
  }
}

TEST(MimeTest, UnknownExtensions) {
  EXPECT_EQ(mimeTypeForExtension("xyz"), "application/octet-stream");
  EXPECT_EQ(mimeTypeForExtensionIfKnown("xyz"), std::nullopt);
  EXPECT_EQ(mimeTypeForExtensionIfKnown(""), std::nullopt);
}

TEST(MimeTest, FromPaths) {
  EXPECT_EQ(mimeTypeForPath("/www/app.JS"), "text/javascript");
  // Only the last extension counts. A dot in a folder name, or at the start of a file name, gives
  // no extension.
  EXPECT_EQ(mimeTypeForPath("/www/archive.tar.gz"), "application/gzip");
  EXPECT_EQ(mimeTypeForPath("/www.d/README"), "application/octet-stream");
  EXPECT_EQ(mimeTypeForPath("/home/.css"), "application/octet-stream");
}

}  // namespace
}  // namespace platform
