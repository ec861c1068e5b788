/*
 * Exercises URL loading against an httplib server on loopback, started on a free port in SetUp and
 * stopped in TearDown. Each load() pairs a fresh Recorder with a URLConnection whose delegate
 * queue runs up to four operations at once, so the one-at-a-time ordering checked here has to come
 * from the connection and not from the queue. Recorder keeps what it heard under its mutex and
 * flags any two callbacks that ran together. Later tests cover file URLs confined to the documents
 * directory, byte caps on session data tasks, and cancels or session calls made from inside
 * callbacks. The last test checks that a bounded stream pair makes its writer wait for the reader.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/Stream.h"
#include "platform/foundation/URLConnection.h"
#include "platform/foundation/URLSession.h"

namespace {

using namespace platform;
namespace fs = std::filesystem;

// What a delegate heard, and whether two callbacks ever overlapped.
class Recorder : public URLConnectionDelegate {
 public:
  // enter() runs before the lock is taken, so the overlap check covers the whole callback and not
  // just the locked part.
  void didReceiveResponse(URLConnection&, const URLResponse& r) override {
    enter();
    std::lock_guard lock(mutex_);
    events.push_back("response");
    response = r;
    leave();
  }
  void didReceiveData(URLConnection& connection, const std::string& data) override {
    enter();
    {
      std::lock_guard lock(mutex_);
      events.push_back("data");
      body += data;
      largestBlock = std::max(largestBlock, data.size());
    }
    // The pause keeps each data callback running longer, so that a second callback started in
    // parallel on another queue thread would very likely find inside_ set.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    // A cancelAfterData of zero never cancels. With 1, the first block of any size cancels the
    // connection from within its own callback.
    if (cancelAfterData && body.size() >= cancelAfterData) connection.cancel();
    leave();
  }
  void didFinishLoading(URLConnection&) override { end("finish"); }
  // error is written before end() sets done under the mutex, so a thread that returns from
  // waitDone() sees it.
  void didFailWithError(URLConnection&, const URLError& e) override {
    error = e;
    end("fail");
  }

  // exchange returns the earlier value, so finding it already true means another callback had
  // entered and not yet left. leave() simply clears it, but the overlap has been latched by then.
  void enter() {
    if (inside_.exchange(true)) overlapped = true;
  }
  void leave() { inside_ = false; }
  // done is set under the lock and the notify comes after the lock is released, so waitDone's
  // predicate sees the flag when it wakes.
  void end(const char* what) {
    enter();
    {
      std::lock_guard lock(mutex_);
      events.push_back(what);
      done = true;
    }
    leave();
    changed_.notify_all();
  }
  // Returns false if no finish or failure arrives within 30 s. The predicate also guards against
  // spurious wakeups.
  bool waitDone() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return done; });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events;
  std::string body;
  URLResponse response;
  URLError error;
  size_t largestBlock = 0;
  size_t cancelAfterData = 0;
  bool done = false;
  std::atomic<bool> overlapped{false};
  std::atomic<bool> inside_{false};
};

class URLConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A 3 MiB body, large enough that it has to reach the delegate in several blocks.
    server_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(3 * 1024 * 1024, 'b'), "application/octet-stream");
    });
    // Two set_header calls with one name send the header twice. The test then expects the response
    // to join them as "one, two".
    server_.Get("/headers", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-Twice", "one");
      res.set_header("X-Twice", "two");
      res.set_content(std::string(4000, 't'), "text/plain");
    });
    // bind_to_any_port picks a free loopback port. listen_after_bind blocks its thread until
    // stop(), so the spin loop keeps requests from being sent before the server runs.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
    queue_->setMaxConcurrentOperationCount(4);
  }
  // stop() must come before join(), because listen_after_bind does not return until the server is
  // stopped.
  void TearDown() override {
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Only the recorder is returned. The test reaches the connection only through the reference each
  // callback receives.
  std::shared_ptr<Recorder> load(const std::string& address, size_t cancelAfter = 0) {
    auto recorder = std::make_shared<Recorder>();
    recorder->cancelAfterData = cancelAfter;
    auto connection = URLConnection::create(URLRequest::withURL(address), recorder);
    connection->setDelegateQueue(queue_);
    connection->start();
    return recorder;
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::shared_ptr<OperationQueue> queue_ = std::make_shared<OperationQueue>();
  ScopedTestHome home_;
};

// With four queue threads free, the connection still has to keep the callbacks serial and in order
// from response to finish.
TEST_F(URLConnectionTest, CallbacksComeInOrderOneAtATimeOnAConcurrentQueue) {
  auto recorder = load(url("/big"));
  ASSERT_TRUE(recorder->waitDone());
  EXPECT_FALSE(recorder->overlapped);
  EXPECT_EQ(recorder->events.front(), "response");
  EXPECT_EQ(recorder->events.back(), "finish");
  EXPECT_EQ(recorder->body.size(), 3u * 1024 * 1024);
  // The 256 KiB limit on any single data block means the 3 MiB body arrived in at least twelve
  // pieces.
  EXPECT_LE(recorder->largestBlock, 256u * 1024);
  EXPECT_EQ(recorder->response.statusCode, 200);
  // Here expectedContentLength equals the full body size, since this body is not coded.
  EXPECT_EQ(recorder->response.expectedContentLength, 3 * 1024 * 1024);
}

TEST_F(URLConnectionTest, NothingAfterCancel) {
  // The delegate cancels in its first data callback; the rest of the 3 MiB never comes.
  auto recorder = load(url("/big"), 1);
  // body is filled on queue threads, so it is read under the recorder's mutex.
  auto sawData = [&] {
    std::lock_guard lock(recorder->mutex_);
    return !recorder->body.empty();
  };
  // Polls every 10 ms, for at most 3000 rounds (30 s), until the first data has been recorded.
  for (int i = 0; i < 3000 && !sawData(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Drain, wait 100 ms, then drain again, so that a callback queued late is also run before the
  // events are checked. Any finish, failure or further data after the cancel would lengthen the
  // list.
  queue_->waitUntilAllOperationsAreFinished();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  queue_->waitUntilAllOperationsAreFinished();
  std::lock_guard lock(recorder->mutex_);
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"response", "data"}));
}

TEST_F(URLConnectionTest, ResponseHeadersAndCodedLengths) {
  auto recorder = load(url("/headers"));
  ASSERT_TRUE(recorder->waitDone());
  EXPECT_EQ(recorder->response.valueForHTTPHeaderField("X-Twice"), "one, two");
  // The body came coded (the server compresses text) and is handed over decoded.
  EXPECT_TRUE(recorder->response.valueForHTTPHeaderField("Content-Encoding").has_value());
  // -1 signals an unknown length: the coded body's size on the wire is not the 4000 decoded bytes
  // handed over.
  EXPECT_EQ(recorder->response.expectedContentLength, -1);
  EXPECT_EQ(recorder->body, std::string(4000, 't'));
}

TEST_F(URLConnectionTest, FileURLsOnlyInsideTheApp) {
  // "inside" is six bytes, which the final check expects as expectedContentLength.
  std::ofstream(Sandbox::documentsDirectory() + "/a.txt") << "inside";
  // The link sits inside the documents directory but points outside it. Its expected
  // NoPermissionsToReadFile shows the target is judged, not where the link sits.
  fs::create_symlink("/etc/hostname", Sandbox::documentsDirectory() + "/link");
  struct Case {
    std::string url;
    std::string last;
    // A code of 0 means no error code is checked for that case.
    long code;
  };
  const Case cases[] = {
      {"file://" + Sandbox::documentsDirectory() + "/a.txt", "finish", 0},
      {"file://" + Sandbox::documentsDirectory() + "/none.txt", "fail",
       URLErrorCode::FileDoesNotExist},
      {"file:///etc/hostname", "fail", URLErrorCode::NoPermissionsToReadFile},
      {"file://" + Sandbox::documentsDirectory() + "/link", "fail",
       URLErrorCode::NoPermissionsToReadFile},
      {"ftp://127.0.0.1/a", "fail", URLErrorCode::UnsupportedURL},
  };
  // SCOPED_TRACE names the URL in any failure inside the loop. Each case gets its own recorder and
  // connection.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto recorder = load(c.url);
    ASSERT_TRUE(recorder->waitDone());
    EXPECT_EQ(recorder->events.back(), c.last);
    if (c.code) {
      EXPECT_EQ(recorder->error.code, c.code);
    }
  }
  // Loads the same file once more to check the body and response fields, which the loop did not
  // look at.
  auto inside = load("file://" + Sandbox::documentsDirectory() + "/a.txt");
  ASSERT_TRUE(inside->waitDone());
  EXPECT_EQ(inside->body, "inside");
  EXPECT_EQ(inside->response.expectedContentLength, 6);
  EXPECT_EQ(inside->response.mimeType, "text/plain");
}

// A data task with a byte cap stops a body that grows past it, and completes once.
TEST_F(URLConnectionTest, DataTasksStopAtTheirByteCap) {
  // Shared through a shared_ptr that the completion handler captures, so it stays alive whatever
  // thread runs the handler.
  struct Outcome {
    std::mutex lock;
    std::condition_variable done;
    int completions = 0;
    std::size_t size = 0;
    long code = 0;
  };
  // Each run uses a new session, invalidated with finishTasksAndInvalidate right after its one
  // task is queued. It waits with no timeout for the first completion.
  auto run = [&](const std::string& path, std::optional<std::size_t> cap) {
    auto outcome = std::make_shared<Outcome>();
    auto session = URLSession::sessionWithDefaultConfiguration();
    session->dataTaskWithRequest(
        URLRequest::withURL(url(path)),
        [outcome](std::string data, std::optional<URLResponse>, std::optional<URLError> error) {
          std::lock_guard lock(outcome->lock);
          ++outcome->completions;
          outcome->size = data.size();
          outcome->code = error ? error->code : 0;
          outcome->done.notify_all();
        },
        cap);
    session->finishTasksAndInvalidate();
    std::unique_lock lock(outcome->lock);
    outcome->done.wait(lock, [&] { return outcome->completions > 0; });
    return outcome;
  };
  // A cap equal to the body size passes. At 3999, one byte short, the same body fails, so the cap
  // is inclusive.
  auto whole = run("/headers", 4000);
  EXPECT_EQ(whole->code, 0);
  EXPECT_EQ(whole->size, 4000u);
  // 1,000,000 bytes against a 3,145,728-byte body. The error comes with at most the capped amount
  // of data.
  auto capped = run("/big", 1000 * 1000);
  EXPECT_EQ(capped->code, URLErrorCode::DataLengthExceedsMaximum);
  EXPECT_LE(capped->size, 1000u * 1000u);
  EXPECT_EQ(run("/headers", 3999)->code, URLErrorCode::DataLengthExceedsMaximum);
  // Without a cap the whole 3 MiB body is delivered.
  EXPECT_EQ(run("/big", std::nullopt)->size, 3u * 1024 * 1024);
  // The stopped load completed once only.
  std::lock_guard lock(capped->lock);
  EXPECT_EQ(capped->completions, 1);
}

// Runs the work on a thread of its own; false when it has not ended within 20 s (a
// deadlock: the thread is left behind).
bool endsWithoutDeadlock(std::function<void()> work) {
  // The promise lives in a shared_ptr, so the detached thread can still set it after a timed-out
  // caller has returned.
  auto done = std::make_shared<std::promise<void>>();
  auto ended = done->get_future();
  std::thread([work = std::move(work), done] {
    work();
    done->set_value();
  }).detach();
  return ended.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
}

// A protocol whose stopLoading answers at once, from the cancelling thread.
class AnswersOnStop : public URLProtocol {
 public:
  using URLProtocol::URLProtocol;
  // Reports the response, four bytes and the finish synchronously, all from inside startLoading.
  void startLoading() override {
    client()->didReceiveResponse(*this, URLResponse::plain(request().url, "text/plain", 4),
                                 URLCacheStoragePolicy::NotAllowed);
    client()->didLoadData(*this, "data");
    client()->didFinishLoading(*this);
  }
  // Answers the cancel on the thread that called stopLoading, re-entering the client while that
  // cancel is under way.
  void stopLoading() override {
    client()->didFailWithError(*this, URLError{kURLErrorDomain, URLErrorCode::Cancelled, "stopped"});
  }
};

// Cancels its load from another thread in the data callback and waits for that cancel.
class CancelsElsewhere : public URLLoadClient {
 public:
  void loadDidReceiveResponse(const URLResponse&) override {}
  // Waits until setLoad has stored the load, since data may be reported before URLLoad::start
  // returns. It then cancels from a second thread and blocks up to 20 s for it; a loading lock
  // held across this callback would keep that cancel from finishing.
  void loadDidReceiveData(std::string) override {
    std::shared_ptr<URLLoad> load;
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return this->load != nullptr; });
      load = this->load;
    }
    verdict.set_value(endsWithoutDeadlock([load] { load->cancel(); }));
  }
  void loadDidSendBodyData(int64_t, int64_t, int64_t) override {}
  void loadDidFinish() override {}
  void loadDidFail(const URLError&) override {}
  // Wakes a data callback that is already waiting for the load.
  void setLoad(std::shared_ptr<URLLoad> l) {
    std::lock_guard lock(mutex);
    load = std::move(l);
    changed.notify_all();
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::shared_ptr<URLLoad> load;
  std::promise<bool> verdict;  // whether the cancel ended while the data was told
};

// No lock of a session or a load is held while its callbacks run: a completion or client
// may call the session again, or cancel from a thread it waits for.
TEST_F(URLConnectionTest, NoCallbackRunsUnderTheLoadingLocks) {
  // The completion of a task on an invalidated session ends the session again and asks
  // for another task.
  EXPECT_TRUE(endsWithoutDeadlock([&] {
    auto session = URLSession::sessionWithDefaultConfiguration();
    // Invalidated before any task exists, so the task below completes with Cancelled. Its handler
    // ends the session again and asks for another task from inside the completion.
    session->invalidateAndCancel();
    int completions = 0;
    session->dataTaskWithRequest(URLRequest::withURL(url("/headers")),
                                 [&](std::string, std::optional<URLResponse>, std::optional<URLError> error) {
                                   EXPECT_EQ(error->code, URLErrorCode::Cancelled);
                                   session->finishTasksAndInvalidate();
                                   session->dataTaskWithRequest(URLRequest::withURL(url("/headers")),
                                                                [&](auto...) { ++completions; });
                                   ++completions;
                                 });
    // Two completions right after the outer call shows both handlers have already run by the time
    // dataTaskWithRequest returns on an invalidated session.
    EXPECT_EQ(completions, 2);
  }));

  // A protocol's load cancelled, from a thread its client waits for, while it reports.
  URLProtocolClass probe;
  probe.name = "AnswersOnStop";
  probe.schemes = {"stopprobe"};
  // rfind at position 0 tests only whether the URL starts with "stopprobe:".
  probe.canInitWithRequest = [](const URLRequest& r) { return r.url.rfind("stopprobe:", 0) == 0; };
  probe.make = [](URLRequest request, std::shared_ptr<URLProtocolClient> client) {
    return std::make_shared<AnswersOnStop>(std::move(request), std::move(client));
  };
  URLProtocolRegistry::registerClass(probe);
  auto client = std::make_shared<CancelsElsewhere>();
  auto verdict = client->verdict.get_future();
  client->setLoad(URLLoad::start(URLRequest::withURL("stopprobe://x/a"), client));
  // The outer 60 s wait is longer than the inner 20 s deadlock limit, so a deadlock shows up as a
  // false verdict rather than a timeout here.
  ASSERT_EQ(verdict.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(verdict.get());
  URLProtocolRegistry::unregisterClass(probe.name);
}

TEST(BoundStreamPairTest, WritesWaitForTheReaderAndEndWithIt) {
  // A pair with room for four bytes.
  auto [input, output] = BoundStreamPair::create(4);
  std::string text = "0123456789";
  std::atomic<ssize_t> written{0};
  std::thread writer([&, out = output] {
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n =
          out->write(reinterpret_cast<const uint8_t*>(text.data()) + done, text.size() - done);
      // A write of zero or less ends the writer. close() then lets the reader's read return 0.
      if (n <= 0) break;
      done += static_cast<size_t>(n);
      written = static_cast<ssize_t>(done);
    }
    out->close();
  });
  std::string read;
  uint8_t buffer[3];
  // Reads three bytes at a time. After the first read of 3, for example, the writer may have
  // written at most 3 + 4 = 7 bytes.
  for (;;) {
    ssize_t n = input->read(buffer, sizeof buffer);
    ASSERT_GE(n, 0);
    if (n == 0) break;
    // The writer is never more than the buffer ahead of the reader.
    EXPECT_LE(written.load(), static_cast<ssize_t>(read.size() + n + 4));
    read.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
  }
  writer.join();
  EXPECT_EQ(read, text);

  // A reader that goes away fails the write that waits for it.
  auto [input2, output2] = BoundStreamPair::create(2);
  std::thread closer([in = input2] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    in->close();
  });
  std::string block(100, 'x');
  ssize_t result = 1;
  while (result > 0)
    result = output2->write(reinterpret_cast<const uint8_t*>(block.data()), block.size());
  closer.join();
  EXPECT_EQ(result, -1);
  EXPECT_EQ(output2->streamError().domain, 1);
}

}  // namespace
