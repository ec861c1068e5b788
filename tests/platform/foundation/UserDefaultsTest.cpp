#include "platform/foundation/UserDefaults.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileUtil.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Sandbox.h"
#include "tests/support/SourceDir.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

using json = nlohmann::json;

// Each test runs on a fresh home without a main bundle, starting as after a restart.
class UserDefaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto main = Bundle::mainBundle()) previousMain_ = main->bundlePath();
    Bundle::setMainBundlePath("");
    UserDefaults::resetAll();
  }
  void TearDown() override {
    UserDefaults::resetAll();
    Bundle::setMainBundlePath(previousMain_);
  }

  json stored(const std::string& name) const {
    std::optional<std::string> text =
        FileUtil::readFile(Sandbox::preferencesDirectory() + "/" + name + ".json");
    return text ? json::parse(*text) : json();
  }

  ScopedTestHome home_;
  std::string previousMain_;
};

TEST_F(UserDefaultsTest, ValuesSurviveARestart) {
  auto defaults = UserDefaults::standard();
  defaults->setObject("Mozilla/5.0 (X11)", "Orvane-User-Agent");
  defaults->setObject(12, "count");
  defaults->setObject(true, "flag");
  defaults->setObject({{"a", json::array({1, 2})}}, "nested");
  defaults->setObject("gone", "removed");
  defaults->removeObjectForKey("removed");

  UserDefaults::resetAll();  // as a new process on the same home
  EXPECT_EQ(defaults->stringForKey("Orvane-User-Agent"), "Mozilla/5.0 (X11)");
  EXPECT_EQ(defaults->integerForKey("count"), 12);
  EXPECT_TRUE(defaults->boolForKey("flag"));
  EXPECT_EQ(defaults->objectForKey("nested"), json({{"a", json::array({1, 2})}}));
  EXPECT_EQ(defaults->objectForKey("removed"), std::nullopt);

  UserDefaults fresh("");  // a separate object reads the same file
  EXPECT_EQ(fresh.integerForKey("count"), 12);
}

TEST_F(UserDefaultsTest, EveryChangeIsStoredAtOnceInAPrivateFile) {
  auto defaults = UserDefaults::standard();
  std::string path = Sandbox::preferencesDirectory() + "/standard.json";
  EXPECT_EQ(defaults->filePath(), path);

  defaults->setObject("v1", "serverBasePath");
  EXPECT_EQ(stored("standard"), json({{"serverBasePath", "v1"}}));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(Sandbox::preferencesDirectory())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_THAT(names, ::testing::ElementsAre("standard.json"));

  defaults->removeObjectForKey("serverBasePath");
  EXPECT_EQ(stored("standard"), json::object());
}

TEST_F(UserDefaultsTest, TheStandardSuiteIsNamedAfterTheBundleIdentifier) {
  fs::path bundle = fs::path(home_.path()) / "Demo.app";
  fs::copy(std::string(ORVANE_SOURCE_DIR) + "/tests/fixtures/foundation/bundle", bundle,
           fs::copy_options::recursive);
  ASSERT_TRUE(Bundle::setMainBundlePath(bundle.string()));

  UserDefaults::standard()->setObject("12", "lastBinaryVersionCode");
  EXPECT_EQ(stored("com.example.orvane.demo"), json({{"lastBinaryVersionCode", "12"}}));
  EXPECT_FALSE(fs::exists(Sandbox::preferencesDirectory() + "/standard.json"));
}

TEST_F(UserDefaultsTest, RegisteredDefaultsAreReadAfterStoredValuesAndNeverStored) {
  auto defaults = UserDefaults::standard();
  defaults->registerDefaults({{"UserAgent", "registered agent"}, {"shared", "registered"}});
  defaults->registerDefaults(json::array({1}));  // not a dictionary: ignored
  defaults->setObject("stored", "shared");

  EXPECT_EQ(defaults->stringForKey("UserAgent"), "registered agent");
  EXPECT_EQ(defaults->stringForKey("shared"), "stored");
  EXPECT_EQ(stored("standard"), json({{"shared", "stored"}}));

  defaults->removeObjectForKey("shared");
  EXPECT_EQ(defaults->stringForKey("shared"), "registered");

  ASSERT_TRUE(defaults->synchronize());
  EXPECT_EQ(stored("standard"), json::object());
  UserDefaults::resetAll();
  EXPECT_EQ(defaults->objectForKey("UserAgent"), std::nullopt);
}

TEST_F(UserDefaultsTest, ANamedSuiteKeepsItsOwnFile) {
  auto push = UserDefaults::suite("skelmar-plugin-push");
  ASSERT_TRUE(push);
  EXPECT_EQ(UserDefaults::suite("skelmar-plugin-push"), push);
  push->setObject("abc", "token");

  EXPECT_EQ(stored("skelmar-plugin-push"), json({{"token", "abc"}}));
  EXPECT_EQ(UserDefaults::standard()->objectForKey("token"), std::nullopt);
  UserDefaults::resetAll();
  EXPECT_EQ(UserDefaults::suite("skelmar-plugin-push")->stringForKey("token"), "abc");

  for (const std::string& name :
       {std::string(), std::string("."), std::string(".."), std::string("../escape"),
        std::string("a/b"), std::string("nul\0name", 8)}) {
    EXPECT_EQ(UserDefaults::suite(name), nullptr) << name;
  }
}

TEST_F(UserDefaultsTest, SuitesFollowTheHome) {
  auto defaults = UserDefaults::standard();
  defaults->setObject("first", "where");
  {
    ScopedTestHome other;
    EXPECT_EQ(defaults->objectForKey("where"), std::nullopt);
    defaults->setObject("second", "where");
    EXPECT_EQ(defaults->stringForKey("where"), "second");
  }
  EXPECT_EQ(defaults->stringForKey("where"), "first");
}

TEST_F(UserDefaultsTest, ReadingsFollowThePlatformRules) {
  struct Case {
    json value;
    bool asBool;
    int64_t asInteger;
    double asDouble;
    std::optional<std::string> asString;
  };
  const Case cases[] = {
      {"YES", true, 0, 0.0, "YES"},
      {" 12abc", true, 12, 12.0, " 12abc"},
      {"0", false, 0, 0.0, "0"},
      {"2.5", true, 2, 2.5, "2.5"},
      {true, true, 1, 1.0, "1"},
      {false, false, 0, 0.0, "0"},
      {7, true, 7, 7.0, "7"},
      {-1.75, true, -1, -1.75, "-1.75"},
      {json::array({1}), false, 0, 0.0, std::nullopt},
      {nullptr, false, 0, 0.0, std::nullopt},
  };
  auto defaults = UserDefaults::standard();
  for (const Case& c : cases) {
    defaults->setObject(c.value, "key");
    EXPECT_EQ(defaults->boolForKey("key"), c.asBool) << c.value;
    EXPECT_EQ(defaults->integerForKey("key"), c.asInteger) << c.value;
    EXPECT_DOUBLE_EQ(defaults->doubleForKey("key"), c.asDouble) << c.value;
    EXPECT_EQ(defaults->stringForKey("key"), c.asString) << c.value;
  }
  EXPECT_FALSE(defaults->boolForKey("absent"));
  EXPECT_EQ(defaults->integerForKey("absent"), 0);
  EXPECT_EQ(defaults->doubleForKey("absent"), 0.0);
  EXPECT_EQ(defaults->stringForKey("absent"), std::nullopt);
}

TEST_F(UserDefaultsTest, AnUnreadableFileStartsEmpty) {
  { std::ofstream(Sandbox::preferencesDirectory() + "/standard.json") << "{not json"; }
  LogCapture log(true);
  EXPECT_EQ(UserDefaults::standard()->objectForKey("x"), std::nullopt);
  EXPECT_TRUE(log.containsSubstring("UserDefaults: ignoring the unreadable file"));
  UserDefaults::standard()->setObject(1, "x");
  EXPECT_EQ(stored("standard"), json({{"x", 1}}));
}

TEST_F(UserDefaultsTest, SynchronizeReadsChangesMadeOnDisk) {
  auto defaults = UserDefaults::standard();
  defaults->setObject(1, "a");
  ASSERT_TRUE(FileUtil::writeAtomically(defaults->filePath(), R"({"a": 2})"));
  ASSERT_TRUE(defaults->synchronize());
  EXPECT_EQ(defaults->integerForKey("a"), 2);
}

TEST_F(UserDefaultsTest, ConcurrentWritersLoseNothing) {
  auto defaults = UserDefaults::standard();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([defaults, t] {
      for (int i = 0; i < 25; ++i) {
        std::string key = "k" + std::to_string(t) + "-" + std::to_string(i);
        defaults->setObject(i, key);
        EXPECT_EQ(defaults->integerForKey(key), i);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  UserDefaults::resetAll();
  EXPECT_EQ(defaults->integerForKey("k3-24"), 24);
  EXPECT_EQ(stored("standard").size(), 100u);
}

}  // namespace
}  // namespace platform
