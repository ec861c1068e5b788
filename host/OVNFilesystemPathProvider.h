#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// What the map helpers ask of the file plugin to turn an "ovnfile" URL into a local path.
// The file plugin's class "OVNFile" (made by name through platform::ClassRegistry, plain
// factory) answers this interface; the map side never links the file plugin.
//
// The URL is the record that the class operation "fileSystemURLWithString:" of
// "OVNFilesystemURL" answers: {"url", "fileSystemName", "fullPath"}, null for nothing.
class OVNFilesystemPathProvider {
 public:
  virtual ~OVNFilesystemPathProvider() = default;
  // The local path of the URL in the first registered file system that answers it, or
  // nothing when no file system matches.
  virtual std::optional<std::string> filesystemPathForURL(const nlohmann::json& fileSystemURL) = 0;
};
