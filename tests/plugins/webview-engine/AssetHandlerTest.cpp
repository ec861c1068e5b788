// The local scheme's handler, driven directly through a recording task (no web view).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileUtil.h"
#include "platform/foundation/Sandbox.h"
#include "plugins/webview-engine/VRNAssetHandler.h"
#include "tests/plugins/webview-engine/ContentServerFixture.h"
#include "tests/support/SourceDir.h"

namespace {

namespace fs = std::filesystem;
using platform::URLRequest;
using platform::URLResponse;

// kFixture is the content-server fixture folder in the source tree; kWww, under kBundle, is the
// folder the handler serves at start.
const std::string kFixture = std::string(ORVANE_SOURCE_DIR) + "/tests/fixtures/content-server";
const std::string kWww = kBundle + "/www";

// Records what the handler answers, in order.
class RecordingTask : public platform::URLSchemeTask {
 public:
  explicit RecordingTask(URLRequest request) : request_(std::move(request)) {}
  const URLRequest& request() const override { return request_; }
  void didReceiveResponse(const URLResponse& response) override {
    calls.push_back("response");
    this->response = response;
  }
  void didReceiveData(std::string data) override {
    calls.push_back("data");
    body += data;
  }
  void didFinish() override { calls.push_back("finish"); }
  void didFailWithError(const platform::WebError&) override { calls.push_back("fail"); }

  std::vector<std::string> calls;
  std::optional<URLResponse> response;
  std::string body;

 private:
  URLRequest request_;
};

// A file that cannot be read gives "<unreadable>", so a missing fixture fails an equality check
// instead of matching an empty body.
std::string readText(const std::string& path) {
  return platform::FileUtil::readFile(path).value_or("<unreadable>");
}

class AssetHandlerTest : public ::testing::Test {
 protected:
  // Every test runs with kBundle as the main bundle, whose path the _app_file_ cases read back; it
  // is cleared afterwards.
  void SetUp() override { ASSERT_TRUE(platform::Bundle::setMainBundlePath(kBundle)); }
  void TearDown() override { platform::Bundle::setMainBundlePath(""); }

  // Adds the Range header only when one is given; the task is read back as soon as answerTask
  // returns.
  RecordingTask serve(const std::string& url, std::optional<std::string> range = std::nullopt) {
    URLRequest request = URLRequest::withURL(url);
    if (range) request.allHTTPHeaderFields.emplace_back("Range", *range);
    RecordingTask task(std::move(request));
    handler->answerTask(task);
    return task;
  }

  platform::ScopedTestHome home;
  // Serves kWww under the "vorna" scheme; setAssetPath changes the folder for later requests.
  std::shared_ptr<VRNAssetHandler> handler = VRNAssetHandler::create(kWww, "vorna");
};

struct ServeCase {
  std::string url;
  int status;
  std::string mimeType;
  // The file whose content is the body; empty for no body.
  std::string file;
};

TEST_F(AssetHandlerTest, ServesTheBaseFolderWithStatusTypeAndHeaders) {
  // Paths without an extension fall back to index.html, query and fragment are ignored, %20 is
  // decoded and a doubled slash collapses; an unknown extension is served as
  // application/octet-stream, "/sub" still gets index.html and "/sub.d/" is a 404.
  const std::vector<ServeCase> cases = {
      {"vorna://localhost", 200, "text/html", kWww + "/index.html"},
      {"vorna://localhost/", 200, "text/html", kWww + "/index.html"},
      {"vorna://localhost/about", 200, "text/html", kWww + "/index.html"},
      {"vorna://localhost/deep/route/?q=1#x", 200, "text/html", kWww + "/index.html"},
      {"vorna://localhost/app.js", 200, "text/javascript", kWww + "/app.js"},
      {"vorna://localhost/app.js?v=3", 200, "text/javascript", kWww + "/app.js"},
      {"vorna://localhost/img/logo.png", 200, "image/png", kWww + "/img/logo.png"},
      {"vorna://localhost/sub/page.html", 200, "text/html", kWww + "/sub/page.html"},
      {"vorna://localhost/with%20space.txt", 200, "text/plain", kWww + "/with space.txt"},
      {"vorna://localhost//app.js", 200, "text/javascript", kWww + "/app.js"},
      {"vorna://localhost/notes.xyz", 200, "application/octet-stream", kWww + "/notes.xyz"},
      // A missing file takes its type from the URL's extension.
      {"vorna://localhost/missing.css", 404, "text/css", ""},
      {"vorna://localhost/sub", 200, "text/html", kWww + "/index.html"},
      {"vorna://localhost/sub.d/", 404, "application/octet-stream", ""},
      // Another scheme is never served.
      {"other://localhost/app.js", 404, "text/javascript", ""},
  };
  for (const ServeCase& c : cases) {
    SCOPED_TRACE(c.url);
    RecordingTask task = serve(c.url);
    ASSERT_TRUE(task.response);
    EXPECT_EQ(task.response->url, c.url);
    EXPECT_EQ(task.response->statusCode, c.status);
    EXPECT_EQ(task.response->mimeType, c.mimeType);
    // Every answer, 404s included, carries exactly these two headers in this order.
    EXPECT_THAT(
        task.response->headerFields,
        ::testing::ElementsAre(std::pair<std::string, std::string>("Content-Type", c.mimeType),
                               std::pair<std::string, std::string>("Cache-Control", "no-cache")));
    // A 404 makes no data call at all, only response then finish.
    if (c.file.empty()) {
      EXPECT_THAT(task.calls, ::testing::ElementsAre("response", "finish"));
    } else {
      EXPECT_THAT(task.calls, ::testing::ElementsAre("response", "data", "finish"));
      EXPECT_EQ(task.body, readText(c.file));
    }
  }
}

TEST_F(AssetHandlerTest, RefusesEveryPathThatLeavesTheBaseFolder) {
  // secret.txt sits next to the base folder, one level up.
  const std::string deep = "/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e";
  // Plain, encoded and mixed .. segments, encoded slashes and NUL bytes all end in a 404 with no
  // body.
  for (const std::string& path : std::vector<std::string>{
           "/../secret.txt",
           "/sub/../../secret.txt",
           "/%2E%2E/secret.txt",
           "/%2e%2e%2fsecret.txt",
           "/..%2Fsecret.txt",
           "/sub/..%2F..%2Fsecret.txt",
           "/%2F..%2Fsecret.txt",
           deep + kBundle + "/secret.txt",
           "/%00.txt",
           "/index.html%00.txt",
       }) {
    SCOPED_TRACE(path);
    RecordingTask task = serve("vorna://localhost" + path);
    ASSERT_TRUE(task.response);
    EXPECT_EQ(task.response->statusCode, 404);
    EXPECT_TRUE(task.body.empty());
  }
  // An encoded slash that stays inside is one slash, decoded once.
  EXPECT_EQ(serve("vorna://localhost/sub%2Fpage.html").response->statusCode, 200);
  // %252F decodes once to the text %2F, so it names a file called sub%2Fpage.html, which does not
  // exist.
  EXPECT_EQ(serve("vorna://localhost/sub%252Fpage.html").response->statusCode, 404);
}

TEST_F(AssetHandlerTest, RefusesLinksThatLeadOutOfTheBaseFolder) {
  // A links folder under the test home with a real file, links out to secret.txt, to the bundle
  // and to www/app.js, and one link to the real file inside.
  const fs::path links = fs::path(home.path()) / "Documents" / "links";
  fs::create_directories(links / "real");
  fs::copy_file(kWww + "/index.html", links / "real" / "index.html");
  fs::create_symlink(kBundle + "/secret.txt", links / "leak.txt");
  fs::create_symlink(kBundle, links / "up");
  fs::create_symlink(kWww + "/app.js", links / "app.js");
  fs::create_symlink(links / "real" / "index.html", links / "alias.html");
  // From here the handler serves the links folder instead of kWww.
  handler->setAssetPath(links.string());

  // /app.js is refused too: its target lies in www, outside the links folder now served.
  for (const std::string path : {"/leak.txt", "/up/secret.txt", "/up/www/app.js", "/app.js"}) {
    SCOPED_TRACE(path);
    RecordingTask task = serve("vorna://localhost" + path);
    EXPECT_EQ(task.response->statusCode, 404);
    EXPECT_TRUE(task.body.empty());
  }
  // Links are resolved, not refused outright: one that stays inside is served.
  EXPECT_EQ(serve("vorna://localhost/alias.html").body, readText(kWww + "/index.html"));
}

TEST_F(AssetHandlerTest, AppFilePathsServeOnlyTheAppsOwnFolders) {
  const std::string documents = platform::Sandbox::documentsDirectory();
  const std::string library = platform::Sandbox::libraryDirectory();
  const std::string tmp = platform::Sandbox::temporaryDirectory();
  ASSERT_TRUE(platform::FileUtil::writeAtomically(documents + "/photo.jpg", "jpeg bytes"));
  ASSERT_TRUE(platform::FileUtil::writeAtomically(library + "/kept.json", "{}"));
  ASSERT_TRUE(platform::FileUtil::writeAtomically(tmp + "/upload.txt", "upload"));
  // out.html links from Documents to a file outside it.
  fs::create_symlink(kFixture + "/../web/index.html", documents + "/out.html");
  const std::string bundle = platform::Bundle::mainBundle()->bundlePath();

  struct Case {
    std::string path;
    int status;
    std::string mimeType;
    std::string body;
  };
  // The prefix is followed by an absolute path inside Documents, Library, tmp or the bundle; a
  // refused path keeps the type of its extension, so /etc/hostname and /etc/passwd read text/html
  // like an empty extension, photo.jpg%00 reads application/octet-stream, and
  // "_app_file_photo.jpg", with no slash, is a 404.
  const std::vector<Case> cases = {
      {"/_app_file_" + documents + "/photo.jpg", 200, "image/jpeg", "jpeg bytes"},
      {"/_app_file_" + library + "/kept.json", 200, "application/json", "{}"},
      {"/_app_file_" + tmp + "/upload.txt", 200, "text/plain", "upload"},
      {"/_app_file_" + bundle + "/secret.txt", 200, "text/plain",
       readText(kBundle + "/secret.txt")},
      // Every occurrence of the prefix goes.
      {"/_app_file_" + documents + "/_app_file_/photo.jpg", 200, "image/jpeg", "jpeg bytes"},
      {"/_app_file_/etc/hostname", 404, "text/html", ""},
      {"/_app_file_" + documents + "/../../../etc/passwd", 404, "text/html", ""},
      {"/_app_file_" + documents + "/%2E%2E/%2E%2E/%2E%2E/etc/passwd", 404, "text/html", ""},
      {"/_app_file_" + documents + "/out.html", 404, "text/html", ""},
      {"/_app_file_photo.jpg", 404, "image/jpeg", ""},
      {"/_app_file_" + documents + "/photo.jpg%00", 404, "application/octet-stream", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    RecordingTask task = serve("vorna://localhost" + c.path);
    ASSERT_TRUE(task.response);
    EXPECT_EQ(task.response->statusCode, c.status);
    EXPECT_EQ(task.response->mimeType, c.mimeType);
    EXPECT_EQ(task.body, c.body);
  }
}

TEST_F(AssetHandlerTest, MediaIsAnsweredWithItsLengthAndByteRanges) {
  // Without a range: a plain response stating the length (the extension compared lower-cased).
  for (const std::string url : {"vorna://localhost/clip.mp4", "vorna://localhost/Clip.MP4"}) {
    SCOPED_TRACE(url);
    RecordingTask task = serve(url);
    ASSERT_TRUE(task.response);
    // Media without a range is answered with no status code, an expected length of 10 and no text
    // encoding.
    EXPECT_FALSE(task.response->statusCode);
    EXPECT_EQ(task.response->mimeType, "video/mp4");
    EXPECT_EQ(task.response->expectedContentLength, 10);
    EXPECT_FALSE(task.response->textEncodingName);
    EXPECT_EQ(task.body, "0123456789");
  }

  struct Case {
    std::string range;
    int status;  // 0: the plain whole-file response
    std::string contentRange;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"bytes=0-3", 206, "bytes 0-3/10", "0123"},
      {"bytes=4-", 206, "bytes 4-9/10", "456789"},
      {"bytes=-2", 206, "bytes 8-9/10", "89"},
      {"bytes=-50", 206, "bytes 0-9/10", "0123456789"},
      {"bytes=8-100", 206, "bytes 8-9/10", "89"},
      {"Bytes=9-9", 206, "bytes 9-9/10", "9"},
      {"bytes=10-", 416, "bytes */10", ""},
      {"bytes=-0", 416, "bytes */10", ""},
      // Not one well-formed range: the whole file.
      {"bytes=0-1,4-5", 0, "", "0123456789"},
      {"bytes=5-2", 0, "", "0123456789"},
      {"bytes=a-b", 0, "", "0123456789"},
      {"items=0-3", 0, "", "0123456789"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    RecordingTask task = serve("vorna://localhost/clip.mp4", c.range);
    ASSERT_TRUE(task.response);
    EXPECT_EQ(task.body, c.body);
    // Status 0 marks the plain whole-file answer, which has no status code to compare.
    if (c.status == 0) {
      EXPECT_FALSE(task.response->statusCode);
      continue;
    }
    EXPECT_EQ(task.response->statusCode, c.status);
    EXPECT_EQ(task.response->mimeType, "video/mp4");
    EXPECT_EQ(task.response->valueForHTTPHeaderField("Content-Range"), c.contentRange);
    // A 206 also states its length, equal to the body's, and that byte ranges are accepted.
    if (c.status == 206) {
      EXPECT_EQ(task.response->valueForHTTPHeaderField("Content-Length"),
                std::to_string(c.body.size()));
      EXPECT_EQ(task.response->valueForHTTPHeaderField("Accept-Ranges"), "bytes");
    }
  }

  // A range on a file that is not media is ignored; a missing media file is a plain 404.
  RecordingTask script = serve("vorna://localhost/app.js", "bytes=0-3");
  EXPECT_EQ(script.response->statusCode, 200);
  EXPECT_EQ(script.body, readText(kWww + "/app.js"));
  // none.mp3 is media but missing, so it gets an ordinary 404 with the usual no-cache header
  // rather than a range answer.
  RecordingTask missing = serve("vorna://localhost/none.mp3", "bytes=0-3");
  EXPECT_EQ(missing.response->statusCode, 404);
  EXPECT_EQ(missing.response->valueForHTTPHeaderField("Cache-Control"), "no-cache");
}

TEST_F(AssetHandlerTest, AnEmptyMediaFileIsServedEmpty) {
  const std::string folder = platform::Sandbox::documentsDirectory();
  ASSERT_TRUE(platform::FileUtil::writeAtomically(folder + "/silence.wav", ""));
  handler->setAssetPath(folder);
  // An empty media file still gets a data call, unlike a 404, with an expected length of 0.
  RecordingTask task = serve("vorna://localhost/silence.wav");
  ASSERT_TRUE(task.response);
  EXPECT_EQ(task.response->expectedContentLength, 0);
  EXPECT_THAT(task.calls, ::testing::ElementsAre("response", "data", "finish"));
}

TEST_F(AssetHandlerTest, SetAssetPathServesLaterRequestsFromTheNewFolder) {
  const std::string folder = platform::Sandbox::documentsDirectory();
  ASSERT_TRUE(platform::FileUtil::writeAtomically(folder + "/index.html", "snapshot"));
  handler->setAssetPath(folder);
  // basePath reports the new folder, and app.js, which lives only in kWww, is now a 404.
  EXPECT_EQ(handler->basePath(), folder);
  EXPECT_EQ(serve("vorna://localhost/").body, "snapshot");
  EXPECT_EQ(serve("vorna://localhost/app.js").response->statusCode, 404);

  // No folder at all serves nothing but "/_app_file_" paths.
  handler->setAssetPath("");
  EXPECT_EQ(serve("vorna://localhost/").response->statusCode, 404);
  // Only the _app_file_ path still resolves, to the file written above.
  EXPECT_EQ(serve("vorna://localhost/_app_file_" + folder + "/index.html").body, "snapshot");
}

TEST(AssetHandlerTypes, MimeTypesAndMediaExtensions) {
  // An empty extension maps to text/html, matching ignores case as CSS shows, and an unknown
  // extension gets application/octet-stream.
  const std::vector<std::pair<std::string, std::string>> types = {
      {"", "text/html"},
      {"js", "text/javascript"},
      {"CSS", "text/css"},
      {"png", "image/png"},
      {"json", "application/json"},
      {"mp4", "video/mp4"},
      {"zzz", "application/octet-stream"},
  };
  for (const auto& [extension, type] : types) {
    EXPECT_EQ(VRNAssetHandler::getMimeType(extension), type) << extension;
  }
  for (const std::string extension : {"m4v", "mov", "mp4", "aac", "ac3", "aiff", "au", "flac",
                                      "m4a", "mp3", "wav", "MP4", "Wav"}) {
    EXPECT_TRUE(VRNAssetHandler::isMediaExtension(extension)) << extension;
  }
  // webm and ogg are not media here, and neither is mp4 with a trailing space.
  for (const std::string extension : {"", "webm", "ogg", "mp", "js", "mp4 "}) {
    EXPECT_FALSE(VRNAssetHandler::isMediaExtension(extension)) << extension;
  }
}

}  // namespace
