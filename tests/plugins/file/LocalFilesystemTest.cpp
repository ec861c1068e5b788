/*
 * Tests the local filesystem backend directly on the sandbox documents folder. It covers entry
 * lookup and creation, parents, path helpers, copy and move, removal, ranged reads, metadata,
 * writes and truncation, and confinement to the root. SetUp builds a fixed tree (f.txt holding
 * abcdefgh, d/inner/x.txt, an empty folder) and a backend named persistent over it. The helpers
 * build ovnfile URLs under that name and flatten answers to a status and message pair. Some tests
 * swap the rename call through a static hook, so TearDown clears it and later tests use the real
 * rename.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "platform/foundation/Sandbox.h"
#include "plugins/file/OVNLocalFilesystem.h"
#include "tests/plugins/file/FileTestSupport.h"

namespace {

using filetest::readFile;
using filetest::writeFile;
using nlohmann::json;
namespace fs = std::filesystem;

class LocalFilesystemTest : public ::testing::Test {
 protected:
  // CopyAndMove calls this again after wiping the root, so it has to rebuild the tree and the
  // backend from nothing.
  void SetUp() override {
    root_ = fs::path(platform::Sandbox::documentsDirectory());
    writeFile(root_ / "f.txt", "abcdefgh");
    fs::create_directories(root_ / "d" / "inner");
    writeFile(root_ / "d" / "inner" / "x.txt", "x");
    fs::create_directories(root_ / "empty");
    filesystem_ = OVNLocalFilesystem::create("persistent", root_.string());
  }
  void TearDown() override { OVNLocalFilesystem::setRenameCallForTesting(nullptr); }

  static OVNFilesystemURL url(const std::string& path) {
    return OVNFilesystemURL::fileSystemURLWithString("ovnfile://localhost/persistent" + path);
  }
  // (status, message) of an answer.
  static std::pair<int, json> plain(const OVNFileSystem::Answer& answer) {
    // An answer without a message gives a null json, so every answer compares as a plain pair.
    return {answer->status(), answer->message().value_or(json())};
  }
  std::pair<int, json> copyMove(const std::string& src, const std::string& destDir,
                                const std::string& name, bool copy) {
    OVNFileSystem::Answer answer;
    filesystem_->copyFileToURL(url(destDir), name, filesystem_, url(src), copy,
                               [&](OVNFileSystem::Answer a) { answer = a; });
    // The completion is expected to run before copyFileToURL returns; if it did not, -1 marks the
    // missing answer.
    EXPECT_TRUE(answer) << "the completion runs before the call returns";
    return answer ? plain(answer) : std::pair<int, json>{-1, json()};
  }
  // Unset data and mime with code -1 mean the callback never ran.
  struct Read {
    std::optional<std::string> data;
    std::optional<std::string> mime;
    int code = -1;
  };
  // Copies the bytes into a string so tests can compare text; as the ReadingRanges table shows, an
  // end of -1 reads to the end of the file.
  Read read(const std::string& path, int64_t start, int64_t end) {
    Read out;
    filesystem_->readFileAtURL(
        url(path), start, end,
        [&](std::optional<OVNFileSystem::Bytes> data, std::optional<std::string> mime, int code) {
          if (data) out.data = std::string(data->begin(), data->end());
          out.mime = mime;
          out.code = code;
        });
    return out;
  }

  // Declared first, so it is built before root_ and the backend and torn down after them.
  platform::ScopedTestHome home_;
  fs::path root_;
  std::shared_ptr<OVNLocalFilesystem> filesystem_;
};

TEST_F(LocalFilesystemTest, GetFileMatrix) {
  struct Case {
    const char* path;
    json options;
    int status;
    json message;  // the error code, or the entry's fullPath on success
  };
  const json create = {{"create", true}};
  const json createDir = {{"create", true}, {"getDir", 1}};
  const json exclusive = {{"create", true}, {"exclusive", true}};
  // Success rows check the entry's fullPath and the other rows the error code. A file asked for as
  // a folder, or a folder as a file, gives 11 even with create, and getDir set to true or to 1
  // counts the same. Exclusive on an existing name gives 12, and '..' inside the name is resolved,
  // so a/../b.txt lands at the root.
  const Case cases[] = {
      {"f.txt", json::object(), 1, "/f.txt"},
      {"f.txt", {{"getDir", true}}, 6, 11},
      {"f.txt", createDir, 6, 11},  // another kind stays a mismatch with "create"
      {"d", create, 6, 11},
      {"d", {{"getDir", true}}, 1, "/d/"},
      {"d", createDir, 1, "/d/"},
      {"missing", json::object(), 6, 1},
      {"missing", {{"create", "true"}}, 6, 1},  // only numbers and booleans count
      {"f.txt", exclusive, 6, 12},
      {"f.txt", create, 1, "/f.txt"},
      {"x:y", create, 6, 5},
      {"a/../b.txt", create, 1, "/b.txt"},
      {"newdir", createDir, 1, "/newdir/"},
      {"no/parent", createDir, 6, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.options.dump());
    auto [status, message] = plain(filesystem_->getFileForURL(url("/"), c.path, c.options));
    EXPECT_EQ(status, c.status);
    if (status == 1) {
      EXPECT_EQ(message["fullPath"], c.message);
    } else {
      EXPECT_EQ(message, c.message);
    }
  }
  // Only the successful create rows leave something on disk, and the create row for the existing
  // f.txt did not empty it.
  EXPECT_TRUE(fs::is_regular_file(root_ / "b.txt"));
  EXPECT_TRUE(fs::is_directory(root_ / "newdir"));
  EXPECT_EQ(readFile(root_ / "f.txt"), "abcdefgh");
}

TEST_F(LocalFilesystemTest, EntriesOfRootDirectoryAndFile) {
  auto root = filesystem_->makeEntryForPath("/", true);
  EXPECT_EQ(root["name"], "/");
  EXPECT_EQ(root["fullPath"], "/");
  EXPECT_EQ(root["isFile"], false);
  auto dir = filesystem_->makeEntryForPath("/d", true);
  EXPECT_EQ(dir["fullPath"], "/d/");
  EXPECT_EQ(dir["nativeURL"], "file://" + root_.string() + "/d/");
  // A query belongs neither to the entry's name nor to the disk path.
  auto withQuery = filesystem_->makeEntryForPath("/a.txt?v=1", false);
  EXPECT_EQ(withQuery["name"], "a.txt");
  EXPECT_EQ(filesystem_->filesystemPathForFullPath("/a.txt?v=1"), root_.string() + "/a.txt");
  // A trailing slash is dropped from the disk path, and an empty full path maps to the root
  // itself.
  EXPECT_EQ(filesystem_->filesystemPathForFullPath("/notes/"), root_.string() + "/notes");
  EXPECT_EQ(filesystem_->filesystemPathForFullPath(""), root_.string());
}

TEST_F(LocalFilesystemTest, ParentOfAnItemAndOfTheRoot) {
  auto [status, parent] = plain(filesystem_->getParentForURL(url("/d/inner/x.txt")));
  EXPECT_EQ(status, 1);
  EXPECT_EQ(parent["fullPath"], "/d/inner/");
  EXPECT_EQ(parent["name"], "inner");
  // Both spellings of the root are their own parent, named "" here although makeEntryForPath names
  // the root "/".
  for (const char* rootPath : {"/", ""}) {
    auto [rootStatus, root] = plain(filesystem_->getParentForURL(url(rootPath)));
    EXPECT_EQ(rootStatus, 1);
    EXPECT_EQ(root["fullPath"], "/");
    EXPECT_EQ(root["name"], "");
  }
}

TEST_F(LocalFilesystemTest, PathHelpers) {
  EXPECT_EQ(OVNLocalFilesystem::normalizePath("/a/b/../c"), "/a/c");
  // normalizePath never climbs above '/' (surplus '..' segments are dropped) and returns a
  // relative path unchanged.
  EXPECT_EQ(OVNLocalFilesystem::normalizePath("/a/../../b"), "/b");
  EXPECT_EQ(OVNLocalFilesystem::normalizePath("/../x"), "/x");
  EXPECT_EQ(OVNLocalFilesystem::normalizePath("a/./b"), "a/./b");
  // canCopyMoveSrc refuses the source itself and any destination inside it.
  EXPECT_TRUE(OVNLocalFilesystem::canCopyMoveSrc("/r/d", "/r/d-copy"));
  EXPECT_FALSE(OVNLocalFilesystem::canCopyMoveSrc("/r/d", "/r/d/sub"));
  EXPECT_FALSE(OVNLocalFilesystem::canCopyMoveSrc("/r/d", "/r/d"));
  EXPECT_TRUE(OVNLocalFilesystem::canCopyMoveSrc("/r/d", "/r/dd/sub"));  // whole components
  // A sibling that shares the root's name as a prefix is not inside it.
  EXPECT_EQ(filesystem_->fullPathForFileSystemPath(root_.string() + "-old/a"), std::nullopt);
  EXPECT_EQ(filesystem_->fullPathForFileSystemPath(root_.string() + "/a"), "/a");
  EXPECT_EQ(filesystem_->fullPathForFileSystemPath(root_.string()), "");
  // The URL percent-encodes the space and the UTF-8 bytes of ä, while fullPath keeps the text as
  // given.
  auto made = filesystem_->URLforFullPath(std::string("/my notes/ä.txt"));
  ASSERT_TRUE(made && made->url());
  EXPECT_EQ(made->url()->absoluteString(), "ovnfile://localhost/persistent/my%20notes/%C3%A4.txt");
  EXPECT_EQ(made->fullPath(), "/my notes/ä.txt");
}

TEST_F(LocalFilesystemTest, CopyAndMove) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    const char* src;
    const char* dest;
    const char* newName;
    bool copy;
    int status;
    json message;  // error code, or entry fullPath
  };
  // Code 9 covers a move or copy into itself, onto the same entry, or across kinds (file onto
  // folder, folder onto file). A copy onto an existing name gives 12, a missing source or
  // destination folder gives 1, and a name leaving the root gives 5.
  const Case cases[] = {
      {"move a folder into itself", nullptr, "/d", "/d", "sub", false, 6, 9},
      {"copy a folder into itself", nullptr, "/d", "/d/inner", "again", true, 6, 9},
      {"copy onto an existing name", [&] { writeFile(root_ / "g.txt", "g"); }, "/f.txt", "/",
       "g.txt", true, 6, 12},
      {"move a file onto an empty folder", nullptr, "/f.txt", "/", "empty", false, 6, 9},
      {"move a folder onto a file", [&] { writeFile(root_ / "g.txt", "g"); }, "/d", "/", "g.txt",
       false, 6, 9},
      {"onto itself", nullptr, "/f.txt", "/", "f.txt", true, 6, 9},
      {"missing source", nullptr, "/nothing", "/", "n", true, 6, 1},
      {"missing destination folder", nullptr, "/f.txt", "/nofolder", "n", true, 6, 1},
      {"copy a folder", nullptr, "/d", "/", "d2", true, 1, "/d2/"},
      {"copy to a sibling sharing the prefix", nullptr, "/d", "/", "dd", true, 1, "/dd/"},
      {"a name leaving the root", nullptr, "/f.txt", "/", "../../out.txt", true, 6, 5},
      {"move onto an existing file replaces it", [&] { writeFile(root_ / "g.txt", "g"); }, "/f.txt",
       "/", "g.txt", false, 1, "/g.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh tree, since earlier cases change it; SetUp also makes a new
    // backend.
    fs::remove_all(root_);
    SetUp();
    if (c.prepare) c.prepare();
    auto [status, message] = copyMove(c.src, c.dest, c.newName, c.copy);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(status == 1 ? message["fullPath"] : message, c.message);
  }
  // The last case replaced the target in one step.
  EXPECT_EQ(readFile(root_ / "g.txt"), "abcdefgh");
  EXPECT_FALSE(fs::exists(root_ / "f.txt"));
}

TEST_F(LocalFilesystemTest, MoveAcrossDevicesCopiesBesideThenRenames) {
  writeFile(root_ / "g.txt", "old target");
  std::vector<std::pair<std::string, std::string>> renames;
  // The hook fails the first rename of f.txt with EXDEV, as a cross-device move would. The move
  // then falls back to a copy and a second rename, and that second rename has to target g.txt.
  OVNLocalFilesystem::setRenameCallForTesting(
      [&](const std::string& from, const std::string& to, bool) {
        renames.emplace_back(from, to);
        if (from == (root_ / "f.txt").string()) return EXDEV;
        return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
      });
  auto [status, message] = copyMove("/f.txt", "/", "g.txt", false);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(readFile(root_ / "g.txt"), "abcdefgh");
  EXPECT_FALSE(fs::exists(root_ / "f.txt"));
  ASSERT_EQ(renames.size(), 2u);
  EXPECT_EQ(renames[1].second, (root_ / "g.txt").string());
}

TEST_F(LocalFilesystemTest, FailedMoveOrCopyLeavesTargetAndSourceIntact) {
  writeFile(root_ / "g.txt", "old target");
  // The rename fails outright, then across devices with the final rename failing.
  for (int failure : {EIO, EXDEV}) {
    SCOPED_TRACE(failure);
    OVNLocalFilesystem::setRenameCallForTesting(
        [&](const std::string& from, const std::string&, bool) {
          // Every other rename, including the one that would put a copy in place, fails with
          // EACCES.
          return from == (root_ / "f.txt").string() ? failure : EACCES;
        });
    auto [status, message] = copyMove("/f.txt", "/", "g.txt", false);
    EXPECT_EQ(status, 6);
    // A direct rename failure reports 4; a cross-device move whose final rename fails reports 6.
    EXPECT_EQ(message, failure == EIO ? 4 : 6);
    EXPECT_EQ(readFile(root_ / "g.txt"), "old target");
    EXPECT_EQ(readFile(root_ / "f.txt"), "abcdefgh");
  }
  OVNLocalFilesystem::setRenameCallForTesting(nullptr);
  // A copy that fails midway (a special file it will not copy) leaves no partial copy.
  ASSERT_EQ(::mkfifo((root_ / "d" / "pipe").c_str(), 0600), 0);
  auto [status, message] = copyMove("/d", "/", "copy", true);
  EXPECT_EQ(status, 6);
  EXPECT_EQ(message, 9);
  EXPECT_FALSE(fs::exists(root_ / "copy"));
  // Counts dot-named entries in the root, so a hidden temporary left by the failed copy would be
  // caught.
  size_t leftovers = 0;
  for (const auto& entry : fs::directory_iterator(root_)) {
    leftovers += entry.path().filename().string().starts_with(".") ? 1 : 0;
  }
  EXPECT_EQ(leftovers, 0u);
  EXPECT_EQ(readFile(root_ / "d" / "inner" / "x.txt"), "x");
}

TEST_F(LocalFilesystemTest, Removal) {
  // Plain removal refuses a folder that has contents but removes an empty one, and neither form of
  // removal touches the root.
  EXPECT_EQ(plain(filesystem_->removeFileAtURL(url("/d"))), (std::pair<int, json>{6, 9}));
  EXPECT_EQ(plain(filesystem_->removeFileAtURL(url("/nothing"))), (std::pair<int, json>{6, 1}));
  EXPECT_EQ(plain(filesystem_->removeFileAtURL(url("/"))), (std::pair<int, json>{6, 6}));
  EXPECT_EQ(plain(filesystem_->recursiveRemoveFileAtURL(url("/"))), (std::pair<int, json>{6, 6}));
  EXPECT_EQ(filesystem_->recursiveRemoveFileAtURL(url("/d"))->status(), 1);
  EXPECT_FALSE(fs::exists(root_ / "d"));
  EXPECT_EQ(filesystem_->removeFileAtURL(url("/empty"))->status(), 1);
  // A link is removed itself, never what it points to.
  fs::create_directory_symlink(root_ / "outside-target", root_ / "unused");
  fs::create_directories(root_ / "kept");
  writeFile(root_ / "kept" / "k.txt", "k");
  fs::create_directory_symlink(root_ / "kept", root_ / "link");
  // Recursive removal of the link succeeds, while the folder it points to keeps its file.
  EXPECT_EQ(filesystem_->recursiveRemoveFileAtURL(url("/link"))->status(), 1);
  EXPECT_EQ(readFile(root_ / "kept" / "k.txt"), "k");
}

TEST_F(LocalFilesystemTest, ReadingRanges) {
  writeFile(root_ / "a.css", "b{}");
  writeFile(root_ / "blob.zzz", "z");
  struct Case {
    const char* path;
    int64_t start, end;
    std::optional<std::string> data;
    std::optional<std::string> mime;
    int code;
  };
  const Case cases[] = {
      {"/f.txt", 2, 5, "cde", "text/plain", 0},
      {"/f.txt", 2, -1, "cdefgh", "text/plain", 0},
      {"/f.txt", 0, -1, "abcdefgh", "text/plain", 0},
      {"/f.txt", 6, 100, "gh", "text/plain", 0},
      {"/f.txt", 5, 2, "", "text/plain", 0},
      {"/a.css", 0, -1, "b{}", "text/css", 0},
      {"/blob.zzz", 0, -1, "z", "*/*", 0},
      {"/missing", 0, -1, std::nullopt, std::nullopt, 1},
      {"/d", 0, -1, std::nullopt, std::nullopt, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Read got = read(c.path, c.start, c.end);
    EXPECT_EQ(got.data, c.data);
    EXPECT_EQ(got.mime, c.mime);
    EXPECT_EQ(got.code, c.code);
  }
  // An empty file yields present but empty data, not an absent value.
  writeFile(root_ / "empty.txt", "");
  EXPECT_EQ(read("/empty.txt", 0, -1).data, "");
}

TEST_F(LocalFilesystemTest, MetadataAndBackupFlag) {
  writeFile(root_ / "blob.zzz", "zz");
  OVNFileSystem::Answer answer;
  filesystem_->getFileMetadataForURL(url("/blob.zzz"), [&](auto a) { answer = a; });
  ASSERT_TRUE(answer);
  json record = *answer->message();
  EXPECT_EQ(record["type"], "application/octet-stream");
  EXPECT_EQ(record["size"], 2);
  EXPECT_EQ(record["name"], "blob.zzz");
  EXPECT_TRUE(record["lastModifiedDate"].is_number_float());
  filesystem_->getFileMetadataForURL(url("/nothing"), [&](auto a) { answer = a; });
  // A missing file answers status 9 with code 1.
  EXPECT_EQ(plain(answer), (std::pair<int, json>{9, 1}));

  // A refusal says why: a missing key or a value that is not a number.
  for (const json& options : {json{{"other", 1}}, json{{"com.apple.MobileBackup", "yes"}}}) {
    auto refused = filesystem_->setMetadataForURL(url("/f.txt"), options);
    EXPECT_EQ(refused->status(), 9) << options;
    EXPECT_EQ(refused->message(), json(OVNFileSystem::kMetadataKeyMessage)) << options;
  }
  // Whether this file system takes user attributes at all, asked of the kernel directly:
  // the answer must follow it, never pass either way.
  writeFile(root_ / "probe", "p");
  // Probes on a separate file, so that f.txt is touched only by the backend's own call.
  bool takesAttributes = ::setxattr((root_ / "probe").c_str(), "user.orvane.probe", "1", 1, 0) == 0;
  auto set = filesystem_->setMetadataForURL(url("/f.txt"), {{"com.apple.MobileBackup", 1}});
  if (takesAttributes) {
    EXPECT_EQ(set->status(), 1);
    // A number sets the exclusion and false clears it again, so a boolean is accepted where the
    // string "yes" was refused.
    EXPECT_TRUE(platform::FileUtil::isExcludedFromBackup((root_ / "f.txt").string()));
    EXPECT_EQ(filesystem_->setMetadataForURL(url("/f.txt"), {{"com.apple.MobileBackup", false}})
                  ->status(),
              1);
    EXPECT_FALSE(platform::FileUtil::isExcludedFromBackup((root_ / "f.txt").string()));
  } else {
    EXPECT_EQ(set->status(), 9);
    EXPECT_EQ(set->message(), json(OVNFileSystem::kMetadataRefusedMessage));
    EXPECT_FALSE(platform::FileUtil::isExcludedFromBackup((root_ / "f.txt").string()));
  }
}

TEST_F(LocalFilesystemTest, WritingAndTruncating) {
  // An empty write still succeeds, and its message is a floating-point number.
  auto [emptyStatus, emptyMessage] = plain(filesystem_->writeToFileAtURL(url("/f.txt"), {}, true));
  EXPECT_EQ(emptyStatus, 1);
  EXPECT_TRUE(emptyMessage.is_number_float());
  std::vector<uint8_t> bytes = {'1', '2', '3', '4', '5'};
  EXPECT_EQ(plain(filesystem_->writeToFileAtURL(url("/n.txt"), bytes, true)),
            (std::pair<int, json>{1, 5}));
  // Truncation answers the new length.
  EXPECT_EQ(plain(filesystem_->truncateFileAtURL(url("/n.txt"), 2)), (std::pair<int, json>{1, 2}));
  EXPECT_EQ(readFile(root_ / "n.txt"), "12");
  EXPECT_EQ(plain(filesystem_->truncateFileAtURL(url("/nothing"), 0)),
            (std::pair<int, json>{6, 1}));
  // Truncating a folder fails with code 3, unlike the missing file's 1.
  EXPECT_EQ(plain(filesystem_->truncateFileAtURL(url("/d"), 0)), (std::pair<int, json>{6, 3}));

  // A write the file system stops midway answers error 9.
  struct rlimit old;
  ::getrlimit(RLIMIT_FSIZE, &old);
  // With the file size limit at 12 bytes the write cannot finish. Ignoring SIGXFSZ makes the
  // kernel fail the write instead of killing the process with that signal.
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 12;
  ::setrlimit(RLIMIT_FSIZE, &small);
  auto failed = plain(filesystem_->writeToFileAtURL(url("/f.txt"), bytes, true));
  ::setrlimit(RLIMIT_FSIZE, &old);
  // The limit and the handler are both back in place before the expectation, so later tests write
  // normally.
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(failed, (std::pair<int, json>{9, 9}));
}

TEST_F(LocalFilesystemTest, PathsStayBeneathTheRoot) {
  fs::path outside = fs::path(platform::Sandbox::home()) / "secret";
  writeFile(outside / "s.txt", "secret");
  fs::path sibling = root_.string() + "-old";
  writeFile(sibling / "s.txt", "sibling");
  fs::create_directory_symlink(outside, root_ / "abs");
  fs::create_directory_symlink("../secret", root_ / "rel");
  fs::create_directory_symlink(sibling, root_ / "sib");
  fs::create_symlink(outside / "s.txt", root_ / "file-link");
  // Each path takes a different way out: a literal '..', an encoded '..', '..' after a real
  // folder, links to an absolute and a relative outside folder, a link to the root's -old sibling,
  // and a link to an outside file.
  const char* escapes[] = {
      "/../secret/s.txt", "/%2E%2E/secret/s.txt", "/d/../../secret/s.txt",
      "/abs/s.txt",       "/rel/s.txt",           "/sib/s.txt",
      "/file-link",
  };
  for (const char* path : escapes) {
    SCOPED_TRACE(path);
    // Reading, creating and writing all refuse with code 5, and mapping to a disk path gives
    // nothing.
    EXPECT_EQ(read(path, 0, -1).code, 5);
    EXPECT_EQ(plain(filesystem_->getFileForURL(url(path), "x", {{"create", true}})),
              (std::pair<int, json>{6, 5}));
    EXPECT_EQ(
        plain(filesystem_->writeToFileAtURL(url(path), std::vector<uint8_t>{'x'}, true)).second, 5);
    EXPECT_EQ(filesystem_->filesystemPathForURL(url(path)), std::nullopt);
  }
  // The write attempts above left the files outside unchanged.
  EXPECT_EQ(readFile(outside / "s.txt"), "secret");
  EXPECT_EQ(readFile(sibling / "s.txt"), "sibling");
  // Escapes decode once: "%252E%252E" is a literal name "%2E%2E" inside the root.
  EXPECT_EQ(filesystem_->filesystemPathForURL(url("/%252E%252E/a")), root_.string() + "/%2E%2E/a");
  // A link inside that stays inside is followed.
  fs::create_directory_symlink(root_ / "d", root_ / "inlink");
  // A link is judged by where it leads, so a link without a route out still reads normally.
  EXPECT_EQ(read("/inlink/inner/x.txt", 0, -1).data, "x");
}

}  // namespace
