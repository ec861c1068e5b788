// Any URL text gives, for every directory-rooted file system, either no device path or one
// beneath that file system's root (what it names resolves inside too).

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/foundation/Sandbox.h"
#include "plugins/file/OVNFile.h"
#include "plugins/file/OVNLocalFilesystem.h"

namespace {

// Makes one temporary home whose documents folder holds a nested file, a link out to /etc, a link
// back inside, and a relative link climbing above the documents folder, so that resolving paths
// can land both inside and outside a root.
std::shared_ptr<OVNFile> makePlugin() {
  char folder[] = "/tmp/orvane-file-fuzz-XXXXXX";
  if (!::mkdtemp(folder)) std::abort();
  platform::Sandbox::setHome(folder);
  namespace fs = std::filesystem;
  std::string docs = platform::Sandbox::documentsDirectory();
  fs::create_directories(docs + "/a/b");
  std::ofstream(docs + "/a/b/f.txt") << "f";
  fs::create_directory_symlink("/etc", docs + "/out");
  fs::create_directory_symlink(docs + "/a", docs + "/in");
  fs::create_symlink("../../Library", docs + "/a/up");
  auto plugin = std::make_shared<OVNFile>();
  plugin->pluginInitialize();
  return plugin;
}

// The root gets a trailing slash before the prefix test, so for root "/tmp/r" the path "/tmp/r2/x"
// is not beneath it, while "/tmp/r/x" is; the root "/" already ends in one.
bool beneath(const std::string& root, const std::string& path) {
  if (path == root) return true;
  std::string prefix = root == "/" ? root : root + "/";
  return path.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Static, so the folder and plugin are made once for the whole run.
  static std::shared_ptr<OVNFile> plugin = makePlugin();
  std::string text(reinterpret_cast<const char*>(data), size);
  // The raw text, and the same text after a persistent URL prefix, so the bytes also reach the
  // path part.
  for (const std::string& candidate : {text, "ovnfile://localhost/persistent/" + text}) {
    OVNFilesystemURL url = OVNFilesystemURL::fileSystemURLWithString(candidate);
    for (const auto& fs : plugin->fileSystems()) {
      auto local = std::dynamic_pointer_cast<OVNLocalFilesystem>(fs);
      if (!local) continue;
      auto path = local->filesystemPathForURL(url);
      if (!path) continue;
      if (!beneath(local->fsRoot(), *path)) {
        std::fprintf(stderr, "%s escapes %s: %s\n", candidate.c_str(), local->fsRoot().c_str(),
                     path->c_str());
        std::abort();
      }
      // canonical fails for paths that do not exist; only those that do, links followed, are
      // checked.
      std::error_code code;
      auto resolved = std::filesystem::canonical(*path, code);
      if (!code && !beneath(local->fsRoot(), resolved.string())) {
        std::fprintf(stderr, "%s resolves out of %s: %s\n", candidate.c_str(),
                     local->fsRoot().c_str(), resolved.c_str());
        std::abort();
      }
    }
  }
  return 0;
}
