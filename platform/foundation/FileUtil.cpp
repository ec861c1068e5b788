/*
 * These are file helpers over POSIX calls that report failure as false, nothing, or an errno value
 * instead of throwing. Paths are kept under a root in two ways: confine resolves the existing part
 * of a path and appends the rest as text, while openBeneath lets the kernel refuse escapes through
 * openat2 and falls back to confine when that call is missing. Recursive removal and copying work
 * on open folder descriptors and do not follow symbolic links.
 */
#include "platform/foundation/FileUtil.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace platform {

namespace {

std::optional<std::string> realPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

// Whole components are compared: with root "/a/b", "/a/b/c" is inside but "/a/bc" is not, because
// the character after the prefix must be a slash. Root "/" contains every absolute path.
bool isInside(const std::string& root, const std::string& path) {
  if (path == root) return true;
  if (root == "/") return !path.empty() && path[0] == '/';
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
         path[root.size()] == '/';
}

void setError(std::string* error, const std::string& what, int err) {
  if (error) *error = what + ": " + std::strerror(err);
}

// Removes the entries of the open folder `dirFd` (which it closes).
bool removeContentsAt(int dirFd) {
  DIR* dir = ::fdopendir(dirFd);
  if (!dir) {
    ::close(dirFd);
    return false;
  }
  bool ok = true;
  // Names are gathered before anything is removed, so unlinking does not disturb the listing while
  // it is being read.
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  for (const std::string& name : names) {
    struct stat st;
    // Entries are examined without following links, so a symbolic link to a folder is unlinked
    // itself and its target is left alone. An entry that is already gone counts as removed.
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) ok = false;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      // With O_NOFOLLOW, a folder that was swapped for a link after fstatat fails here instead of
      // being emptied.
      int child = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0 || !removeContentsAt(child)) {
        ok = false;
        continue;
      }
      if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0) ok = false;
    } else if (::unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) {
      ok = false;
    }
  }
  ::closedir(dir);
  return ok;
}

}  // namespace

bool FileUtil::writeAll(int fd, std::string_view data) {
  // write is repeated until every byte is out, since one call may take fewer bytes than asked; a
  // call interrupted by a signal is retried.
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::optional<std::string> FileUtil::confine(const std::string& root, std::string_view path) {
  if (root.find('\0') != std::string::npos || path.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  // No such path can be opened; refusing it at once keeps a huge one from costing anything.
  if (path.size() >= PATH_MAX) return std::nullopt;
  std::optional<std::string> realRoot = realPath(root);
  if (!realRoot) return std::nullopt;

  // A relative path is taken from the real root, and lexical normalisation then folds "." and ".."
  // away. Under real root "/r", "x/../../y" becomes "/y", which the final inside check refuses.
  fs::path candidate(std::string{path});
  if (!candidate.is_absolute()) candidate = fs::path(*realRoot) / candidate;
  candidate = candidate.lexically_normal();
  std::string candidateText = candidate.string();
  if (candidateText.size() >= PATH_MAX) return std::nullopt;

  // The components after the leading "/"; a prefix of k of them exists only if every shorter
  // one does, so the longest existing prefix is found by bisection and resolved once.
  std::vector<fs::path> parts;
  for (const fs::path& part : candidate.relative_path()) {
    if (!part.empty()) parts.push_back(part);
  }
  auto prefixOf = [&](std::size_t count) {
    fs::path prefix = candidate.root_path();
    for (std::size_t i = 0; i < count; ++i) prefix /= parts[i];
    return prefix.string();
  };
  std::size_t low = 0, high = parts.size();  // prefix `low` exists; search up to `high`
  while (low < high) {
    // middle rounds up so that low always advances. With parts a, b and c where only /a/b exists,
    // middle 2 succeeds (low becomes 2) and middle 3 fails (high becomes 2), so the search ends at
    // 2.
    std::size_t middle = low + (high - low + 1) / 2;
    struct stat st;
    if (::lstat(prefixOf(middle).c_str(), &st) == 0) {
      low = middle;
      continue;
    }
    // Something on the way that cannot be looked through (a loop, no permission): what it
    // leads to cannot be checked, so the path is refused.
    if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
    high = middle - 1;
  }
  // A dangling link at the end of the existing part does not resolve: refused as well.
  std::optional<std::string> realPrefix = realPath(prefixOf(low));
  if (!realPrefix) return std::nullopt;

  // The missing tail is appended as text to the resolved prefix, so a path to a file not yet
  // created can still be confined.
  fs::path result(*realPrefix);
  for (std::size_t i = low; i < parts.size(); ++i) result /= parts[i];
  std::string out = result.lexically_normal().string();
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  if (!isInside(*realRoot, out)) return std::nullopt;
  return out;
}

bool FileUtil::writeAtomically(const std::string& path, std::string_view data, mode_t mode,
                               std::string* error) {
  fs::path target(path);
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  // The temporary file is placed in the target's folder so the rename stays within one file
  // system, and readers then see either the old contents or the new ones.
  std::string pattern = (folder / ("." + target.filename().string() + ".tmp.XXXXXX")).string();
  // mkostemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated buffer.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');

  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    setError(error, "cannot create a temporary file in " + folder.string(), errno);
    return false;
  }
  auto fail = [&](const std::string& what) {
    // errno is saved first because close and unlink may overwrite it. On any failure the temporary
    // file is removed and the target is left as it was.
    int err = errno;
    ::close(fd);
    ::unlink(name.data());
    setError(error, what, err);
    return false;
  };
  if (::fchmod(fd, mode) != 0) return fail("cannot set the mode of " + path);
  if (!FileUtil::writeAll(fd, data)) return fail("cannot write " + path);
  // The data is synced before the rename, so after a crash the target name does not point at a
  // partly written file.
  if (::fsync(fd) != 0) return fail("cannot sync " + path);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(name.data());
    setError(error, "cannot close " + path, err);
    return false;
  }
  if (::rename(name.data(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(name.data());
    setError(error, "cannot rename onto " + path, err);
    return false;
  }
  // Make the rename itself durable.
  int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A failure to open or sync the folder is not reported, because the file has already been
  // replaced.
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

std::optional<std::string> FileUtil::readFile(const std::string& path, std::string* error,
                                              std::size_t maxBytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    setError(error, "cannot open " + path, errno);
    return std::nullopt;
  }
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    setError(error, "cannot read " + path, EISDIR);
    return std::nullopt;
  }
  auto tooLarge = [&] {
    ::close(fd);
    setError(error, "cannot read " + path, EFBIG);
    return std::nullopt;
  };
  // A regular file larger than maxBytes is refused before anything is read: with maxBytes 10, a
  // 12-byte file gives EFBIG. Sources without a meaningful size rely on the check inside the loop.
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > maxBytes) return tooLarge();
  std::string out;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      setError(error, "cannot read " + path, err);
      return std::nullopt;
    }
    if (n == 0) break;
    // The size may have grown since, or the file never reports one.
    if (out.size() + static_cast<size_t>(n) > maxBytes) return tooLarge();
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

bool FileUtil::removeContentsOfDirectory(const std::string& path) {
  // O_NOFOLLOW makes a path whose last component is a symbolic link fail, instead of emptying the
  // folder the link points to.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  return removeContentsAt(fd);
}

std::optional<double> FileUtil::modificationTime(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

bool FileUtil::setModificationTime(const std::string& path, double secondsSince1970) {
  if (!std::isfinite(secondsSince1970)) return false;
  // The value is split by floor, which also works before 1970: -1.5 gives -2 seconds and 500000000
  // nanoseconds.
  double whole = std::floor(secondsSince1970);
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // access time stays
  times[1].tv_sec = static_cast<time_t>(whole);
  times[1].tv_nsec = static_cast<long>(std::lround((secondsSince1970 - whole) * 1e9));
  // Rounding can reach a full second. For example, 1.9999999999 gives 1 second and 1000000000
  // nanoseconds, which is carried here to 2 seconds and 0.
  if (times[1].tv_nsec >= 1000000000L) {
    times[1].tv_sec += 1;
    times[1].tv_nsec -= 1000000000L;
  }
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

namespace {

constexpr const char* kBackupAttribute = "user.orvane.excluded-from-backup";

int copyFile(int fromFd, const struct stat& st, const std::string& to) {
  // O_EXCL makes the open fail with EEXIST when the destination already exists, and the copy takes
  // the source's permission bits. The result is 0 or an errno value; a close error is reported
  // only if nothing failed earlier.
  int out =
      ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) return errno;
  int err = 0;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fromFd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (n == 0) break;
    if (!FileUtil::writeAll(out, std::string_view(buffer, static_cast<size_t>(n)))) {
      err = errno;
      break;
    }
  }
  if (::close(out) != 0 && err == 0) err = errno;
  return err;
}

}  // namespace

int FileUtil::openBeneath(const std::string& root, std::string_view relativePath, int flags,
                          mode_t mode) {
  if (root.find('\0') != std::string::npos || relativePath.find('\0') != std::string_view::npos) {
    errno = EINVAL;
    return -1;
  }
  while (!relativePath.empty() && relativePath.front() == '/') relativePath.remove_prefix(1);
  std::string relative = relativePath.empty() ? "." : std::string(relativePath);
  int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) return -1;
  struct open_how how {};
  how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  // RESOLVE_BENEATH makes the kernel refuse any ".." or symbolic link that leads out of root, and
  // RESOLVE_NO_MAGICLINKS refuses /proc-style links.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd = ::syscall(SYS_openat2, rootFd, relative.c_str(), &how, sizeof how);
  int err = errno;
  ::close(rootFd);
  if (fd >= 0) return static_cast<int>(fd);
  // Only ENOSYS, which means the kernel has no openat2, leads to the fallback. Any other failure,
  // including a refused escape, is returned as it is.
  if (err != ENOSYS) {
    errno = err;
    return -1;
  }
  // In the fallback, a path that confine refuses fails with EXDEV. The confined path is opened
  // with O_NOFOLLOW, so a last component that is a link is not followed.
  std::optional<std::string> confined = confine(root, relative);
  if (!confined) {
    errno = EXDEV;
    return -1;
  }
  return ::open(confined->c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

bool FileUtil::setExcludedFromBackup(const std::string& path, bool excluded) {
  // The l-variants act on a symbolic link itself rather than on its target, and clearing an
  // attribute that was never set counts as success.
  if (excluded) return ::lsetxattr(path.c_str(), kBackupAttribute, "1", 1, 0) == 0;
  if (::lremovexattr(path.c_str(), kBackupAttribute) == 0) return true;
  return errno == ENODATA;
}

bool FileUtil::isExcludedFromBackup(const std::string& path) {
  char value[4];
  // Any value from one to four bytes counts as excluded; this file only ever writes "1".
  return ::lgetxattr(path.c_str(), kBackupAttribute, value, sizeof value) > 0;
}

int FileUtil::removeItem(const std::string& path) {
  struct stat st;
  // The result is 0 or an errno value. lstat does not follow a symbolic link, so the link itself
  // is removed rather than what it names.
  if (::lstat(path.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    // removeContentsAt may fail without setting errno, and EIO is answered in that case.
    if (!removeContentsAt(fd)) return errno ? errno : EIO;
    return ::rmdir(path.c_str()) == 0 ? 0 : errno;
  }
  return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

int FileUtil::copyItem(const std::string& from, const std::string& to) {
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) return errno;
  if (S_ISLNK(st.st_mode)) {
    // A link that reports size 0 gets a PATH_MAX buffer, and one byte is kept for the terminator
    // that readlink does not write.
    std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    ssize_t n = ::readlink(from.c_str(), target.data(), target.size() - 1);
    if (n < 0) return errno;
    target[static_cast<size_t>(n)] = '\0';
    return ::symlink(target.data(), to.c_str()) == 0 ? 0 : errno;
  }
  if (S_ISREG(st.st_mode)) {
    int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return errno;
    int err = copyFile(in, st, to);
    ::close(in);
    return err;
  }
  if (!S_ISDIR(st.st_mode)) return EINVAL;
  // Owner read, write and search permissions are added so the children can be copied in even when
  // the source folder is read-only.
  if (::mkdir(to.c_str(), (st.st_mode & 07777) | S_IRWXU) != 0) return errno;
  int fd = ::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    int err = errno;
    ::close(fd);
    return err;
  }
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  // The folder is closed before recursing, so open descriptors do not pile up with depth. The
  // first failure stops the copy and leaves whatever was already copied in place.
  for (const std::string& name : names) {
    if (int err = copyItem(from + "/" + name, to + "/" + name)) return err;
  }
  return 0;
}

}  // namespace platform
