/*
 * Checks how a URL string is split into a filesystem name and a full path, both through the static
 * parser and through the class registry's call by name. The table covers the ovnfile and
 * assets-library forms, percent-decoding, and inputs that yield neither a name nor a path.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/foundation/ClassRegistry.h"
#include "plugins/file/OVNFile.h"
#include "plugins/file/OVNFilesystemURL.h"

namespace {

// An unset optional means the parser must give no value; an empty string means it gives an empty
// one.
struct Case {
  const char* text;
  std::optional<std::string> name;
  std::optional<std::string> fullPath;
};

TEST(FilesystemURL, NameAndFullPathFollowTheURLForms) {
  // A bare host gives an empty path, and a trailing slash or a query stays in the path. Escapes
  // decode once and '..' is kept literally. Another host, another scheme or an upper-case scheme
  // gives nothing.
  const Case cases[] = {
      {"ovnfile://localhost/persistent/notes/a.txt", "persistent", "/notes/a.txt"},
      {"ovnfile://localhost/persistent", "persistent", ""},
      {"ovnfile://localhost/persistent/", "persistent", "/"},
      {"ovnfile://localhost/persistent/notes/", "persistent", "/notes/"},
      {"ovnfile://localhost/", std::nullopt, ""},
      {"ovnfile://localhost", std::nullopt, ""},
      {"ovnfile://localhost/persistent/my%20notes/a.txt", "persistent", "/my notes/a.txt"},
      {"ovnfile://localhost/persistent/a.txt?v=2", "persistent", "/a.txt?v=2"},
      {"ovnfile://localhost/persistent/%252E%252E/x", "persistent", "/%2E%2E/x"},
      {"ovnfile://localhost/persistent/../x", "persistent", "/../x"},
      {"ovnfile://127.0.0.1/persistent/a.txt", std::nullopt, std::nullopt},
      {"file:///tmp/a.txt", std::nullopt, std::nullopt},
      {"OVNFILE://localhost/persistent/a.txt", std::nullopt, std::nullopt},
      {"assets-library://asset/asset.JPG?id=1000000001&ext=JPG", "assets-library",
       "/asset/asset.JPG?id=1000000001&ext=JPG"},
      // Bytes no file name can hold: a NUL, a byte that is not UTF-8.
      {"ovnfile://localhost/persistent/a%00b", std::nullopt, std::nullopt},
      {"ovnfile://localhost/persistent/a%FFb", std::nullopt, std::nullopt},
      {"not a url", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    OVNFilesystemURL url = OVNFilesystemURL::fileSystemURLWithString(c.text);
    EXPECT_EQ(url.fileSystemName(), c.name);
    EXPECT_EQ(url.fullPath(), c.fullPath);
  }
}

// Text with a space does not parse into a URL at all.
TEST(FilesystemURL, TextThatDoesNotParseHasNoURL) {
  EXPECT_FALSE(OVNFilesystemURL::fileSystemURLWithString("a b").url().has_value());
  EXPECT_TRUE(OVNFilesystemURL::fileSystemURLWithString("ovnfile://localhost/temporary/x").url());
}

TEST(FilesystemURL, ClassOperationIsReachableByName) {
  registerFileClasses();
  auto& registry = platform::ClassRegistry::shared();
  auto record = registry.callOperation(
      "OVNFilesystemURL", "fileSystemURLWithString:", "ovnfile://localhost/temporary/a%20b.txt");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(*record, (nlohmann::json{{"url", "ovnfile://localhost/temporary/a%20b.txt"},
                                     {"fileSystemName", "temporary"},
                                     {"fullPath", "/a b.txt"}}));
  // A non-string argument still gets a record, with every field null.
  auto none = registry.callOperation("OVNFilesystemURL", "fileSystemURLWithString:", 42);
  EXPECT_EQ(*none,
            (nlohmann::json{{"url", nullptr}, {"fileSystemName", nullptr}, {"fullPath", nullptr}}));
  // Registering the file classes also makes the plugin constructible by the name OVNFile.
  EXPECT_TRUE((registry.hasFactory<OVNPlugin>("OVNFile")));
}

}  // namespace
