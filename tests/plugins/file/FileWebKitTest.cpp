// The file plugin in real WebKit through the real bridge: byte values through the reading
// actions, and ovnfile loads of the page (images of a file and of a photo-library item,
// missing files, pages that are not the app's own).

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/foundation/Base64.h"
#include "platform/media/PhotoLibraryDriver.h"
#include "platform/web/WebView.h"
#include "plugins/file/OVNFile.h"
#include "tests/plugins/file/FileTestSupport.h"
#include "tests/plugins/webview-engine/EngineTestSupport.h"

namespace {

using enginetest::EngineTest;
using enginetest::waitFor;
using nlohmann::json;

constexpr const char* kPixelPNG =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+"
    "M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

class FileWebKitTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    OVNFile::resetProcessWideInstance();
    platform::PhotoLibraryDriver::clear();
    registerFileClasses();
    addConfig("<feature name=\"File\"><param name=\"ios-package\" value=\"OVNFile\"/></feature>");
  }
  void TearDown() override {
    EngineTest::TearDown();
    OVNFile::resetProcessWideInstance();
    platform::PhotoLibraryDriver::clear();
  }

  // Runs orvane.exec in the page and answers {"ok": value} or {"error": value}; binary
  // answers come back as arrays of byte values, texts as arrays of UTF-16 code units.
  json exec(const std::string& action, const json& arguments) {
    evaluate(
        "window.__answer = undefined;"
        "orvane.exec(function (v) { window.__answer = {ok: window.__convert(v)}; },"
        "            function (e) { window.__answer = {error: e}; },"
        "            'File', " +
        json(action).dump() + ", " + arguments.dump() + "); true");
    json answer;
    EXPECT_TRUE(waitFor([&] {
      answer = evaluate("JSON.stringify(window.__answer === undefined ? null : window.__answer)");
      return answer.is_string() && answer.get<std::string>() != "null";
    })) << action;
    return answer.is_string() ? json::parse(answer.get<std::string>()) : json();
  }

  // Adds an image with this source; answers "load" (with its width) or "error".
  std::string loadImage(const std::string& src) {
    evaluate(
        "window.__image = undefined; var i = new Image();"
        "i.onload = function () { window.__image = 'load ' + i.naturalWidth; };"
        "i.onerror = function () { window.__image = 'error'; };"
        "i.src = " +
        json(src).dump() + "; true");
    json result;
    EXPECT_TRUE(waitFor([&] {
      result = evaluate("window.__image === undefined ? '' : window.__image");
      return result.is_string() && !result.get<std::string>().empty();
    })) << src;
    return result.is_string() ? result.get<std::string>() : "";
  }

  void startPage() {
    start();
    evaluate(
        "window.__convert = function (v) {"
        "  if (v instanceof ArrayBuffer) return Array.from(new Uint8Array(v));"
        "  if (typeof v === 'string') {"
        "    var u = []; for (var k = 0; k < v.length; k++) u.push(v.charCodeAt(k)); return u; }"
        "  return v; }; true");
  }

  std::string docs() const { return platform::Sandbox::documentsDirectory(); }
};

TEST_F(FileWebKitTest, EveryByteValueThroughTheReadingActions) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  std::ofstream(docs() + "/all.bin", std::ios::binary) << all;
  std::ofstream(docs() + "/text.txt", std::ios::binary) << "a\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80";
  startPage();
  json bytes = json::array();
  for (int i = 0; i < 256; ++i) bytes.push_back(i);
  std::string url = "ovnfile://localhost/persistent/all.bin";
  EXPECT_EQ(exec("readAsArrayBuffer", {url, 0, -1}), (json{{"ok", bytes}}));
  EXPECT_EQ(exec("readAsBinaryString", {url, 0, -1}), (json{{"ok", bytes}}));
  // a, ä, €, and U+1F600 as its two UTF-16 code units.
  EXPECT_EQ(exec("readAsText", {"ovnfile://localhost/persistent/text.txt", "UTF-8", 0, -1}),
            (json{{"ok", {0x61, 0xe4, 0x20ac, 0xd83d, 0xde00}}}));
  EXPECT_EQ(exec("readAsArrayBuffer", {"ovnfile://localhost/persistent/none", 0, -1}),
            (json{{"error", 1}}));
}

TEST_F(FileWebKitTest, ImagesOfAFileAndOfAPhotoLoadAndMissingOnesFail) {
  auto png = platform::base64Decode(kPixelPNG);
  ASSERT_TRUE(png);
  std::ofstream(docs() + "/pixel.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  std::string photo = platform::PhotoLibraryDriver::addPhoto(*png, "pixel.PNG");
  startPage();
  // The page loaded before "File" first initialised; the scheme is known from then on.
  EXPECT_FALSE(OVNFile::processWideInstance());
  EXPECT_EQ(exec("requestFileSystem", {1, 0})["ok"].is_object(), true);
  EXPECT_EQ(loadImage("ovnfile://localhost/persistent/pixel.png"), "load 1");
  EXPECT_EQ(loadImage("ovnfile://localhost/assets-library" + photo.substr(16)), "load 1");
  EXPECT_EQ(loadImage("ovnfile://localhost/persistent/missing.png"), "error");
  EXPECT_EQ(loadImage("ovnfile://localhost/persistent/../../secret.png"), "error");
}

// A terabyte that costs nothing on disk: every way the page reads it answers, none holds it.
TEST_F(FileWebKitTest, ASparseTerabyteIsAnsweredNotRead) {
  const std::string giant = docs() + "/giant.bin";
  std::ofstream(giant).close();
  ASSERT_EQ(::truncate(giant.c_str(), static_cast<off_t>(1e12)), 0);
  std::ofstream(docs() + "/small.bin").close();
  startPage();
  exec("requestFileSystem", {1, 0});
  std::string url = "ovnfile://localhost/persistent/giant.bin";
  EXPECT_EQ(exec("readAsArrayBuffer", {url, 0, -1}), (json{{"error", 4}}));
  EXPECT_EQ(exec("readAsText", {url, "UTF-8", 0, -1}), (json{{"error", 4}}));
  // A range the size of a read is still answered.
  EXPECT_EQ(exec("readAsArrayBuffer", {url, 1000, 1003}), (json{{"ok", {0, 0, 0}}}));
  EXPECT_EQ(loadImage(url), "error");
  // A read that throws (memory running out) still ends the image's load.
  OVNFile::processWideInstance()->registerFilesystem(
      std::make_shared<filetest::ThrowingFilesystem>("throwing", docs(), false));
  std::ofstream(docs() + "/pixel.png") << "x";
  EXPECT_EQ(loadImage("ovnfile://localhost/throwing/pixel.png"), "error");
  // Nor can the page make one: a file grows only as far as a read can hold.
  EXPECT_EQ(exec("truncate", {"ovnfile://localhost/persistent/small.bin", 1e12}),
            (json{{"error", 10}}));
  EXPECT_EQ(std::filesystem::file_size(docs() + "/small.bin"), 0u);
  EXPECT_EQ(exec("truncate", {"ovnfile://localhost/persistent/small.bin", 4096}),
            (json{{"ok", 4096}}));
}

TEST_F(FileWebKitTest, PagesThatAreNotTheAppsOwnGetNothing) {
  auto png = platform::base64Decode(kPixelPNG);
  std::ofstream(docs() + "/pixel.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  startPage();
  exec("requestFileSystem", {1, 0});
  ASSERT_EQ(loadImage("ovnfile://localhost/persistent/pixel.png"), "load 1");
  // A file page outside the bundle: it loads, but it is not one of the app's own.
  const std::string folder = home_.path() + "/outside";
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/page.html")
      << "<html><body><script>var i = new Image();"
         "i.onload = function () { document.title = 'loaded'; };"
         "i.onerror = function () { document.title = 'refused'; };"
         "i.src = 'ovnfile://localhost/persistent/pixel.png';</script></body></html>";
  webView()->loadRequest(platform::URLRequest::withURL(
      platform::Url::fileURLWithPath(folder + "/page.html").absoluteString()));
  EXPECT_TRUE(waitFor([&] {
    auto title = webView()->title();
    return title && (*title == "loaded" || *title == "refused");
  }));
  EXPECT_EQ(webView()->title(), "refused");
}

}  // namespace
