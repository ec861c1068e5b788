// The KML layer plugin on a map of the entry service: where its documents come from (the web
// folder, the bundle, the app's files, a loopback HTTP(S) server), what it answers and that
// no address takes it outside the folder it belongs to.

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Sandbox.h"
#include "plugins/maps/kml/PluginKmlOverlay.h"
#include "plugins/maps/map/PluginMapViewController.h"
#include "tests/plugins/maps/MapsTestSupport.h"

namespace {

namespace fs = std::filesystem;
using mapstest::json;

// One polygon placemark whose coordinates are written longitude first, as KML does.
const char* const kArea =
    "<kml><Placemark><name>Area</name>"
    "<Polygon><outerBoundaryIs><LinearRing><coordinates>1,2 3,4 5,6 1,2</coordinates>"
    "</LinearRing></outerBoundaryIs></Polygon></Placemark></kml>";

// The expected conversion lowercases tag names and turns each "lng,lat" pair into lat and lng
// texts: "1,2" becomes lat "2", lng "1". schemas and styles stay empty.
const json kAreaAnswer = json::parse(R"({
  "root": {"tagName": "kml", "children": [
    {"tagName": "placemark", "children": [
      {"tagName": "name", "value": "Area"},
      {"tagName": "polygon", "children": [
        {"tagName": "outerboundaryis", "children": [
          {"tagName": "linearring", "children": [
            {"tagName": "coordinates", "coordinates": [
              {"lat": "2", "lng": "1"}, {"lat": "4", "lng": "3"},
              {"lat": "6", "lng": "5"}, {"lat": "2", "lng": "1"}]}]}]}]}]}]},
  "schemas": {}, "styles": {}})");

// Written at the test root, outside the web folder, and reached only through paths or a link that
// should not resolve to a source.
const char* const kSecret = "<kml><name>SECRET</name></kml>";

// cpp-httplib on 127.0.0.1, listening on a thread of its own.
template <class Server>
class Loopback {
 public:
  template <class... Args>
  explicit Loopback(Args&&... args) : server(std::forward<Args>(args)...) {
    // Port 0 is never used. bind_to_any_port picks a free port on the loopback address, and each
    // url() carries that port.
    port_ = server.bind_to_any_port("127.0.0.1");
    // The constructor spins until the server reports running, so a request sent right after
    // construction does not race the listen loop.
    thread_ = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
  }
  ~Loopback() {
    // stop comes first so listen_after_bind returns. Otherwise the join would wait on a thread
    // that never ends.
    server.stop();
    thread_.join();
  }
  std::string url(const std::string& path, const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  // The server is public so tests can register handlers on it after construction.
  Server server;

 private:
  std::thread thread_;
  int port_ = 0;
};

class KmlOverlayPluginTest : public mapstest::OneMapTest {
 protected:
  void SetUp() override {
    MapsTest::SetUp();
    // The bundle supplies the test root, its app folder and its web folder, and every document
    // below is written into it before the map opens.
    bundle_.emplace("kml");
    root_ = bundle_->root;
    www_ = bundle_->www;
    write(www_ / "kml" / "area.kml", kArea);
    write(www_ / "my area.kml", kArea);
    write(www_ / "kml" / "bad.kml", "<kml><Placemark></kml>");
    std::string deep;
    // The loop bound kMaxDepth is inclusive, so deep.kml nests kMaxDepth + 1 Folder elements, one
    // more than the limit.
    for (std::size_t i = 0; i <= platform::XmlDocument::kMaxDepth; ++i) deep += "<Folder>";
    for (std::size_t i = 0; i <= platform::XmlDocument::kMaxDepth; ++i) deep += "</Folder>";
    write(www_ / "kml" / "deep.kml", deep);
    // A directory named like a document, so the name alone is not enough to load it.
    fs::create_directories(www_ / "kml" / "folder.kml");
    write(bundle_->app / "data" / "bundled.kml", kArea);
    write(root_ / "secret.kml", kSecret);
    // A link inside the web folder that points at secret.kml outside it.
    fs::create_symlink(root_ / "secret.kml", www_ / "kml" / "link.kml");
    docs_ = platform::Sandbox::documentsDirectory();
    write(fs::path(docs_) / "doc.kml", kArea);
    openMap();
  }
  void TearDown() override {
    // The map fixture is torn down before the bundle is reset, so the map is gone before its files
    // are.
    OneMapTest::TearDown();
    bundle_.reset();
  }
  static void write(const fs::path& path, const std::string& bytes) {
    mapstest::TestBundle::write(path, bytes);
  }

  mapstest::AnswerRecorder::Sent create(json options) {
    // Every layer is loaded under the id "layer". Each create in a loop therefore reuses the same
    // id.
    return loadPlugin("KmlOverlay", std::move(options), "layer");
  }
  mapstest::AnswerRecorder::Sent load(const std::string& url) { return create({{"url", url}}); }

  // The file a source names, relative to the test's folder ("" for none).
  std::string where(const std::optional<PluginKmlOverlay::Source>& source) const {
    if (!source) return "";
    if (source->remote) return "remote " + source->location;
    const std::string root = fs::canonical(root_).string();
    // Locations are compared with the canonical root. The extra character dropped is the
    // separator, so "<root>/app/www/kml/area.kml" gives "app/www/kml/area.kml".
    if (source->location.starts_with(root)) return source->location.substr(root.size() + 1);
    const std::string docs = fs::canonical(docs_).string();
    if (source->location.starts_with(docs)) return "docs" + source->location.substr(docs.size());
    return source->location;
  }

  std::optional<mapstest::TestBundle> bundle_;
  fs::path root_;
  fs::path www_;
  std::string docs_;
};

TEST_F(KmlOverlayPluginTest, AddressesResolveToTheirPlaces) {
  const std::string doc = docs_ + "/doc.kml";
  // Only the persistent doc.kml address converts to a path. Any other ovnfile address gets
  // nullopt, which resolveURL reports as a conversion error.
  auto ovnFilePath = [&](const std::string& url) -> std::optional<std::string> {
    if (url == "ovnfile://localhost/persistent/doc.kml") return doc;
    return std::nullopt;
  };
  struct Case {
    std::string url;
    std::optional<std::string> page;
    std::string resolved;  // or the error text
    std::string source;    // where(sourceOf(resolved)); "" for none
  };
  const std::string index = "vorna://localhost/index.html";
  const std::vector<Case> cases = {
      // Relative to the page, by the rules of relative references.
      {"kml/area.kml", index, "vorna://localhost/kml/area.kml", "app/www/kml/area.kml"},
      {"./kml/area.kml", index, "vorna://localhost/kml/area.kml", "app/www/kml/area.kml"},
      {"././kml/./area.kml", index, "vorna://localhost/kml/area.kml", "app/www/kml/area.kml"},
      {"../kml/area.kml", "vorna://localhost/sub/page.html?x=1#top",
       "vorna://localhost/kml/area.kml", "app/www/kml/area.kml"},
      {"area.kml", "vorna://localhost/kml/map", "vorna://localhost/kml/area.kml",
       "app/www/kml/area.kml"},
      // A page whose last component also names its folder keeps that folder.
      {"area.kml", "vorna://localhost/map/map", "vorna://localhost/map/area.kml",
       "app/www/map/area.kml"},
      {"my area.kml", index, "vorna://localhost/my%20area.kml", "app/www/my area.kml"},
      {"../../../secret.kml", index, "vorna://localhost/secret.kml", "app/www/secret.kml"},
      {"kml/area.kml", "http://localhost:8080/index.html", "http://localhost:8080/kml/area.kml",
       "app/www/kml/area.kml"},
      {"kml/area.kml", "https://example.com/app/", "https://example.com/app/kml/area.kml",
       "remote https://example.com/app/kml/area.kml"},
      {"kml/area.kml", std::nullopt, "Cannot load KML data from ./kml/area.kml", ""},
      // The local origins are the web folder, decoded once, never left.
      {"vorna://localhost/kml/area.kml?v=2#x", index, "vorna://localhost/kml/area.kml?v=2#x",
       "app/www/kml/area.kml"},
      {"http://localhost:8080/kml/%61rea.kml", index, "http://localhost:8080/kml/%61rea.kml",
       "app/www/kml/area.kml"},
      {"vorna://localhost/../secret.kml", index, "vorna://localhost/../secret.kml", ""},
      {"vorna://localhost/%2E%2E/secret.kml", index, "vorna://localhost/%2E%2E/secret.kml", ""},
      {"vorna://localhost/kml/link.kml", index, "vorna://localhost/kml/link.kml", ""},
      // Other remote addresses are loaded as they are.
      {"https://example.com/a b.kml", index, "https://example.com/a b.kml",
       "remote https://example.com/a%20b.kml"},
      // "www" names a resource of the bundle, which it never leaves.
      {"www/kml/area.kml", index, "www/kml/area.kml", "app/www/kml/area.kml"},
      {"www/../data/bundled.kml", index, "www/../data/bundled.kml", "app/data/bundled.kml"},
      {"www/../../secret.kml", index, "www/../../secret.kml", ""},
      // Paths and file addresses: inside the app's folders only.
      {doc, index, doc, "docs/doc.kml"},
      {"file://" + doc, index, doc, "docs/doc.kml"},
      {"file:///no/such.kml", index, "There is no file at '/no/such.kml'.", ""},
      {(root_ / "secret.kml").string(), index, (root_ / "secret.kml").string(), ""},
      {"/etc/hostname", index, "/etc/hostname", ""},
      {"ovnfile://localhost/persistent/doc.kml", index, doc, "docs/doc.kml"},
      {"ovnfile://localhost/temporary/x.kml", index,
       "Can not convert 'ovnfile://localhost/temporary/x.kml' to device full path.", ""},
  };
  // Each case compares the resolved address, or the error text when there is none, and then where
  // sourceOf places it. An empty source means sourceOf refused the address. For example,
  // "../../../secret.kml" cannot climb above the web root and lands on the web folder's own
  // secret.kml.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto resolved = PluginKmlOverlay::resolveURL(c.url, c.page, ovnFilePath);
    EXPECT_EQ(resolved.url.value_or(resolved.error), c.resolved);
    EXPECT_EQ(where(resolved.url ? PluginKmlOverlay::sourceOf(*resolved.url) : std::nullopt),
              c.source);
  }
}

TEST_F(KmlOverlayPluginTest, AnswersTheConvertedDocument) {
  // Five spellings of two documents: a loopback HTTP address, a vorna address with a space, a www
  // resource, a documents path and its file address. All of them must give the same conversion.
  for (const std::string& url :
       {std::string("http://localhost:8080/kml/area.kml"),
        std::string("vorna://localhost/my area.kml"), std::string("www/kml/area.kml"),
        docs_ + "/doc.kml", "file://" + docs_ + "/doc.kml"}) {
    auto answer = load(url);
    EXPECT_EQ(answer.status, 1) << url;
    EXPECT_EQ(answer.message, kAreaAnswer) << url;
  }
  // The layer draws and keeps nothing.
  EXPECT_TRUE(store->allKeys().empty());
}

// Every options object goes to create in turn, and each must answer status 9 with exactly its
// text.
TEST_F(KmlOverlayPluginTest, FailuresAnswerStatusNineWithTheirText) {
  struct Case {
    json options;
    std::string message;
  };
  const std::vector<Case> cases = {
      {json::object(), "The KML layer needs a \"url\" text"},
      {{{"url", nullptr}}, "The KML layer needs a \"url\" text"},
      {{{"url", 12}}, "The KML layer needs a \"url\" text"},
      // The stand-in web view has no page to be relative to.
      {{{"url", "kml/area.kml"}}, "Cannot load KML data from ./kml/area.kml"},
      {{{"url", "ovnfile://localhost/persistent/a.kml"}},
       "Can not convert 'ovnfile://localhost/persistent/a.kml' to device full path."},
      {{{"url", "file:///no/such.kml"}}, "There is no file at '/no/such.kml'."},
      // Not a document, no file, too deep, or outside its folder.
      {{{"url", "vorna://localhost/kml/bad.kml"}},
       "Cannot load KML data from vorna://localhost/kml/bad.kml"},
      {{{"url", "vorna://localhost/kml/none.kml"}},
       "Cannot load KML data from vorna://localhost/kml/none.kml"},
      {{{"url", "vorna://localhost/kml/folder.kml"}},
       "Cannot load KML data from vorna://localhost/kml/folder.kml"},
      {{{"url", "vorna://localhost/kml/deep.kml"}},
       "Cannot load KML data from vorna://localhost/kml/deep.kml"},
      {{{"url", "vorna://localhost/kml/link.kml"}},
       "Cannot load KML data from vorna://localhost/kml/link.kml"},
      {{{"url", "www/no such.kml"}}, "Cannot load KML data from www/no%20such.kml"},
  };
  for (const auto& c : cases) {
    auto answer = create(c.options);
    EXPECT_EQ(answer.status, 9) << c.options;
    EXPECT_EQ(answer.message, json(c.message)) << c.options;
  }
}

TEST_F(KmlOverlayPluginTest, RemoteDocuments) {
  Loopback<httplib::Server> http;
  // The counter is atomic because the handlers run on the server's thread while the test reads it.
  std::atomic<int> hits{0};
  http.server.Get("/area.kml", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content(kArea, "application/vnd.google-earth.kml+xml");
  });
  // An error page is data like any other.
  http.server.Get("/missing", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.status = 404;
    res.set_content("<html><body>Not here</body></html>", "text/html");
  });
  http.server.Get("/oops", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.status = 500;
    res.set_content("oops", "text/plain");
  });
  http.server.Get("/to-file", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    // The redirect points to a local file outside the web folder, so a load must not follow it to
    // that file.
    res.set_redirect("file://" + (root_ / "secret.kml").string());
  });
  http.server.Get("/to-area", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_redirect("/area.kml");
  });

  auto ok = load(http.url("/area.kml"));
  EXPECT_EQ(ok.status, 1);
  EXPECT_EQ(ok.message, kAreaAnswer);
  EXPECT_EQ(load(http.url("/to-area")).message, kAreaAnswer);

  // A 404 page still parses, so the answer is status 1 with the page's html tree as root.
  auto page = load(http.url("/missing"));
  EXPECT_EQ(page.status, 1);
  EXPECT_EQ(page.message.value_or(json())["root"], json::parse(R"({"tagName": "html", "children": [
              {"tagName": "body", "value": "Not here"}]})"));

  for (const char* path : {"/oops", "/to-file"}) {
    auto failed = load(http.url(path));
    EXPECT_EQ(failed.status, 9) << path;
    EXPECT_EQ(failed.message, json("Cannot load KML data from " + http.url(path))) << path;
  }
  // Six requests reach the server: area, to-area plus the area it redirects to, missing, oops and
  // to-file.
  EXPECT_EQ(hits.load(), 6);

  // Nothing listens there any more.
  const std::string closed = http.url("/area.kml");
  http.server.stop();
  // After stop the port refuses connections, so the same address now answers its failure text.
  EXPECT_EQ(load(closed).message, json("Cannot load KML data from " + closed));
}

// The provider writes "<kml>", then 1 MiB chunks until the count passes kMaximumBytes, then closes
// the tag. The document is well formed but one chunk past the cap.
TEST_F(KmlOverlayPluginTest, ARemoteDocumentPastTheByteCapFails) {
  // A well-formed document one chunk longer than the cap: only the cap refuses it.
  const std::string chunk(1 << 20, ' ');  // outlives the server's thread
  Loopback<httplib::Server> http;
  http.server.Get("/huge.kml", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(
        "application/vnd.google-earth.kml+xml",
        [&, sent = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
          if (sent == 0 && !sink.write("<kml>", 5)) return false;
          if (sent > PluginKmlOverlay::kMaximumBytes) {
            sink.write("</kml>", 6);
            sink.done();
            return true;
          }
          sent += chunk.size();
          return sink.write(chunk.data(), chunk.size());
        });
  });
  const std::string url = http.url("/huge.kml");
  auto answer = load(url);
  EXPECT_EQ(answer.status, 9);
  EXPECT_EQ(answer.message, json("Cannot load KML data from " + url));
}

TEST_F(KmlOverlayPluginTest, SelfSignedCertificatesAreRefused) {
  const std::string dir = root_.string();
  const std::string script =
      "cd '" + dir +
      "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout server.key -out server.pem "
      "-days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null";
  ASSERT_EQ(std::system(script.c_str()), 0);
  Loopback<httplib::SSLServer> https((dir + "/server.pem").c_str(), (dir + "/server.key").c_str());
  std::atomic<int> hits{0};
  https.server.Get("/area.kml", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content(kArea, "application/vnd.google-earth.kml+xml");
  });
  const std::string url = https.url("/area.kml", "https");
  auto answer = load(url);
  EXPECT_EQ(answer.status, 9);
  EXPECT_EQ(answer.message, json("Cannot load KML data from " + url));
  // The handler never ran, so the connection was refused at the handshake, before any request was
  // served.
  EXPECT_EQ(hits.load(), 0);
}

TEST_F(KmlOverlayPluginTest, DebuggableMapsLogTheAddress) {
  // With the map debuggable, loading a layer logs the address exactly as the page gave it.
  ctrl->setDebuggable(true);
  platform::LogCapture log;
  EXPECT_EQ(load("www/kml/area.kml").status, 1);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"urlStr = www/kml/area.kml"});
}

}  // namespace
