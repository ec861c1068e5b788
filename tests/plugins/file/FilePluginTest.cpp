/*
 * Drives the file plugin's actions through the shared fixture, checking which file systems it
 * registers under the app's preferences, which plugin instance answers process-wide, and what
 * status and message each action answers. Every call goes through the plugin's bound action and
 * then waits for the answer carrying its callback id. Beyond plain reads and writes, the tests
 * cover refusals for bundle files, photo URLs, names holding a NUL, file-system roots, unknown
 * file systems, work that throws, and oversized reads or truncations.
 */
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <string>

#include "host/OVNViewController.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Log.h"
#include "plugins/file/OVNLocalFilesystem.h"
#include "tests/plugins/file/FileTestSupport.h"

namespace {

using filetest::FilePluginTest;
using filetest::readFile;
using filetest::Sent;
using filetest::writeFile;
using nlohmann::json;
namespace fs = std::filesystem;

// Lists file-system names in the plugin's registration order, so tests compare order as well as
// membership.
std::vector<std::string> namesOf(const OVNFile& plugin) {
  std::vector<std::string> names;
  for (const auto& system : plugin.fileSystems()) names.push_back(system->name());
  return names;
}

std::string rootOf(const OVNFile& plugin, const std::string& name) {
  auto local = std::dynamic_pointer_cast<OVNLocalFilesystem>(plugin.fileSystemByName(name));
  return local ? local->fsRoot() : "<none>";
}

TEST_F(FilePluginTest, DefaultRegistry) {
  // With default preferences there are ten file systems, in this order.
  EXPECT_EQ(namesOf(*plugin_),
            (std::vector<std::string>{"temporary", "persistent", "assets-library", "library",
                                      "library-nosync", "documents", "documents-nosync", "cache",
                                      "bundle", "root"}));
  EXPECT_EQ(rootOf(*plugin_, "persistent"), docs_);
  EXPECT_EQ(rootOf(*plugin_, "root"), home_.path());
  // Initializing the plugin creates the NoCloud folder under Documents.
  EXPECT_TRUE(fs::is_directory(docs_ + "/NoCloud"));
  // The fixture's plugin was the first made after the reset in SetUp, so it holds the process-wide
  // place.
  EXPECT_EQ(OVNFile::processWideInstance(), plugin_);
}

TEST_F(FilePluginTest, RegistryUnderPreferences) {
  struct Case {
    json settings;
    std::vector<std::string> names;
    const char* logged;
  };
  // Each case is the app settings, the file systems registered under them and a line that must be
  // logged. The extra list is split at commas without trimming, so " documents" with its leading
  // space is unrecognized, and an unknown persistent location stops registration after temporary.
  const Case cases[] = {
      {{{"iospersistentfilelocation", "Library"}, {"iosextrafilesystems", "documents,nosuch"}},
       {"temporary", "persistent", "assets-library", "documents"},
       "Unrecognized extra filesystem identifier: nosuch"},
      {{{"iosextrafilesystems", "library, documents"}},
       {"temporary", "persistent", "assets-library", "library"},
       "Unrecognized extra filesystem identifier:  documents"},
      {{{"iospersistentfilelocation", "elsewhere"}},
       {"temporary"},
       "File plugin configuration error: Please set iosPersistentFileLocation in config.xml to "
       "one of \"library\" (for new applications) or \"compatibility\" (for compatibility with "
       "previous versions)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings.dump());
    // Reset before each case, so whether the new plugin takes the process-wide place depends on
    // that case alone.
    OVNFile::resetProcessWideInstance();
    auto controller = OVNViewController::create();
    controller->settings() = c.settings;
    platform::LogCapture log(true);
    auto plugin = std::make_shared<OVNFile>();
    plugin->setViewController(controller);
    plugin->pluginInitialize();
    EXPECT_EQ(namesOf(*plugin), c.names);
    EXPECT_TRUE(log.contains(c.logged)) << ::testing::PrintToString(log.lines());
    // A plugin that could not finish its start is not the one loads are served from.
    EXPECT_EQ(OVNFile::processWideInstance() == plugin, c.names.size() > 1);
  }
  // The "Library" persistent location keeps its files under Library/files, created during the
  // first case.
  EXPECT_TRUE(fs::is_directory(platform::Sandbox::libraryDirectory() + "/files"));
}

TEST_F(FilePluginTest, ProcessWideInstanceKeepsTheHostsOwn) {
  OVNFile::resetProcessWideInstance();
  auto helper = makePlugin();  // no host view controller
  // With no instance yet, even a plugin without a host view controller takes the process-wide
  // place.
  EXPECT_EQ(OVNFile::processWideInstance(), helper);
  auto controller = OVNViewController::create();
  auto host = std::make_shared<OVNFile>();
  host->setViewController(controller);
  host->pluginInitialize();
  // A plugin with a host view controller replaces it, and a later plugin without one, below, does
  // not.
  EXPECT_EQ(OVNFile::processWideInstance(), host);
  auto later = makePlugin();
  EXPECT_EQ(OVNFile::processWideInstance(), host);
}

// Code that cannot link the plugin resolves through the host's own instance, under the
// app's preferences: persistent is Library/files here, not Documents.
TEST_F(FilePluginTest, PathOperationAnswersThroughTheHostsInstance) {
  auto& registry = platform::ClassRegistry::shared();
  // The URL record is made before the reset, and is then used both with no process-wide instance
  // and with the host's.
  auto record = registry.callOperation(
      "OVNFilesystemURL", "fileSystemURLWithString:", "ovnfile://localhost/persistent/pin.png");
  ASSERT_TRUE(record);
  OVNFile::resetProcessWideInstance();
  // With no process-wide instance, the path operation answers null.
  EXPECT_EQ(registry.callOperation("OVNFile", "filesystemPathForURL:", *record), json(nullptr));
  auto controller = OVNViewController::create();
  controller->settings() = {{"iospersistentfilelocation", "Library"}};
  auto host = std::make_shared<OVNFile>();
  host->setViewController(controller);
  host->pluginInitialize();
  auto helper = makePlugin();  // default preferences, never the one asked
  // Answered by the host under its Library preference; the helper would have mapped persistent to
  // Documents.
  EXPECT_EQ(registry.callOperation("OVNFile", "filesystemPathForURL:", *record),
            json(platform::Sandbox::libraryDirectory() + "/files/pin.png"));
}

TEST_F(FilePluginTest, PathProviderByClassName) {
  // Made by class name with no view controller or delegate, so persistent keeps its default
  // Documents root.
  auto made = platform::ClassRegistry::shared().create<OVNPlugin>("OVNFile");
  ASSERT_TRUE(made);
  made->pluginInitialize();
  auto provider = std::dynamic_pointer_cast<OVNFilesystemPathProvider>(made);
  ASSERT_TRUE(provider);
  auto record = platform::ClassRegistry::shared().callOperation(
      "OVNFilesystemURL", "fileSystemURLWithString:", "ovnfile://localhost/persistent/maps/a.kml");
  EXPECT_EQ(provider->filesystemPathForURL(*record), docs_ + "/maps/a.kml");
  auto photo = platform::ClassRegistry::shared().callOperation(
      "OVNFilesystemURL",
      "fileSystemURLWithString:", "assets-library://asset/asset.JPG?id=1&ext=JPG");
  // A photo URL has no local path.
  EXPECT_EQ(provider->filesystemPathForURL(*photo), std::nullopt);
}

TEST_F(FilePluginTest, RequestFileSystem) {
  Sent persistent = call("requestFileSystem", {1, 0});
  EXPECT_EQ(persistent.status, 1);
  EXPECT_EQ((*persistent.message)["name"], "persistent");
  EXPECT_EQ((*persistent.message)["root"]["fullPath"], "/");
  EXPECT_EQ((*persistent.message)["root"]["filesystemName"], "persistent");
  // Types outside the known ones, above or below, give status 9 with 1.
  for (json type : {json(99), json(-1)}) {
    Sent refused = call("requestFileSystem", {type, 0});
    EXPECT_EQ(refused.status, 9);
    EXPECT_EQ(refused.message, json(1));
  }
  // A requested size of INT64_MAX is refused with status 6 and 10.
  Sent tooBig = call("requestFileSystem", {1, json(INT64_MAX)});
  EXPECT_EQ(tooBig.status, 6);
  EXPECT_EQ(tooBig.message, json(10));
  Sent all = call("requestAllFileSystems", json::array());
  // One entry for each of the ten default file systems.
  EXPECT_EQ(all.message->size(), 10u);
  Sent paths = call("requestAllPaths", json::array());
  // Paths are answered as file URLs ending in a slash.
  EXPECT_EQ((*paths.message)["documentsDirectory"], "file://" + docs_ + "/");
  // Answering requestAllPaths leaves a Cloud folder under Library.
  EXPECT_TRUE(fs::is_directory(platform::Sandbox::libraryDirectory() + "/Cloud"));
  // The free bytes of the volume holding Documents, as the kernel counts them; other
  // programs write meanwhile, so the answer lies between two readings taken around it.
  auto freeBytes = [&] {
    struct statvfs info {};
    EXPECT_EQ(::statvfs(docs_.c_str(), &info), 0);
    // Blocks free to unprivileged users times the fragment size, widened before the multiply so a
    // large volume cannot overflow.
    return static_cast<unsigned long long>(info.f_bavail) * info.f_frsize;
  };
  unsigned long long before = freeBytes();
  Sent space = call("getFreeDiskSpace", json::array());
  unsigned long long after = freeBytes();
  EXPECT_EQ(space.status, 1);
  const std::string& text = space.message->get_ref<const std::string&>();
  // The free space is answered as a string of decimal digits, not a JSON number.
  ASSERT_EQ(text.find_first_not_of("0123456789"), std::string::npos) << text;
  unsigned long long answered = std::stoull(text);
  // 64 << 20 is 64 MiB, the tolerance on each bound.
  constexpr unsigned long long kSlack = 64ull << 20;
  EXPECT_GE(answered + kSlack, std::min(before, after)) << text;
  EXPECT_LE(answered, std::max(before, after) + kSlack) << text;
}

TEST_F(FilePluginTest, Resolving) {
  writeFile(docs_ + "/NoCloud/n.txt", "n");
  writeFile(docs_ + "/my notes/a.txt", "a");
  // A path with no scheme is refused with status 9 and 5.
  Sent noScheme = call("resolveLocalFileSystemURI", {"persistent/a.txt"});
  EXPECT_EQ(noScheme.status, 9);
  EXPECT_EQ(noScheme.message, json(5));
  // A file under Documents/NoCloud lies under more than one file system's root; it resolves to
  // documents-nosync, with its path taken from that deepest root.
  Sent deepest = call("resolveLocalFileSystemURI", {"file://" + docs_ + "/NoCloud/n.txt"});
  EXPECT_EQ(deepest.status, 1);
  EXPECT_EQ((*deepest.message)["filesystemName"], "documents-nosync");
  EXPECT_EQ((*deepest.message)["fullPath"], "/n.txt");
  // Spaces stay literal in the answered path.
  Sent spaces = call("resolveLocalFileSystemURI", {url("persistent", "/my notes/a.txt")});
  EXPECT_EQ((*spaces.message)["fullPath"], "/my notes/a.txt");
  // A file outside every root is refused with status 9.
  Sent outside = call("resolveLocalFileSystemURI", {"file:///etc/hostname"});
  EXPECT_EQ(outside.status, 9);
  Sent missing = call("resolveLocalFileSystemURI", {url("persistent", "/none")});
  EXPECT_EQ(missing.message, json(1));
  // No photo was added, yet the URL resolves; both name and fullPath keep the query string.
  Sent photo =
      call("resolveLocalFileSystemURI", {"assets-library://asset/asset.JPG?id=1000000001&ext=JPG"});
  EXPECT_EQ(*photo.message,
            (json{{"isFile", true},
                  {"isDirectory", false},
                  {"name", "asset.JPG?id=1000000001&ext=JPG"},
                  {"fullPath", "/asset/asset.JPG?id=1000000001&ext=JPG"},
                  {"filesystemName", "assets-library"},
                  {"nativeURL", "assets-library://asset/asset.JPG?id=1000000001&ext=JPG"}}));
}

TEST_F(FilePluginTest, EveryActionAnswersAURLOfNoFileSystem) {
  const char* actions[] = {"getFile",
                           "getDirectory",
                           "getParent",
                           "setMetadata",
                           "remove",
                           "removeRecursively",
                           "copyTo",
                           "moveTo",
                           "getFileMetadata",
                           "readEntries",
                           "readAsText",
                           "readAsDataURL",
                           "readAsArrayBuffer",
                           "readAsBinaryString",
                           "write",
                           "truncate"};
  for (const char* action : actions) {
    SCOPED_TRACE(action);
    // Each action is tried with a URL on an unknown file system and with no arguments at all; both
    // answer status 6 and 1.
    for (json arguments : {json{url("nosuch", "/a"), url("persistent", "/"), "x"}, json::array()}) {
      Sent answer = call(action, arguments);
      EXPECT_EQ(answer.status, 6);
      EXPECT_EQ(answer.message, json(1));
    }
  }
}

TEST_F(FilePluginTest, RemovingRootsIsRefused) {
  // The persistent root given as an empty path and as a slash, the same Documents folder reached
  // through the root file system, and root itself.
  for (json arguments : {json{url("persistent", "")}, json{url("persistent", "/")},
                         json{url("root", "/Documents")}, json{url("root", "/")}}) {
    SCOPED_TRACE(arguments.dump());
    for (const char* action : {"remove", "removeRecursively"}) {
      Sent answer = call(action, arguments);
      EXPECT_EQ(answer.status, 6);
      EXPECT_EQ(answer.message, json(6));
    }
  }
  // The refusals left Documents in place.
  EXPECT_TRUE(fs::is_directory(docs_));
}

TEST_F(FilePluginTest, DirectoriesAndTests) {
  // A created directory's fullPath ends with a slash.
  Sent made = call("getDirectory", {url("persistent", "/"), "sub", {{"create", true}}});
  EXPECT_EQ((*made.message)["fullPath"], "/sub/");
  // Without the options argument, an existing directory is found.
  Sent twoArguments = call("getDirectory", {url("persistent", "/"), "sub"});
  EXPECT_EQ((*twoArguments.message)["isDirectory"], true);
  writeFile(docs_ + "/f.txt", "f");
  // These take plain paths, not URLs; a regular file is not reported as a directory.
  EXPECT_EQ(call("testDirectoryExists", {docs_ + "/f.txt"}).message, json(0));
  EXPECT_EQ(call("testDirectoryExists", {docs_ + "/sub"}).message, json(1));
  EXPECT_EQ(call("testFileExists", {docs_ + "/f.txt"}).message, json(1));
  EXPECT_EQ(call("testFileExists", {"/etc/hostname"}).message, json(0));
  // A new name holding a colon is refused with 5.
  Sent badName = call("moveTo", {url("persistent", "/f.txt"), url("persistent", "/"), "a:b"});
  EXPECT_EQ(badName.message, json(5));
  // Without a new name, the copy keeps the source's name.
  Sent copied = call("copyTo", {url("persistent", "/f.txt"), url("persistent", "/sub")});
  EXPECT_EQ((*copied.message)["fullPath"], "/sub/f.txt");
  Sent local = call("_getLocalFilesystemPath", {url("persistent", "/f.txt")});
  EXPECT_EQ(local.message, json(docs_ + "/f.txt"));
  // A photo URL has no local path, answered with status 9 and a text message.
  Sent photo = call("_getLocalFilesystemPath", {"assets-library://asset/asset.JPG?id=1&ext=JPG"});
  EXPECT_EQ(photo.status, 9);
  EXPECT_EQ(photo.message, json("Cannot resolve URL to a file"));
}

TEST_F(FilePluginTest, BundleIsReadOnly) {
  std::string index = bundle_.string() + "/www/index.html";
  // Every action that would change a bundle file or put one there, including moveTo out of the
  // bundle, which would remove its source.
  const std::pair<const char*, json> calls[] = {
      {"write", {url("bundle", "/www/index.html"), "x", 0}},
      {"truncate", {url("bundle", "/www/index.html"), 0}},
      {"remove", {url("bundle", "/www/index.html")}},
      {"removeRecursively", {url("bundle", "/www")}},
      {"getFile", {url("bundle", "/www/"), "new.txt", {{"create", true}}}},
      {"setMetadata", {url("bundle", "/www/index.html"), {{"com.apple.MobileBackup", 1}}}},
      {"copyTo", {url("temporary", "/"), url("bundle", "/www/"), "t"}},
      {"moveTo", {url("bundle", "/www/index.html"), url("temporary", "/"), "i.html"}},
  };
  // A source in temporary for the copyTo into the bundle, so that case is refused for its target
  // rather than for a missing source.
  writeFile(platform::Sandbox::temporaryDirectory() + "/t", "t");
  for (const auto& [action, arguments] : calls) {
    SCOPED_TRACE(action);
    Sent answer = call(action, arguments);
    EXPECT_EQ(answer.status, 6);
    EXPECT_EQ(answer.message, json(6));
  }
  EXPECT_EQ(readFile(index), "<p>hi</p>");
  EXPECT_FALSE(fs::exists(bundle_ / "www" / "new.txt"));
  // Copying out of the bundle is allowed.
  Sent copyOut =
      call("copyTo", {url("bundle", "/www/index.html"), url("temporary", "/"), "i.html"});
  EXPECT_EQ(copyOut.status, 1);
}

TEST_F(FilePluginTest, ReadingActions) {
  writeFile(docs_ + "/hello.txt", "hello");
  writeFile(docs_ + "/bad.txt", "\xff\xfe");
  writeFile(docs_ + "/blob.zzz", "ab");
  std::string all;
  // All 256 byte values, for the binary-string check below.
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  writeFile(docs_ + "/all.bin", all);
  std::string hello = url("persistent", "/hello.txt");
  struct Case {
    const char* action;
    json arguments;
    int status;
    json message;
  };
  const Case cases[] = {
      {"readAsText", {hello, "utf-8", 0, 5}, 1, "hello"},
      {"readAsText", {hello, "UTF-8", 1, 4}, 1, "ell"},
      {"readAsText", {hello, "UTF-8", 0, -1}, 1, "hello"},
      {"readAsText", {hello, "UTF-8", nullptr, nullptr}, 1, ""},
      {"readAsText", {hello, "latin1", 0, 5}, 6, 5},
      {"readAsText", {url("persistent", "/bad.txt"), "UTF-8", 0, -1}, 6, 5},
      {"readAsText", {hello, "UTF-8", -2, -1}, 6, 9},
      {"readAsDataURL", {hello, 0, -1}, 1, "data:text/plain;base64,aGVsbG8="},
      {"readAsDataURL", {url("persistent", "/blob.zzz"), 0, -1}, 1, "data:*/*;base64,YWI="},
      {"readAsArrayBuffer", {url("persistent", "/missing"), 0, -1}, 6, 1},
      {"readAsArrayBuffer", {hello, 1, 3}, 1, json::binary({'e', 'l'})},
  };
  // Captures log lines so the refused encoding's message can be checked after the loop.
  platform::LogCapture log(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action + c.arguments.dump());
    Sent answer = call(c.action, c.arguments);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.message, c.message);
  }
  EXPECT_TRUE(log.contains("Only UTF-8 encodings are currently supported by readAsText"));
  Sent binary = call("readAsBinaryString", {url("persistent", "/all.bin"), 0, -1});
  // readAsBinaryString treats each byte as the code point of the same value and sends it as UTF-8:
  // bytes below 0x80 stay single, others become two bytes, e.g. 0xE9 becomes 0xC3 0xA9.
  std::string expected;
  for (int i = 0; i < 256; ++i) {
    if (i < 0x80) {
      expected.push_back(static_cast<char>(i));
    } else {
      expected.push_back(static_cast<char>(0xC0 | (i >> 6)));
      expected.push_back(static_cast<char>(0x80 | (i & 0x3F)));
    }
  }
  EXPECT_EQ(binary.message, json(expected));
}

TEST_F(FilePluginTest, WritingActions) {
  std::string target = url("persistent", "/w.txt");
  writeFile(docs_ + "/w.txt", "abcdef");
  // Writing "xyz" at offset 2 of "abcdef" gives "abxyz": the file ends where the write ends, and
  // the answer is the 3 bytes written.
  Sent written = call("write", {target, "xyz", 2});
  EXPECT_EQ(written.status, 1);
  EXPECT_EQ(written.message, json(3));
  EXPECT_EQ(readFile(docs_ + "/w.txt"), "abxyz");
  // A refused type changes nothing.
  Sent number = call("write", {target, 42, 0});
  EXPECT_EQ(number.status, 9);
  EXPECT_EQ(number.message, json("Invalid parameter type"));
  EXPECT_EQ(readFile(docs_ + "/w.txt"), "abxyz");
  // A negative offset is refused with 9.
  Sent negative = call("write", {target, "q", -1});
  EXPECT_EQ(negative.message, json(9));
  // Binary data is written as raw bytes, the zero byte included, leaving a 7-byte file.
  Sent binary = call("write", {target, json::binary({0, 255}), 5});
  EXPECT_EQ(binary.message, json(2));
  EXPECT_EQ(readFile(docs_ + "/w.txt"), std::string("abxyz\0\xff", 7));
  // An empty write at 0 empties the file and answers 0 as a floating-point number.
  Sent empty = call("write", {target, "", 0});
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.message, json(0.0));
  EXPECT_EQ(readFile(docs_ + "/w.txt"), "");
  // Writing to a missing file creates it.
  Sent created = call("write", {url("persistent", "/new.txt"), "n", 0});
  EXPECT_EQ(created.message, json(1));
  EXPECT_EQ(readFile(docs_ + "/new.txt"), "n");
  // A photo URL refuses writes with status 6 and 6.
  Sent photo = call("write", {"assets-library://asset/asset.JPG?id=1&ext=JPG", "x", 0});
  EXPECT_EQ(photo.status, 6);
  EXPECT_EQ(photo.message, json(6));
  // truncate answers the new length; a negative length gives 9 and a missing file gives 1.
  Sent cut = call("truncate", {url("persistent", "/new.txt"), 0});
  EXPECT_EQ(cut.message, json(0));
  EXPECT_EQ(call("truncate", {url("persistent", "/new.txt"), -1}).message, json(9));
  EXPECT_EQ(call("truncate", {url("persistent", "/none.txt"), 0}).message, json(1));
}

// A name holding a NUL would be cut there by the system calls: every action taking a name
// refuses it as getFile does, and nothing lands under the cut name.
TEST_F(FilePluginTest, NamesWithANulAreRefused) {
  writeFile(docs_ + "/f.txt", "f");
  // The explicit length of 11 keeps the bytes after the NUL in the string.
  const std::string evil("c.txt\0.evil", 11);
  struct Case {
    const char* action;
    json arguments;
  };
  const Case cases[] = {
      {"copyTo", {url("persistent", "/f.txt"), url("persistent", "/"), evil}},
      {"moveTo", {url("persistent", "/f.txt"), url("persistent", "/"), evil}},
      {"getFile", {url("persistent", "/"), evil, {{"create", true}}}},
      {"getDirectory", {url("persistent", "/"), evil, {{"create", true}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    Sent answer = call(c.action, c.arguments);
    EXPECT_EQ(answer.status, 6);
    EXPECT_EQ(answer.message, json(5));
    // Checked after each case, so no action created the cut name.
    EXPECT_FALSE(fs::exists(docs_ + "/c.txt"));
  }
  EXPECT_EQ(readFile(docs_ + "/f.txt"), "f");
  // The NUL also makes testFileExists answer 0, though f.txt exists.
  EXPECT_EQ(call("testFileExists", {docs_ + std::string("/f.txt\0x", 8)}).message, json(0));
  // The file system refuses it too, whoever calls.
  auto persistent = plugin_->fileSystemByName("persistent");
  OVNFileSystem::Answer copied;
  // Called on the file system itself, bypassing the plugin's action; the arguments are destination
  // directory, new name, source file system, source URL and a copy flag, and the completion stores
  // its answer.
  persistent->copyFileToURL(OVNFilesystemURL::fileSystemURLWithString(url("persistent", "/")), evil,
                            persistent,
                            OVNFilesystemURL::fileSystemURLWithString(url("persistent", "/f.txt")),
                            true, [&](OVNFileSystem::Answer answer) { copied = answer; });
  // The completion has run before copyFileToURL returned.
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->message(), json(5));
  EXPECT_FALSE(fs::exists(docs_ + "/c.txt"));
}

TEST_F(FilePluginTest, WorkThatThrowsIsStillAnswered) {
  // Registered beside the defaults with its root at Documents, so t.txt below exists for it.
  plugin_->registerFilesystem(
      std::make_shared<filetest::ThrowingFilesystem>("throwing", docs_, false));
  writeFile(docs_ + "/t.txt", "abc");
  std::string target = url("throwing", "/t.txt");
  struct Case {
    const char* action;
    json arguments;
    int code;
  };
  // Each read that throws answers 4 and the write answers 9, all with status 6.
  const Case cases[] = {
      {"readAsText", {target, "UTF-8", 0, -1}, 4},
      {"readAsDataURL", {target, 0, -1}, 4},
      {"readAsArrayBuffer", {target, 0, -1}, 4},
      {"readAsBinaryString", {target, 0, -1}, 4},
      {"write", {target, "x", 0}, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    Sent answer = call(c.action, c.arguments);
    EXPECT_EQ(answer.status, 6);
    EXPECT_EQ(answer.message, json(c.code));
  }
}

// Reads are bounded, and a file grows by truncation only as far as a read can hold.
TEST_F(FilePluginTest, ASparseGiantIsRefusedNotRead) {
  std::string giant = docs_ + "/giant.bin";
  writeFile(giant, "");
  // Grows the file to 1e12 bytes without writing them, leaving it sparse where the file system
  // allows.
  fs::resize_file(giant, static_cast<uintmax_t>(1e12));
  // Reading it whole is refused with 4 rather than attempted.
  EXPECT_EQ(call("readAsArrayBuffer", {url("persistent", "/giant.bin"), 0, -1}).message, json(4));
  EXPECT_EQ(call("readAsDataURL", {url("persistent", "/giant.bin"), 0, -1}).message, json(4));
  writeFile(docs_ + "/small.bin", "ab");
  // Growing a 2-byte file to 1e12 bytes is refused with 10 and leaves its size alone; growing it
  // to 16 bytes succeeds and answers 16.
  Sent grown = call("truncate", {url("persistent", "/small.bin"), 1e12});
  EXPECT_EQ(grown.status, 6);
  EXPECT_EQ(grown.message, json(10));
  EXPECT_EQ(fs::file_size(docs_ + "/small.bin"), 2u);
  EXPECT_EQ(call("truncate", {url("persistent", "/small.bin"), 16}).message, json(16));
  EXPECT_EQ(fs::file_size(docs_ + "/small.bin"), 16u);
}

}  // namespace
