#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Small file helpers shared across the system. None of them throws.
class FileUtil {
 public:
  // Confines `path` to the folder `root` (which must exist). A relative path is taken
  // relative to the root; an absolute path is taken as it is and must lie inside the root.
  // The path is normalised, symbolic links are resolved on its longest existing prefix
  // (realpath), and the missing tail is appended. Answers the resolved path, or nothing when
  // it leaves the root, when a dangling link sits on the way, or when the text holds a NUL.
  // Nothing is decoded here: callers decode URL text once before.
  static std::optional<std::string> confine(const std::string& root, std::string_view path);

  // Writes `data` to `path` atomically: a temporary file in the same folder, written in
  // full and fsynced, is given `mode` and renamed over the target. On failure no temporary
  // file is left and `error` (when given) receives the reason.
  static bool writeAtomically(const std::string& path, std::string_view data, mode_t mode = 0600,
                              std::string* error = nullptr);

  // The whole content of a file, or nothing (with the reason in `error` when given).
  static std::optional<std::string> readFile(const std::string& path, std::string* error = nullptr);

  // Removes everything inside the folder `path` without following symbolic links: links are
  // unlinked, only real folders are entered. The folder itself stays. Refuses a `path` that
  // is itself a symbolic link. Answers whether everything was removed.
  static bool removeContentsOfDirectory(const std::string& path);

  // Modification time in seconds since 1970 (with fractions), or nothing.
  static std::optional<double> modificationTime(const std::string& path);
  static bool setModificationTime(const std::string& path, double secondsSince1970);
};

}  // namespace platform
