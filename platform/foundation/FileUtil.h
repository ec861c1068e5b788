#pragma once

#include <sys/types.h>

#include <cstddef>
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

  // Writes all of `data` to the open file `fd`, going on after interrupted or partial
  // writes. Answers false (with errno set) on the first failure.
  static bool writeAll(int fd, std::string_view data);

  // The whole content of a file, or nothing (with the reason in `error` when given). A file
  // larger than `maxBytes` (a sparse giant, a device that never ends) is refused with EFBIG
  // instead of being held in memory.
  static constexpr std::size_t kMaxReadBytes = std::size_t(256) << 20;
  static std::optional<std::string> readFile(const std::string& path, std::string* error = nullptr,
                                             std::size_t maxBytes = kMaxReadBytes);

  // Removes everything inside the folder `path` without following symbolic links: links are
  // unlinked, only real folders are entered. The folder itself stays. Refuses a `path` that
  // is itself a symbolic link. Answers whether everything was removed.
  static bool removeContentsOfDirectory(const std::string& path);

  // Modification time in seconds since 1970 (with fractions), or nothing.
  static std::optional<double> modificationTime(const std::string& path);
  static bool setModificationTime(const std::string& path, double secondsSince1970);

  // Opens `relativePath` below the folder `root` with open(2)'s flags and mode, never leaving
  // the root: no "..", absolute link or magic link takes the open outside it (openat2 with
  // RESOLVE_BENEATH). Where the kernel has no openat2, the path is confined first and its
  // last component is not followed. Answers the descriptor, or -1 with errno set (EXDEV for
  // a path that would leave the root).
  static int openBeneath(const std::string& root, std::string_view relativePath, int flags,
                         mode_t mode = 0);

  // Whether backups leave the item out: a user extended attribute on the item itself.
  // Answers false (with errno set) when the file system refuses the attribute.
  static bool setExcludedFromBackup(const std::string& path, bool excluded);
  static bool isExcludedFromBackup(const std::string& path);

  // Removes a file, link or whole folder without following symbolic links (a link is
  // removed, never what it points to). Answers 0 or the errno of the first failure.
  static int removeItem(const std::string& path);

  // Copies a file or a whole folder to `to`, which must not exist, without following
  // symbolic links: links are copied as links, special files are refused (EINVAL). On
  // failure what was copied stays; callers copy to a temporary name. Answers 0 or an errno.
  static int copyItem(const std::string& from, const std::string& to);
};

}  // namespace platform
