#pragma once

// MIME types of file extensions, from a fixed table (compared case-insensitively). Our own
// because GLib's guess reads the machine's shared MIME database, which differs between
// machines; the table answers the same everywhere.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The type for an extension ("js", "PNG"; a leading "." is allowed), or std::nullopt when
// the table has none.
std::optional<std::string> mimeTypeForExtensionIfKnown(std::string_view extension);

// As above, "application/octet-stream" for an unknown extension.
std::string mimeTypeForExtension(std::string_view extension);

// The type for the extension of the last component of a path ("/www/app.JS").
std::string mimeTypeForPath(std::string_view path);

}  // namespace platform
