/*
 * Tests the file helpers that keep access inside a root folder and that write, read, copy and
 * remove files. confine resolves a path, following links, and refuses any result that lands
 * outside the root; openBeneath applies the same rule when opening and fails with EXDEV. readFile
 * is bounded in size, writeAtomically replaces a file with a chosen mode, and removal and copying
 * treat links as links instead of following them. Each fixture builds its tree inside a fresh
 * ScopedTestHome.
 */
#include "platform/foundation/FileUtil.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/foundation/Sandbox.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

// Creates missing parent folders first, so a test can name a deep path directly.
void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Directory entries come in no fixed order, so they are sorted before they are compared.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A root folder and an outside folder side by side in a fresh home:
//   root/inside/file.txt, root/linkIn -> root/inside, root/linkOut -> outside,
//   root/dangling -> outside/missing, root/loop -> root/loop, outside/secret.txt
class ConfineTest : public ::testing::Test {
 protected:
  // The links give confine one link to follow, one that leads out and one that dangles outside.
  // The self-link loop can never be resolved.
  void SetUp() override {
    root_ = fs::path(home_.path()) / "root";
    outside_ = fs::path(home_.path()) / "outside";
    writeText(root_ / "inside/file.txt", "in");
    writeText(outside_ / "secret.txt", "out");
    fs::create_directory_symlink(root_ / "inside", root_ / "linkIn");
    fs::create_directory_symlink(outside_, root_ / "linkOut");
    fs::create_symlink(outside_ / "missing", root_ / "dangling");
    fs::create_symlink(root_ / "loop", root_ / "loop");
  }

  ScopedTestHome home_;
  fs::path root_;
  fs::path outside_;
};

struct ConfineCase {
  std::string path;      // "$ROOT" and "$OUT" stand for the two folders
  std::string expected;  // relative to the root; "-" for refused
};

TEST_F(ConfineTest, ConfinesPathsToTheRoot) {
  // The cases cover dropping ., .. and doubled slashes; escapes through .. or an absolute path;
  // links that stay inside or lead out; and components that are missing or are not folders. A path
  // through a missing or non-folder component is accepted while it stays inside. For example
  // inside/missing/deeper.txt is allowed though it does not exist, but missing/../../x and
  // dangling are refused.
  const ConfineCase cases[] = {
      {"inside/file.txt", "inside/file.txt"},
      {"", ""},
      {".", ""},
      {"inside/../inside/./file.txt", "inside/file.txt"},
      {"inside//file.txt", "inside/file.txt"},
      {"..", "-"},
      {"../outside/secret.txt", "-"},
      {"inside/../../outside/secret.txt", "-"},
      {"missing/../../x", "-"},
      {"/etc/passwd", "-"},
      {"$OUT/secret.txt", "-"},
      {"$ROOT/inside/file.txt", "inside/file.txt"},
      {"$ROOT/../outside", "-"},
      {"linkOut", "-"},
      {"linkOut/secret.txt", "-"},
      {"linkOut/missing.txt", "-"},
      {"linkIn/file.txt", "inside/file.txt"},
      {"linkIn/new/deeper.txt", "inside/new/deeper.txt"},
      {"inside/missing/deeper.txt", "inside/missing/deeper.txt"},
      {"dangling", "-"},
      {"dangling/x", "-"},
      {"inside/file.txt/x", "inside/file.txt/x"},
      {"loop/x", "-"},
      {"%2E%2E/x", "%2E%2E/x"},  // not decoded here
  };
  for (const ConfineCase& c : cases) {
    std::string path = c.path;
    // The $ROOT and $OUT markers are replaced by the full folder paths; substr(5) and substr(4)
    // drop exactly the marker.
    if (path.rfind("$ROOT", 0) == 0) path = root_.string() + path.substr(5);
    if (path.rfind("$OUT", 0) == 0) path = outside_.string() + path.substr(4);
    std::optional<std::string> confined = FileUtil::confine(root_.string(), path);
    if (c.expected == "-") {
      EXPECT_EQ(confined, std::nullopt) << c.path;
    } else {
      // An empty expected value means the root itself, as for the "" and "." cases.
      std::string expected = c.expected.empty() ? root_.string() : (root_ / c.expected).string();
      EXPECT_EQ(confined, expected) << c.path;
    }
  }
}

TEST_F(ConfineTest, RefusesNulBytesAndMissingRoots) {
  // The explicit length of 13 keeps the NUL and the ../.. after it inside the string. Such a path
  // is refused, and so is any path under a root that does not exist.
  EXPECT_EQ(FileUtil::confine(root_.string(), std::string("inside\0/../..", 13)), std::nullopt);
  EXPECT_EQ(FileUtil::confine((root_ / "nowhere").string(), "x"), std::nullopt);
}

// A page can ask for any URL; a path no file can have is refused at once, and a deep one
// that fits is resolved without one look-up per level.
TEST_F(ConfineTest, RefusesPathsLongerThanAnyFileCanHave) {
  // 40000 levels of a/ make 80000 characters, beyond any path a file can have, and are refused.
  // 1000 levels (2000 characters) still fit and resolve to a path below inside.
  std::string deep;
  for (int i = 0; i < 40000; ++i) deep += "a/";
  EXPECT_EQ(FileUtil::confine(root_.string(), deep + "x.html"), std::nullopt);
  std::string fits;
  for (int i = 0; i < 1000; ++i) fits += "a/";
  EXPECT_EQ(FileUtil::confine(root_.string(), "inside/" + fits + "x.html"),
            (root_ / "inside" / (fits + "x.html")).string());
}

// The root is given through a link, but answers use the resolved root, both for relative paths and
// for absolute paths written through the link.
TEST_F(ConfineTest, AnswersResolvedPathsForARootReachedThroughALink) {
  fs::path alias = fs::path(home_.path()) / "alias";
  fs::create_directory_symlink(root_, alias);
  EXPECT_EQ(FileUtil::confine(alias.string(), "inside/file.txt"),
            (root_ / "inside/file.txt").string());
  EXPECT_EQ(FileUtil::confine(alias.string(), (alias / "inside/file.txt").string()),
            (root_ / "inside/file.txt").string());
}

class FileUtilTest : public ::testing::Test {
 protected:
  ScopedTestHome home_;
  // dir_ is initialized from home_, which is declared before it and is therefore constructed
  // first.
  fs::path dir_ = fs::path(home_.path()) / "files";
  void SetUp() override { fs::create_directories(dir_); }
};

TEST_F(FileUtilTest, AtomicWriteReplacesTheFileWithTheGivenModeAndLeavesNoTemporaryFile) {
  std::string path = (dir_ / "prefs.json").string();
  // The file starts with content longer than the new content and with mode 0644. The checks then
  // show that the file was fully replaced and that the mode comes from the call, not from the old
  // file.
  writeText(path, "old content that is longer");
  ::chmod(path.c_str(), 0644);

  // With no mode argument the file ends up with 0600. Afterwards the folder holds only prefs.json,
  // so no temporary file was left behind.
  ASSERT_TRUE(FileUtil::writeAtomically(path, "new"));
  EXPECT_EQ(FileUtil::readFile(path), "new");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_THAT(entries(dir_), ::testing::ElementsAre("prefs.json"));

  // Content holding a NUL byte survives because its length is given, and the explicit mode 0640 is
  // applied.
  ASSERT_TRUE(FileUtil::writeAtomically(path, std::string("a\0b", 3), 0640));
  EXPECT_EQ(FileUtil::readFile(path), std::string("a\0b", 3));
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(FileUtilTest, FailedWritesAndReadsSayWhy) {
  std::string error;
  // The error carries the system message, and a failed write into a missing folder leaves nothing
  // in dir_.
  EXPECT_FALSE(FileUtil::writeAtomically((dir_ / "missing/x").string(), "x", 0600, &error));
  EXPECT_THAT(error, ::testing::HasSubstr("No such file or directory"));
  EXPECT_TRUE(entries(dir_).empty());

  error.clear();
  EXPECT_EQ(FileUtil::readFile((dir_ / "absent").string(), &error), std::nullopt);
  EXPECT_THAT(error, ::testing::HasSubstr("No such file or directory"));
  EXPECT_EQ(FileUtil::readFile(dir_.string(), &error), std::nullopt);
  EXPECT_THAT(error, ::testing::HasSubstr("Is a directory"));
}

// A whole-file read holds at most its bound: a sparse giant is refused by its size, a device
// that never ends (or a file that grows meanwhile) once the bytes read pass the bound.
TEST_F(FileUtilTest, WholeFileReadsAreBounded) {
  std::string giant = (dir_ / "giant").string();
  writeText(giant, "");
  // resize_file makes a sparse file of 10^12 bytes without writing any data, and readFile refuses
  // it by its size before reading.
  fs::resize_file(giant, static_cast<uintmax_t>(1e12));
  std::string error;
  EXPECT_EQ(FileUtil::readFile(giant, &error), std::nullopt);
  EXPECT_EQ(error, "cannot read " + giant + ": File too large");
  // /dev/zero never ends, so the 1 MiB bound (1 << 20) is passed while reading and the read is
  // refused with the same error.
  EXPECT_EQ(FileUtil::readFile("/dev/zero", &error, 1 << 20), std::nullopt);
  EXPECT_EQ(error, "cannot read /dev/zero: File too large");
  writeText(dir_ / "small", "abc");
  // A file exactly as long as the bound is read in full: three bytes pass a bound of 3 and fail a
  // bound of 2.
  EXPECT_EQ(FileUtil::readFile((dir_ / "small").string(), nullptr, 3), "abc");
  EXPECT_EQ(FileUtil::readFile((dir_ / "small").string(), nullptr, 2), std::nullopt);
}

// The links inside the target (to a folder, to a file, and dangling, one of them nested in a
// subfolder) are removed as links, and the files they point to outside must survive.
TEST_F(FileUtilTest, RemovesFolderContentsWithoutFollowingLinks) {
  fs::path target = dir_ / "target";
  fs::path outside = dir_ / "outside";
  writeText(target / "a.txt", "a");
  writeText(target / "sub/deeper/b.txt", "b");
  writeText(outside / "keep/c.txt", "c");
  writeText(outside / "keep.txt", "k");
  fs::create_directory_symlink(outside / "keep", target / "linkToFolder");
  fs::create_directory_symlink(outside / "keep", target / "sub/linkToFolder");
  fs::create_symlink(outside / "keep.txt", target / "linkToFile");
  fs::create_symlink(outside / "nothing", target / "dangling");

  EXPECT_TRUE(FileUtil::removeContentsOfDirectory(target.string()));

  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_TRUE(entries(target).empty());
  EXPECT_EQ(FileUtil::readFile((outside / "keep/c.txt").string()), "c");
  EXPECT_EQ(FileUtil::readFile((outside / "keep.txt").string()), "k");
}

// A folder given as a link is refused rather than emptied, and a missing folder is refused too;
// both calls return false.
TEST_F(FileUtilTest, RefusesToEmptyAFolderReachedThroughALink) {
  writeText(dir_ / "real/a.txt", "a");
  fs::create_directory_symlink(dir_ / "real", dir_ / "link");
  EXPECT_FALSE(FileUtil::removeContentsOfDirectory((dir_ / "link").string()));
  EXPECT_TRUE(fs::exists(dir_ / "real/a.txt"));
  EXPECT_FALSE(FileUtil::removeContentsOfDirectory((dir_ / "absent").string()));
}

TEST_F(FileUtilTest, ModificationTimeRoundTrips) {
  std::string path = (dir_ / "f").string();
  writeText(path, "x");
  // A fractional time checks sub-second precision, read back to within 1e-6 seconds.
  ASSERT_TRUE(FileUtil::setModificationTime(path, 1500000000.25));
  std::optional<double> time = FileUtil::modificationTime(path);
  ASSERT_TRUE(time);
  EXPECT_NEAR(*time, 1500000000.25, 1e-6);

  EXPECT_EQ(FileUtil::modificationTime((dir_ / "absent").string()), std::nullopt);
  EXPECT_FALSE(FileUtil::setModificationTime((dir_ / "absent").string(), 1.0));
}

}  // namespace
}  // namespace platform

namespace {

// openBeneath resolves the path below root and treats a leading / as the root itself. It fails
// with EXDEV for any .. step or link, absolute or relative, that leads above the root; a link that
// stays inside, such as inside, is followed.
TEST(FileUtilBeneath, OpensStayBelowTheRoot) {
  platform::ScopedTestHome home;
  namespace fs = std::filesystem;
  fs::path root = fs::path(home.path()) / "root";
  fs::create_directories(root / "in");
  std::ofstream(root / "in" / "a.txt") << "a";
  std::ofstream(fs::path(home.path()) / "secret.txt") << "s";
  fs::create_symlink(fs::path(home.path()) / "secret.txt", root / "abs");
  fs::create_symlink("../secret.txt", root / "rel");
  fs::create_symlink("in/a.txt", root / "inside");
  int fd = platform::FileUtil::openBeneath(root.string(), "in/a.txt", O_RDONLY);
  EXPECT_GE(fd, 0);
  ::close(fd);
  fd = platform::FileUtil::openBeneath(root.string(), "/inside", O_RDONLY);
  EXPECT_GE(fd, 0);
  ::close(fd);
  for (const char* path : {"../secret.txt", "abs", "rel", "in/../../secret.txt"}) {
    SCOPED_TRACE(path);
    // errno is cleared first, so the check shows that openBeneath itself set EXDEV.
    errno = 0;
    EXPECT_EQ(platform::FileUtil::openBeneath(root.string(), path, O_RDONLY), -1);
    EXPECT_EQ(errno, EXDEV);
  }
}

// copyItem and removeItem return 0 on success or an errno value on failure. The folder link is
// copied as a link, and removing both trees leaves the linked keep folder untouched.
TEST(FileUtilTrees, CopyAndRemoveDoNotFollowLinks) {
  platform::ScopedTestHome home;
  namespace fs = std::filesystem;
  fs::path base(home.path());
  fs::create_directories(base / "src" / "sub");
  std::ofstream(base / "src" / "sub" / "f.txt") << "f";
  fs::create_directories(base / "keep");
  std::ofstream(base / "keep" / "k.txt") << "k";
  fs::create_directory_symlink(base / "keep", base / "src" / "link");
  EXPECT_EQ(platform::FileUtil::copyItem((base / "src").string(), (base / "copy").string()), 0);
  EXPECT_TRUE(fs::is_symlink(base / "copy" / "link"));
  EXPECT_EQ(platform::FileUtil::readFile((base / "copy" / "sub" / "f.txt").string()), "f");
  // Copying onto an existing destination fails with EEXIST instead of merging into it.
  EXPECT_EQ(platform::FileUtil::copyItem((base / "src").string(), (base / "copy").string()),
            EEXIST);
  EXPECT_EQ(platform::FileUtil::removeItem((base / "copy").string()), 0);
  EXPECT_EQ(platform::FileUtil::removeItem((base / "src").string()), 0);
  EXPECT_FALSE(fs::exists(base / "src"));
  EXPECT_EQ(platform::FileUtil::readFile((base / "keep" / "k.txt").string()), "k");
  // Removing a path that does not exist gives ENOENT.
  EXPECT_EQ(platform::FileUtil::removeItem((base / "none").string()), ENOENT);
}

}  // namespace
