/*
 * Drives the ovnfile URL protocol without a web view. The registry picks the protocol class for a
 * request and starts it against a recording client. That client appends each callback's name under
 * a mutex and wakes a waiter once a finish or fail arrives. The tests check the HTTP-like answer a
 * found file gets and the bare 404 for paths that name nothing. They also check that a throwing
 * filesystem fails a whole URL load instead of ending the process, and how the registry orders
 * protocol classes and keeps one entry per class.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/URLLoad.h"
#include "platform/foundation/URLProtocol.h"
#include "platform/media/PhotoLibraryDriver.h"
#include "plugins/file/OVNFilesystemURLProtocol.h"
#include "tests/plugins/file/FileTestSupport.h"

namespace {

using filetest::FilePluginTest;
using filetest::writeFile;

// Records what a protocol answers, in order.
class RecordingClient : public platform::URLProtocolClient {
 public:
  // Keeps the last response and its cache policy beside the event, so a test can check headers and
  // policy after the load has ended.
  void didReceiveResponse(platform::URLProtocol&, const platform::URLResponse& response,
                          platform::URLCacheStoragePolicy policy) override {
    std::lock_guard lock(mutex);
    events.push_back("response");
    this->response = response;
    this->policy = policy;
  }
  // Data may come in several pieces; appending them keeps the whole body in order.
  void didLoadData(platform::URLProtocol&, std::string data) override {
    std::lock_guard lock(mutex);
    events.push_back("data");
    body += data;
  }
  // Both ending callbacks notify, so the waiter wakes on either outcome.
  void didFinishLoading(platform::URLProtocol&) override {
    std::lock_guard lock(mutex);
    events.push_back("finish");
    done.notify_all();
  }
  void didFailWithError(platform::URLProtocol&, const platform::URLError&) override {
    std::lock_guard lock(mutex);
    events.push_back("fail");
    done.notify_all();
  }
  // Waits at most ten seconds and answers false on timeout. The predicate looks only at the last
  // event, so an end that came before the call still counts and a spurious wake-up is ignored.
  bool waitUntilDone() {
    std::unique_lock lock(mutex);
    return done.wait_for(lock, std::chrono::seconds(10), [&] {
      return !events.empty() && (events.back() == "finish" || events.back() == "fail");
    });
  }

  // The callbacks and the waiting test both touch the fields below, so every access takes this
  // mutex.
  std::mutex mutex;
  std::condition_variable done;
  std::vector<std::string> events;
  platform::URLResponse response;
  platform::URLCacheStoragePolicy policy = platform::URLCacheStoragePolicy::Allowed;
  std::string body;
};

// Starts the request through the registry, so the class used is whichever the registry picks for
// the URL, then blocks until the load ends. A failed start or a timeout is reported against the
// URL, but the client is still returned.
std::shared_ptr<RecordingClient> load(const std::string& url) {
  auto client = std::make_shared<RecordingClient>();
  auto protocol =
      platform::URLProtocolRegistry::startLoading(platform::URLRequest::withURL(url), client);
  EXPECT_TRUE(protocol) << url;
  EXPECT_TRUE(client->waitUntilDone()) << url;
  return client;
}

TEST_F(FilePluginTest, URLProtocolAnswersLikeAnHTTPServer) {
  writeFile(platform::Sandbox::temporaryDirectory() + "/a.css", "b{}");
  auto found = load("ovnfile://localhost/temporary/a.css");
  EXPECT_EQ(found->events, (std::vector<std::string>{"response", "data", "finish"}));
  EXPECT_EQ(found->response.statusCode, 200);
  EXPECT_EQ(found->response.httpVersion, "HTTP/1.1");
  EXPECT_EQ(found->response.valueForHTTPHeaderField("Content-Type"), "text/css");
  EXPECT_EQ(found->response.valueForHTTPHeaderField("Cache-Control"), "no-cache");
  EXPECT_EQ(found->policy, platform::URLCacheStoragePolicy::NotAllowed);
  EXPECT_EQ(found->body, "b{}");

  // Each of these gets a 404 with no data event and no Content-Type: a missing file, an unknown
  // filesystem name, a path climbing out with '..', and a photo-library item that was never added.
  for (const char* url :
       {"ovnfile://localhost/temporary/missing.txt", "ovnfile://localhost/nosuch/a.css",
        "ovnfile://localhost/temporary/../Documents/x",
        "ovnfile://localhost/assets-library/asset/asset.JPG?id=5&ext=JPG"}) {
    SCOPED_TRACE(url);
    auto missing = load(url);
    EXPECT_EQ(missing->events, (std::vector<std::string>{"response", "finish"}));
    EXPECT_EQ(missing->response.statusCode, 404);
    EXPECT_EQ(missing->response.valueForHTTPHeaderField("Cache-Control"), "no-cache");
    EXPECT_FALSE(missing->response.valueForHTTPHeaderField("Content-Type"));
  }

  // Adds a real item, then appends what follows the first 16 characters of its identifier to the
  // ovnfile assets-library prefix.
  std::string photo = platform::PhotoLibraryDriver::addPhoto({'p', 'n', 'g'}, "a.png");
  auto item = load("ovnfile://localhost/assets-library" + photo.substr(16));
  EXPECT_EQ(item->response.statusCode, 200);
  EXPECT_EQ(item->body, "png");
}

// Hears a whole URL load.
class RecordingLoadClient : public platform::URLLoadClient {
 public:
  void loadDidReceiveResponse(const platform::URLResponse&) override { record("response"); }
  void loadDidReceiveData(std::string) override { record("data"); }
  void loadDidSendBodyData(int64_t, int64_t, int64_t) override {}
  void loadDidFinish() override { record("finish"); }
  void loadDidFail(const platform::URLError&) override { record("fail"); }
  // Unlike waitUntilDone, it ignores a timeout and returns whatever has been recorded, so a hung
  // load shows up as a mismatched list.
  std::vector<std::string> waitForEnd() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      return !events_.empty() && (events_.back() == "finish" || events_.back() == "fail");
    });
    return events_;
  }

 private:
  // Notifies after every event, so a waiter rechecks its predicate each time.
  void record(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

// A protocol whose read throws ends its load with a failure, on the load's own thread,
// instead of ending the process.
TEST_F(FilePluginTest, AURLLoadWhoseProtocolThrowsFails) {
  // Registers a filesystem whose reads throw, under the name the URL below uses.
  plugin_->registerFilesystem(
      std::make_shared<filetest::ThrowingFilesystem>("throwing", docs_, false));
  writeFile(docs_ + "/a.txt", "a");
  auto client = std::make_shared<RecordingLoadClient>();
  auto loading = platform::URLLoad::start(
      platform::URLRequest::withURL("ovnfile://localhost/throwing/a.txt"), client);
  // Only a failure is expected, with no response or data event before it.
  EXPECT_EQ(client->waitForEnd(), (std::vector<std::string>{"fail"}));
}

TEST_F(FilePluginTest, URLProtocolClassRules) {
  auto chosen = platform::URLProtocolRegistry::classForRequest(
      platform::URLRequest::withURL("ovnfile://localhost/temporary/a"));
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->name, "OVNFilesystemURLProtocol");
  // Scheme matching is case-sensitive: the upper-case scheme finds no class.
  EXPECT_FALSE(platform::URLProtocolRegistry::classForRequest(
      platform::URLRequest::withURL("OVNFILE://localhost/temporary/a")));
  EXPECT_TRUE(OVNFilesystemURLProtocol::requestIsCacheEquivalent(
      platform::URLRequest::withURL("ovnfile://localhost/a"),
      platform::URLRequest::withURL("ovnfile://localhost/a")));
  EXPECT_FALSE(OVNFilesystemURLProtocol::requestIsCacheEquivalent(
      platform::URLRequest::withURL("ovnfile://localhost/a"),
      platform::URLRequest::withURL("ovnfile://localhost/b")));
  // Every initialisation registers the class again; the registry keeps one, newest first.
  platform::URLProtocolClass other;
  other.name = "Other";
  other.schemes = {"other"};
  other.canInitWithRequest = [](const auto&) { return true; };
  platform::URLProtocolRegistry::registerClass(std::move(other));
  // Re-initialises the plugin after Other was registered. The count of two shows the earlier entry
  // was replaced rather than a second one appended.
  makePlugin();
  auto classes = platform::URLProtocolRegistry::classes();
  ASSERT_EQ(classes.size(), 2u);
  EXPECT_EQ(classes[0]->name, "OVNFilesystemURLProtocol");
  EXPECT_EQ(classes[1]->name, "Other");
}

}  // namespace
