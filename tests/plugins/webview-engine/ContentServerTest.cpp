// The server side of the engine: origin, start folder and snapshots, the server-base-path
// actions and the file-URL rewrite. Headless: the handler is driven without a web view.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/bridge/OVNCommandDelegate.h"
#include "host/bridge/OVNInvokedUrlCommand.h"
#include "host/bridge/OVNPluginResult.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileUtil.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/UserDefaults.h"
#include "plugins/webview-engine/OVNLocalServer.h"
#include "plugins/webview-engine/VRNAssetHandler.h"
#include "tests/plugins/webview-engine/ContentServerFixture.h"
#include "tests/support/RecordingCommandDelegate.h"
#include "tests/support/SourceDir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::RecordingCommandDelegate;

// A task the handler can answer without a web view. It keeps the status and body it receives and
// ignores finish and failure, so a task that fails leaves status empty.
class SilentTask : public platform::URLSchemeTask {
 public:
  explicit SilentTask(std::string url) : request_(platform::URLRequest::withURL(std::move(url))) {}
  const platform::URLRequest& request() const override { return request_; }
  void didReceiveResponse(const platform::URLResponse& response) override {
    status = response.statusCode;
  }
  // Chunks are appended, so a body sent in several parts is joined into one.
  void didReceiveData(std::string data) override { body += data; }
  void didFinish() override {}
  void didFailWithError(const platform::WebError&) override {}
  std::optional<int> status;
  std::string body;

 private:
  platform::URLRequest request_;
};

// Returns the body only for status 200. Otherwise it returns the status in angle brackets, so a
// 404 gives "<404>" and no response at all gives "<0>", and the failure message shows what
// happened.
std::string serveBody(const VRNAssetHandler& handler, const std::string& url) {
  SilentTask task(url);
  handler.answerTask(task);
  return task.status == 200 ? task.body : "<" + std::to_string(task.status.value_or(0)) + ">";
}

// Every command carries the callback id "Engine1", which the tests check on each answer.
OVNInvokedUrlCommand command(json arguments, const std::string& action) {
  return OVNInvokedUrlCommand(std::move(arguments), "Engine1", "OVNWKWebViewEngine", action);
}

TEST(ContentServerOrigin, SchemeAndHostFromThePreferences) {
  struct Case {
    json settings;
    std::string scheme;
    std::string origin;
  };
  // The schemes http, https and file are refused and fall back to "vorna". The hostname setting
  // changes only the host part of the origin.
  const std::vector<Case> cases = {
      {json::object(), "vorna", "vorna://localhost"},
      {{{"iosscheme", "myapp"}}, "myapp", "myapp://localhost"},
      {{{"iosscheme", "http"}}, "vorna", "vorna://localhost"},
      {{{"iosscheme", "https"}}, "vorna", "vorna://localhost"},
      {{{"iosscheme", "file"}}, "vorna", "vorna://localhost"},
      {{{"hostname", "app.example"}}, "vorna", "vorna://app.example"},
      {{{"hostname", "app.example"}, {"iosscheme", "shell"}}, "shell", "shell://app.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings.dump());
    EXPECT_EQ(OVNLocalServer::schemeFromSettings(c.settings), c.scheme);
    EXPECT_EQ(OVNLocalServer::localServerFromSettings(c.settings), c.origin);
  }
}

// Each test gets the fixture bundle, fresh defaults and two snapshots, snapA and snapB, whose
// index.html holds "snapshot A" or "snapshot B".
class ContentServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::Bundle::setMainBundlePath(kBundle));
    platform::UserDefaults::resetAll();
    www = platform::Bundle::mainBundle()->pathForResource("www").value_or("");
    delegate.www = www;
    delegate.backgroundAtOnce = true;
    snapshots = OVNLocalServer::snapshotsPath();
    // This ties the snapshots path to the NoCloud folder inside the sandbox's library directory.
    ASSERT_EQ(snapshots, platform::Sandbox::libraryDirectory() + "/NoCloud/vorna_built_snapshots");
    makeSnapshot("snapA", "snapshot A");
    makeSnapshot("snapB", "snapshot B");
  }
  void TearDown() override {
    platform::UserDefaults::resetAll();
    platform::Bundle::setMainBundlePath("");
  }

  void makeSnapshot(const std::string& name, const std::string& index) {
    fs::create_directories(fs::path(snapshots) / name);
    ASSERT_TRUE(platform::FileUtil::writeAtomically(snapshots + "/" + name + "/index.html", index));
  }

  std::shared_ptr<platform::UserDefaults> defaults() { return platform::UserDefaults::standard(); }

  // The versions of the fixture bundle stored as seen at the last start.
  void storeCurrentVersions() {
    // These are the fixture bundle's own version code and name, as
    // FirstStartIsANewVersionAndServesWww shows.
    defaults()->setObject("7", "lastBinaryVersionCode");
    defaults()->setObject("1.2", "lastBinaryVersionName");
  }

  // A start of the app: the defaults are read again from disk, as after a restart.
  std::shared_ptr<OVNLocalServer> start(const json& settings = json::object()) {
    // Resetting first makes the server read the values the test just wrote, as a real start would.
    platform::UserDefaults::resetAll();
    return OVNLocalServer::create(settings);
  }

  platform::ScopedTestHome home;
  RecordingCommandDelegate delegate;
  std::string www;
  std::string snapshots;
};

// With no stored versions the first start counts as new. It stores 7 and 1.2 and clears
// serverBasePath to "".
TEST_F(ContentServerTest, FirstStartIsANewVersionAndServesWww) {
  auto server = start();
  EXPECT_EQ(server->basePath(), www);
  EXPECT_EQ(server->handler()->basePath(), www);
  EXPECT_EQ(server->handler()->scheme(), "vorna");
  EXPECT_EQ(defaults()->stringForKey("lastBinaryVersionCode"), "7");
  EXPECT_EQ(defaults()->stringForKey("lastBinaryVersionName"), "1.2");
  EXPECT_EQ(defaults()->stringForKey("serverBasePath"), "");
  // The same version again is not new.
  EXPECT_FALSE(OVNLocalServer::isNewBinary());
}

TEST_F(ContentServerTest, StartFolderFollowsTheStoredSnapshotName) {
  struct Case {
    std::optional<std::string> stored;
    std::string folder;
  };
  const std::vector<Case> cases = {
      {std::nullopt, www},
      {"", www},
      {"snapA", snapshots + "/snapA"},
      // Only the name counts: the folder of that name among the snapshots.
      {"/some/where/else/snapB", snapshots + "/snapB"},
      {"snapB/", snapshots + "/snapB"},
      // A missing snapshot, or "www" persisted while the app's folder was served, would
      // answer nothing: the app's folder is served instead.
      {"gone", www},
      {"www", www},
      // Names that are no folder of their own.
      {"..", www},
      {"/", www},
      // A link out of the snapshots folder is refused here as setServerBasePath refuses it.
      {"linkedOut", www},
  };
  // A folder link to the documents directory is placed among the snapshots. A stored name that
  // points to it must not be served.
  fs::create_directory_symlink(fs::path(platform::Sandbox::documentsDirectory()),
                               fs::path(snapshots) / "linkedOut");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.value_or("(none)"));
    // The versions are stored again in each round so that start() does not see a new binary, which
    // would discard the stored name.
    storeCurrentVersions();
    if (c.stored) {
      defaults()->setObject(*c.stored, "serverBasePath");
    } else {
      defaults()->removeObjectForKey("serverBasePath");
    }
    EXPECT_EQ(start()->basePath(), c.folder);
  }
  storeCurrentVersions();
  defaults()->setObject("snapA", "serverBasePath");
  // Beyond the chosen folder, this checks that the handler really serves files from the snapshot.
  EXPECT_EQ(serveBody(*start()->handler(), "vorna://localhost/"), "snapshot A");
}

// Each pair differs from the bundle's 7 and 1.2: first in the code, then in the name, then in
// both. Any of these differences counts as a new version.
TEST_F(ContentServerTest, ANewVersionDiscardsTheStoredSnapshot) {
  for (const auto& [code, name] :
       std::vector<std::pair<std::string, std::string>>{{"6", "1.2"}, {"7", "1.1"}, {"8", "2.0"}}) {
    SCOPED_TRACE(code + " " + name);
    defaults()->setObject(code, "lastBinaryVersionCode");
    defaults()->setObject(name, "lastBinaryVersionName");
    defaults()->setObject("snapA", "serverBasePath");
    EXPECT_EQ(start()->basePath(), www);
    // Reading the defaults back from disk shows that the cleared name and the new versions were
    // saved, not only held in memory.
    platform::UserDefaults::resetAll();
    EXPECT_EQ(defaults()->stringForKey("serverBasePath"), "");
    EXPECT_EQ(defaults()->stringForKey("lastBinaryVersionCode"), "7");
    EXPECT_EQ(defaults()->stringForKey("lastBinaryVersionName"), "1.2");
  }
}

// The value "true", boolean true and "1" each disable deploy. The start then serves www and leaves
// the stale versions and the stored name untouched.
TEST_F(ContentServerTest, DisableDeployIgnoresTheSnapshotAndLeavesTheVersions) {
  defaults()->setObject("6", "lastBinaryVersionCode");
  defaults()->setObject("1.0", "lastBinaryVersionName");
  defaults()->setObject("snapA", "serverBasePath");
  for (const json& value : {json("true"), json(true), json("1")}) {
    SCOPED_TRACE(value.dump());
    EXPECT_TRUE(OVNLocalServer::isDeployDisabled({{"disabledeploy", value}}));
    EXPECT_EQ(start({{"disabledeploy", value}})->basePath(), www);
    EXPECT_EQ(defaults()->stringForKey("lastBinaryVersionCode"), "6");
    EXPECT_EQ(defaults()->stringForKey("lastBinaryVersionName"), "1.0");
    EXPECT_EQ(defaults()->stringForKey("serverBasePath"), "snapA");
  }
  EXPECT_FALSE(OVNLocalServer::isDeployDisabled(json::object()));
}

// The answer goes to callback "Engine1" with status OK, and its message is the path of the folder
// being served.
TEST_F(ContentServerTest, GetServerBasePathAnswersTheFolderServed) {
  auto server = start();
  server->getServerBasePath(delegate, command(json::array(), "getServerBasePath"));
  ASSERT_EQ(delegate.sent.size(), 1u);
  EXPECT_EQ(delegate.sent[0].callbackId, "Engine1");
  EXPECT_EQ(delegate.sent[0].result->status(), OVNCommandStatusOK);
  EXPECT_EQ(delegate.sent[0].result->message(), json(www));
}

// The switch changes only the running server and its handler. Nothing is stored, so the next start
// serves www again.
TEST_F(ContentServerTest, SetServerBasePathSwitchesToASnapshotWithoutAnAnswer) {
  auto server = start();
  server->setServerBasePath(delegate, command({snapshots + "/snapB"}, "setServerBasePath"),
                            nullptr);
  EXPECT_TRUE(delegate.sent.empty());
  EXPECT_EQ(server->basePath(), snapshots + "/snapB");
  EXPECT_EQ(server->handler()->basePath(), snapshots + "/snapB");
  EXPECT_EQ(serveBody(*server->handler(), "vorna://localhost/"), "snapshot B");
  // It lasts for this run only.
  EXPECT_EQ(start()->basePath(), www);
}

TEST_F(ContentServerTest, SetServerBasePathRefusesAnythingButASnapshotFolder) {
  ASSERT_TRUE(platform::FileUtil::writeAtomically(snapshots + "/file.html", "not a folder"));
  fs::create_symlink(fs::path(www), fs::path(snapshots) / "linked");
  // The rejected arguments are: no argument, null, a number, an empty string, a bare name, www,
  // the root, the snapshots folder itself with and without a slash, a missing folder, a file,
  // paths that climb out, a link to www, and the documents directory.
  const std::vector<json> arguments = {
      json::array(),
      {nullptr},
      {42},
      {""},
      {"snapA"},
      {www},
      {"/"},
      {snapshots},
      {snapshots + "/"},
      {snapshots + "/missing"},
      {snapshots + "/file.html"},
      {snapshots + "/../.."},
      {snapshots + "/snapA/../../.."},
      {snapshots + "/linked"},
      {platform::Sandbox::documentsDirectory()},
  };
  auto server = start();
  for (const json& args : arguments) {
    SCOPED_TRACE(args.dump());
    // The recorded answers are cleared so that each case must produce exactly one error of its
    // own.
    delegate.sent.clear();
    server->setServerBasePath(delegate, command(args, "setServerBasePath"), nullptr);
    ASSERT_EQ(delegate.sent.size(), 1u);
    EXPECT_EQ(delegate.sent[0].callbackId, "Engine1");
    EXPECT_EQ(delegate.sent[0].result->status(), OVNCommandStatusError);
    EXPECT_TRUE(delegate.sent[0].result->message()->is_string());
    EXPECT_EQ(server->basePath(), www);
    EXPECT_EQ(server->handler()->basePath(), www);
  }
}

// Two snapshots named snapC, one nested and one at the top, tell apart which one a later start
// picks.
TEST_F(ContentServerTest, PersistServerBasePathStoresTheFolderNameForLaterStarts) {
  makeSnapshot("nested/snapC", "nested C");
  makeSnapshot("snapC", "top C");
  auto server = start();
  server->setServerBasePath(delegate, command({snapshots + "/nested/snapC"}, "setServerBasePath"),
                            nullptr);
  // Persisting keeps only the folder's last component, "snapC". The next start therefore resolves
  // that name among the top-level snapshots and serves "top C", not "nested C".
  server->persistServerBasePath(command(json::array(), "persistServerBasePath"));
  EXPECT_TRUE(delegate.sent.empty());
  platform::UserDefaults::resetAll();
  EXPECT_EQ(defaults()->stringForKey("serverBasePath"), "snapC");

  // The next start serves the folder of that name among the snapshots.
  auto next = start();
  EXPECT_EQ(next->basePath(), snapshots + "/snapC");
  EXPECT_EQ(serveBody(*next->handler(), "vorna://localhost/"), "top C");
}

TEST_F(ContentServerTest, RewritesFileURLsOntoTheOrigin) {
  auto server = start({{"hostname", "app.example"}});
  const std::optional<std::string> startFile =
      OVNLocalServer::startFilePath("index.html?from=start", delegate);
  ASSERT_EQ(startFile, www + "/index.html");
  const std::string base = "file://" + www;

  // The start file maps to the bare origin and keeps its query and fragment. Other files under www
  // keep their path relative to www, and the base folder with a trailing slash maps to the origin.
  // The host comes from the settings while the scheme stays the default.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {base + "/index.html", "vorna://app.example"},
      {base + "/index.html?x=1#top", "vorna://app.example?x=1#top"},
      {base + "/index.html#/route", "vorna://app.example#/route"},
      {base + "/sub/page.html", "vorna://app.example/sub/page.html"},
      {base + "/sub/page.html?a=b", "vorna://app.example/sub/page.html?a=b"},
      {base + "/with%20space.txt", "vorna://app.example/with%20space.txt"},
      {base + "/", "vorna://app.example"},
      // Outside the base folder: the whole file-system path, looked for under the folder.
      {"file:///var/data/page.html", "vorna://app.example/var/data/page.html"},
      {"file:///var/data/a%20b.html?q#f", "vorna://app.example/var/data/a%20b.html?q#f"},
      // Not file URLs: unchanged.
      {"https://example.com/x?y#z", "https://example.com/x?y#z"},
      {"vorna://app.example/app.js", "vorna://app.example/app.js"},
  };
  for (const auto& [from, to] : cases) {
    SCOPED_TRACE(from);
    EXPECT_EQ(server->rewriteRequest(platform::URLRequest::withURL(from), startFile).url, to);
  }
  // Without a start file the start page is a file like any other.
  EXPECT_EQ(
      server->rewriteRequest(platform::URLRequest::withURL(base + "/index.html"), std::nullopt).url,
      "vorna://app.example/index.html");
}

// A rewritten file request becomes a plain GET with no headers and no body. A request that is not
// a file URL keeps its method and headers.
TEST_F(ContentServerTest, ARewrittenRequestIsAPlainOne) {
  auto server = start();
  platform::URLRequest request = platform::URLRequest::withURL("file://" + www + "/sub/page.html");
  request.httpMethod = "POST";
  request.allHTTPHeaderFields = {{"X-Test", "1"}};
  request.httpBody = "body";
  platform::URLRequest rewritten = server->rewriteRequest(request, std::nullopt);
  EXPECT_EQ(rewritten.url, "vorna://localhost/sub/page.html");
  EXPECT_EQ(rewritten.httpMethod, "GET");
  EXPECT_TRUE(rewritten.allHTTPHeaderFields.empty());
  EXPECT_FALSE(rewritten.httpBody);

  platform::URLRequest remote = request;
  remote.url = "https://example.com/";
  platform::URLRequest kept = server->rewriteRequest(remote, std::nullopt);
  EXPECT_EQ(kept.httpMethod, "POST");
  EXPECT_EQ(kept.allHTTPHeaderFields.size(), 1u);
}

}  // namespace
