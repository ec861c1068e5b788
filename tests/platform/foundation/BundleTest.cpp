/*
 * Tests reading an application bundle folder: its information property list in XML or binary form,
 * the process-wide main bundle, and resource look-up confined to the bundle. Each test runs on a
 * fresh copy of the fixture bundle inside a scoped test home, next to a file that lies outside the
 * bundle, so any look-up that escapes can be detected. The fixture records the main bundle path
 * before each test and restores it afterwards, because setMainBundlePath changes state the whole
 * process shares.
 */
#include "platform/foundation/Bundle.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <filesystem>
#include <fstream>

#include "platform/foundation/FileUtil.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Sandbox.h"
#include "tests/support/SourceDir.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

using json = nlohmann::json;

// The tests copy this fixture rather than use it in place, because some of them delete or rewrite
// its Info.plist.
const fs::path kBundleFixture =
    std::string(ORVANE_SOURCE_DIR) + "/tests/fixtures/foundation/bundle";

// Converts an XML property list to the binary form with libplist itself, so the reader is
// checked against an independent writer.
std::string xmlToBinary(const std::string& xml) {
  plist_t root = nullptr;
  plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
  // If libplist gives back no plist, the result is an empty string, which then fails the bplist00
  // prefix check in the caller.
  if (!root) return {};
  char* buffer = nullptr;
  uint32_t length = 0;
  // libplist allocates the buffer, so it is copied into the string first and then released with
  // plist_to_bin_free.
  plist_to_bin(root, &buffer, &length);
  std::string out(buffer, length);
  plist_to_bin_free(buffer);
  plist_free(root);
  return out;
}

// A copy of the fixture bundle in a fresh home, with a file beside it (outside the bundle).
class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bundlePath_ = fs::path(home_.path()) / "Demo.app";
    fs::copy(kBundleFixture, bundlePath_, fs::copy_options::recursive);
    std::ofstream(fs::path(home_.path()) / "outside.txt") << "secret";
    // Saved so that TearDown can put back the main bundle that was set before; an empty string
    // means none was set, and setting "" clears it.
    if (auto main = Bundle::mainBundle()) previousMain_ = main->bundlePath();
  }
  void TearDown() override { Bundle::setMainBundlePath(previousMain_); }

  std::string previousMain_;

  ScopedTestHome home_;
  fs::path bundlePath_;
};

TEST_F(BundleTest, ReadsTheInformationDictionary) {
  std::shared_ptr<Bundle> bundle = Bundle::bundleWithPath(bundlePath_.string());
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->bundlePath(), bundlePath_.string());
  // For this fixture the resource path is the bundle folder itself.
  EXPECT_EQ(bundle->resourcePath(), bundlePath_.string());
  EXPECT_EQ(bundle->bundleIdentifier(), "com.example.orvane.demo");
  EXPECT_EQ(bundle->executableName(), "MyApp");
  EXPECT_EQ(bundle->objectForInfoDictionaryKey("CFBundleVersion"), json("12"));
  // Plist values keep their types in JSON: strings stay strings, booleans stay booleans, and an
  // array of dictionaries becomes an array of objects.
  EXPECT_EQ(bundle->objectForInfoDictionaryKey("UIApplicationExitsOnSuspend"), json(false));
  EXPECT_EQ(bundle->objectForInfoDictionaryKey("CFBundleURLTypes"),
            json::parse(R"([{"CFBundleURLSchemes":["orvanedemo"]}])"));
  EXPECT_EQ(bundle->objectForInfoDictionaryKey("Missing"), std::nullopt);
}

TEST_F(BundleTest, BinaryAndXmlInfoPlistGiveTheSameDictionary) {
  std::string plistPath = (bundlePath_ / "Info.plist").string();
  json fromXml = Bundle::bundleWithPath(bundlePath_.string())->infoDictionary();

  // The XML file is rewritten in place as binary, so the second Bundle can only see the binary
  // form; bplist00 is the binary header.
  std::string binary = xmlToBinary(*FileUtil::readFile(plistPath));
  ASSERT_EQ(binary.rfind("bplist00", 0), 0u);
  ASSERT_TRUE(FileUtil::writeAtomically(plistPath, binary, 0644));
  json fromBinary = Bundle::bundleWithPath(bundlePath_.string())->infoDictionary();

  EXPECT_EQ(fromBinary, fromXml);
  EXPECT_EQ(fromBinary.value("CFBundleExecutable", ""), "MyApp");
}

TEST_F(BundleTest, MissingOrBrokenInfoPlistGivesAnEmptyDictionary) {
  fs::remove(bundlePath_ / "Info.plist");
  std::shared_ptr<Bundle> bundle = Bundle::bundleWithPath(bundlePath_.string());
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->infoDictionary(), json::object());
  EXPECT_EQ(bundle->bundleIdentifier(), std::nullopt);

  // A truncated XML file still yields a bundle with an empty dictionary, and the failure is logged
  // with the file's full path.
  std::ofstream(bundlePath_ / "Info.plist") << "<plist><dict><key>broken";
  LogCapture log(true);
  EXPECT_EQ(Bundle::bundleWithPath(bundlePath_.string())->infoDictionary(), json::object());
  EXPECT_TRUE(log.contains("Bundle: cannot read the information property list " +
                           (bundlePath_ / "Info.plist").string()));
}

// A missing path, a regular file and an empty path all give no bundle.
TEST_F(BundleTest, OnlyFoldersAreBundles) {
  EXPECT_EQ(Bundle::bundleWithPath((bundlePath_ / "missing").string()), nullptr);
  EXPECT_EQ(Bundle::bundleWithPath((bundlePath_ / "config.xml").string()), nullptr);
  EXPECT_EQ(Bundle::bundleWithPath(""), nullptr);
}

TEST_F(BundleTest, MainBundleIsSetAndCleared) {
  ASSERT_TRUE(Bundle::setMainBundlePath(bundlePath_.string()));
  ASSERT_TRUE(Bundle::mainBundle());
  EXPECT_EQ(Bundle::mainBundle()->bundlePath(), bundlePath_.string());

  // A failed set clears the main bundle instead of keeping the previous one, and an empty path
  // succeeds and clears it too.
  EXPECT_FALSE(Bundle::setMainBundlePath((bundlePath_ / "missing").string()));
  EXPECT_EQ(Bundle::mainBundle(), nullptr);

  ASSERT_TRUE(Bundle::setMainBundlePath(bundlePath_.string()));
  EXPECT_TRUE(Bundle::setMainBundlePath(""));
  EXPECT_EQ(Bundle::mainBundle(), nullptr);
}

struct ResourceCase {
  std::string name, type, directory;
  std::string expected;  // relative to the bundle; "-" for nothing
};

TEST_F(BundleTest, FindsResourcesInsideTheBundleOnly) {
  // Adds two links. www/styles leads back into the bundle and must be followed; www/leak.txt leads
  // to the outside file and must be refused.
  fs::create_directory_symlink(bundlePath_ / "www/css", bundlePath_ / "www/styles");
  fs::create_symlink(fs::path(home_.path()) / "outside.txt", bundlePath_ / "www/leak.txt");
  std::shared_ptr<Bundle> bundle = Bundle::bundleWithPath(bundlePath_.string());
  ASSERT_TRUE(bundle);

  // The name, a dot and the type are joined under the folder, and the type matches with or without
  // its leading dot. A name may carry its own extension or subfolder. For example {"index",
  // ".html", "www"} finds www/index.html. An empty folder means the bundle root, so a plain
  // index.html is not found there. An empty name, any path that climbs with .., absolute names or
  // folders, and links that lead out all give nothing.
  const ResourceCase cases[] = {
      {"index", "html", "www", "www/index.html"},
      {"index.html", "", "www", "www/index.html"},
      {"index", ".html", "www", "www/index.html"},
      {"www/orvane", "js", "", "www/orvane.js"},
      {"app", "css", "www/css", "www/css/app.css"},
      {"app.css", "", "www/styles", "www/css/app.css"},  // a link that stays inside
      {"config", "xml", "", "config.xml"},
      {"www", "", "", "www"},  // folders are resources too
      {"missing", "html", "www", "-"},
      {"index", "htm", "www", "-"},
      {"index", "html", "", "-"},
      {"", "", "www", "-"},
      {"../outside", "txt", "", "-"},
      {"outside.txt", "", "..", "-"},
      {"outside.txt", "", "www/../..", "-"},
      {"leak", "txt", "www", "-"},  // a link leading out
      {"passwd", "", "/etc", "-"},
      {"/etc/passwd", "", "", "-"},
  };
  for (const ResourceCase& c : cases) {
    std::optional<std::string> path = bundle->pathForResource(c.name, c.type, c.directory);
    std::string label = c.name + " | " + c.type + " | " + c.directory;
    if (c.expected == "-") {
      EXPECT_EQ(path, std::nullopt) << label;
    } else {
      // Found paths are resolved, so app.css looked up through www/styles is reported as
      // www/css/app.css.
      EXPECT_EQ(path, (bundlePath_ / c.expected).string()) << label;
    }
  }
}

}  // namespace
}  // namespace platform
