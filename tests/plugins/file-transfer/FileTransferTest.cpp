/*
 * Drives the file transfer plugin's upload, download and abort actions against loopback HTTP
 * servers, a raw socket server and a TLS server. The tests check the bytes on the wire, the final
 * answers and what is left on disk. The fixture extends the file plugin fixture: SetUp resets the
 * loading driver and the application, gives the recorder the file plugin, creates and initialises
 * the transfer plugin, and registers every route before the server starts. start sends an action
 * under a fresh callback id, and run also returns that id's final answer. Progress answers are the
 * ones that keep the callback. Status 1 means success and 9 failure, and a failure usually carries
 * an object with a numeric code.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/bridge/OVNInvokedUrlCommand.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/URLLoad.h"
#include "platform/ui/Application.h"
#include "plugins/file-transfer/OVNFileTransfer.h"
#include "plugins/file-transfer/OVNFileTransferDelegate.h"
#include "plugins/file/OVNLocalFilesystem.h"
#include "tests/plugins/file-transfer/TransferTestSupport.h"

namespace {

using filetest::readFile;
using filetest::writeFile;
using nlohmann::json;
using transfertest::Answer;
using transfertest::LoopbackServer;
using transfertest::RawServer;
using transfertest::RecordingDelegate;
namespace fs = std::filesystem;

// The multipart boundary the plugin writes; the expected bodies below are built from it.
const std::string kBoundary = "+++++org.fennor.orvane.formBoundary";

// Returns a repeating alphabet, so bytesOf(28) is a to z followed by "ab". Position-dependent
// bytes show up dropped, doubled or shifted data.
std::string bytesOf(size_t n) {
  std::string text;
  for (size_t i = 0; i < n; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

class FileTransferTest : public filetest::FilePluginTest {
 protected:
  void SetUp() override {
    filetest::FilePluginTest::SetUp();
    // Both are reset before the plugin is created, so it starts on a fresh loading driver and
    // application.
    platform::URLLoadingDriver::reset();
    platform::Application::shared().reset();
    // The recorder, which becomes the transfer plugin's command delegate, is handed the file
    // plugin set up by the base fixture.
    recorder_->filePlugin = plugin_;
    transfer_ = std::make_shared<OVNFileTransfer>();
    transfer_->setCommandDelegate(recorder_);
    transfer_->pluginInitialize();
    // routes() is virtual and runs before start, so every handler is in place before the first
    // request can arrive.
    routes();
    server_.start();
  }
  void TearDown() override {
    // The plugin is reset first so running transfers end before their server goes away; the queue
    // is then drained of whatever they posted.
    transfer_->onReset();
    server_.stop();
    platform::MainQueue::runUntilIdle();
    platform::URLLoadingDriver::reset();
    filetest::FilePluginTest::TearDown();
  }

  virtual void routes() {
    // Handlers run on server threads, so last_ is written under mutex_ and read back only through
    // last().
    server_->Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      last_ = req;
      res.set_content("thanks", "text/plain");
    });
    server_->Put("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      last_ = req;
      res.set_content("put", "text/plain");
    });
    server_->Post("/fail", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_content("broken", "text/plain");
    });
    // Latin-1 bodies: a whole one with a 500, and one cut short.
    server_->Post("/latin1", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_content("\xe9t\xe9", "text/plain; charset=iso-8859-1");
    });
    server_->Post("/latin1-cut", [](const httplib::Request&, httplib::Response& res) {
      // This route declares 10 bytes, writes 2 and stops, so the connection ends short of the
      // promised length.
      res.set_content_provider(10, "text/plain", [](size_t, size_t, httplib::DataSink& sink) {
        sink.write("\xe9\xe9", 2);
        return false;
      });
    });
    // A 200 with no body at all.
    server_->Post("/empty",
                  [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    // 1000 known bytes, sent with a length.
    server_->Get("/file", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(bytesOf(1000), "application/octet-stream");
    });
    server_->Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      // The status comes from the path. A 304 gets no body, since such an answer carries none.
      res.status = std::stoi(req.matches[1]);
      if (res.status != 304) res.set_content("status body", "text/plain");
    });
    // Chunked, without a length; "withhead" answers a HEAD request with one, and sends the
    // rest of its body once that answer is out.
    server_->Get(R"(/chunked/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
      // HEAD requests reach this Get handler too. Only a HEAD for "withhead" gets a length: the
      // provider declares 3000 bytes and writes nothing.
      if (req.method == "HEAD" && req.matches[1] == "withhead") {
        res.set_content_provider(3000, "application/octet-stream",
                                 [](size_t, size_t, httplib::DataSink&) { return true; });
        // This flag is set on one server thread and polled by the GET's provider on another, which
        // is why it is atomic.
        headSeen_ = true;
        return;
      }
      bool waitForHead = req.matches[1] == "withhead";
      res.set_chunked_content_provider(
          "application/octet-stream", [this, waitForHead](size_t offset, httplib::DataSink& sink) {
            // Three 1000-byte chunks and then the end; with no Content-Length, the client can
            // learn the size only from a HEAD.
            if (offset >= 3000) {
              sink.done();
              return true;
            }
            // The first chunk goes out at once. Later chunks poll headSeen_ every 10 ms for at
            // most 500 rounds, 5 s, then wait a further 100 ms.
            if (offset > 0 && waitForHead) {
              for (int i = 0; i < 500 && !headSeen_; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
              std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            std::string part = bytesOf(1000);
            sink.write(part.data(), part.size());
            return true;
          });
    });
    server_->Get("/text", [](const httplib::Request&, httplib::Response& res) {
      // CodedBodyIsSavedDecoded expects exactly this plain text in the saved file.
      res.set_content(std::string(5000, 'z'), "text/plain");
    });
    server_->Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/file");
    });
    server_->Get("/redirect-ftp", [](const httplib::Request&, httplib::Response& res) {
      // A redirect to another scheme; the download must stop with code 3 and write nothing.
      res.set_redirect("ftp://127.0.0.1/file");
    });
    // Promises 1000 bytes and closes the connection after 500.
    server_->Get("/cut", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(1000, "application/octet-stream",
                               [](size_t, size_t, httplib::DataSink& sink) {
                                 std::string half(500, 'h');
                                 sink.write(half.data(), half.size());
                                 return false;
                               });
    });
    // Counts the uploads that reached it whole.
    server_->Post("/count", [this](const httplib::Request&, httplib::Response& res) {
      // Handlers run on server threads, so the count is atomic; UploadAbortedAtOnceSendsNothing
      // expects it to stay 0.
      ++counted_;
      res.set_content("counted", "text/plain");
    });
    // A 500 whose body never ends: "x" and then "\u00e9" for ever, so a cut at an even byte
    // count splits a character.
    auto endless = [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      // The block is built once: 32768 two-byte characters, 64 KiB per write.
      static const std::string block = [] {
        std::string text;
        for (int i = 0; i < 32768; ++i) text += "\u00e9";
        return text;
      }();
      res.set_chunked_content_provider("text/plain; charset=utf-8",
                                       [](size_t offset, httplib::DataSink& sink) {
                                         // The write result is returned, so the stream ends once
                                         // the client stops reading.
                                         if (offset == 0 && !sink.write("x", 1)) return false;
                                         return sink.write(block.data(), block.size());
                                       });
    };
    // Served for uploads and downloads alike, so both paths meet the same endless error body.
    server_->Post("/endless", endless);
    server_->Get("/endless", endless);
    server_->Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(100000, "application/octet-stream",
                               [](size_t offset, size_t, httplib::DataSink& sink) {
                                 // 1000 bytes every 20 ms, about 2 s for the whole 100000, so
                                 // aborts, resets and expiry land mid-transfer.
                                 std::string part(1000, 'x');
                                 sink.write(part.data(), part.size());
                                 std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                 return offset < 100000 && sink.is_writable();
                               });
    });
  }

  // Starts the action and returns its final answer. The generated callback id is handed out when
  // asked for, so its progress can be read afterwards.
  Answer run(const std::string& action, json arguments, std::string* callbackId = nullptr) {
    std::string id = start(action, std::move(arguments));
    if (callbackId) *callbackId = id;
    return recorder_->final(id);
  }
  std::string start(const std::string& action, json arguments) {
    // Callback ids are numbered apart from the transfer ids that nextId makes, and abort takes the
    // transfer id.
    std::string id = "FileTransfer" + std::to_string(++calls_);
    auto command = std::make_shared<const OVNInvokedUrlCommand>(std::move(arguments), id,
                                                                "FileTransfer", action);
    transfer_->actionFor(action)(command);
    return id;
  }
  std::string nextId() { return "t" + std::to_string(++ids_); }
  // Keeps only the answers that keep the callback; the final answer is left out.
  std::vector<json> progressOf(const std::string& callbackId) {
    std::vector<json> records;
    for (const Answer& answer : recorder_->answers(callbackId)) {
      if (answer.keepCallback) records.push_back(answer.message);
    }
    return records;
  }
  // Returns a copy taken under mutex_, because the handler may overwrite last_ from a server
  // thread.
  httplib::Request last() {
    std::lock_guard lock(mutex_);
    return last_;
  }

  // Created with the fixture, so it exists when SetUp hands it the file plugin and installs it as
  // the delegate.
  std::shared_ptr<RecordingDelegate> recorder_ = std::make_shared<RecordingDelegate>();
  std::shared_ptr<OVNFileTransfer> transfer_;
  LoopbackServer server_;
  std::mutex mutex_;
  httplib::Request last_;
  std::atomic<bool> headSeen_{false};
  std::atomic<int> counted_{0};
  // The counter behind nextId; each test gets a fresh fixture, so ids restart at t1.
  int ids_ = 0;
};

// --- Uploads ---

TEST_F(FileTransferTest, MultipartBodyIsLaidOutByteForByte) {
  writeFile(fs::path(docs_) / "photo.jpg", "JPEGDATA");
  // Both body modes must send the same bytes with a Content-Length and never use chunked encoding.
  for (bool streamed : {true, false}) {
    SCOPED_TRACE(streamed);
    // raw.head() and raw.body() hold the request as text, for byte-for-byte comparison.
    RawServer raw;
    // The null param is left out, and __cookie becomes the Cookie header rather than a part; other
    // values are sent as their text.
    json params = {{"a", 1}, {"b", "x"}, {"n", nullptr}, {"__cookie", "session=42"}};
    Answer answer =
        run("upload", {url("persistent", "/photo.jpg"), raw.url("/up"), "file", "photo.jpg",
                       "image/jpeg", params, false, streamed, nullptr, nextId()});
    // The parts follow the params' sorted key order, then the file part with its name, type and
    // length. The closing boundary ends in "--".
    std::string expected = "--" + kBoundary +
                           "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n"
                           "--" +
                           kBoundary +
                           "\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\nx\r\n"
                           "--" +
                           kBoundary +
                           "\r\nContent-Disposition: form-data; name=\"file\"; "
                           "filename=\"photo.jpg\"\r\nContent-Type: image/jpeg\r\n"
                           "Content-Length: 8\r\n\r\nJPEGDATA\r\n--" +
                           kBoundary + "--\r\n";
    EXPECT_EQ(raw.body(), expected);
    std::string head = raw.head();
    EXPECT_NE(head.find("Content-Length: " + std::to_string(expected.size()) + "\r\n"),
              std::string::npos)
        << head;
    EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos) << head;
    EXPECT_NE(head.find("Content-Type: multipart/form-data; boundary=" + kBoundary),
              std::string::npos);
    EXPECT_NE(head.find("Cookie: session=42\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("X-Requested-With: XMLHttpRequest\r\n"), std::string::npos);
    EXPECT_NE(head.find("User-Agent: OrvaneTest/1.0\r\n"), std::string::npos);
    ASSERT_EQ(answer.status, 1) << answer.message;
    EXPECT_EQ(answer.message["response"], "ok");
    EXPECT_EQ(answer.message["responseCode"], 200);
    // bytesSent counts the whole multipart body, not just the 8 file bytes.
    EXPECT_EQ(answer.message["bytesSent"], expected.size());
  }
}

TEST_F(FileTransferTest, MultipartIsReadByAServer) {
  // A base64 payload split by a newline still decodes. The quote in the field name and the CR LF
  // in the file name reach the server percent-encoded, so neither can break a part header.
  Answer answer = run("upload", {"data:text/plain;base64,aGVs\nbG8=",
                                 server_.url("/echo"),
                                 "up\"load",
                                 "a\r\nb.txt",
                                 "text/plain",
                                 {{"k", true}},
                                 false,
                                 true,
                                 nullptr,
                                 nextId()});
  ASSERT_EQ(answer.status, 1) << answer.message;
  EXPECT_EQ(answer.message["response"], "thanks");
  EXPECT_EQ(answer.message["headers"]["Content-Type"], "text/plain");
  httplib::Request req = last();
  ASSERT_TRUE(req.has_file("up%22load"));
  EXPECT_EQ(req.get_file_value("up%22load").content, "hello");
  EXPECT_EQ(req.get_file_value("up%22load").filename, "a%0D%0Ab.txt");
  // The boolean param arrives as "1".
  EXPECT_EQ(req.get_file_value("k").content, "1");
}

TEST_F(FileTransferTest, RawBodyWithItsOwnContentType) {
  writeFile(fs::path(docs_) / "a.bin", "0123456789");
  for (bool streamed : {true, false}) {
    RawServer raw;
    // With no file key, name or type, the file is sent as the raw body; the last argument makes
    // the method PUT.
    Answer answer = run("upload", {url("persistent", "/a.bin"),
                                   raw.url("/up"),
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   false,
                                   streamed,
                                   {{"Content-Type", "application/x-thing"},
                                    {"X-Two", {"one", 2}},
                                    {"X-Null", nullptr},
                                    {"Content-Length", "1"}},
                                   nextId(),
                                   "PUT"});
    ASSERT_EQ(answer.status, 1) << answer.message;
    EXPECT_EQ(raw.body(), "0123456789");
    std::string head = raw.head();
    EXPECT_EQ(head.rfind("PUT /up HTTP/1.1\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("Content-Type: application/x-thing\r\n"), std::string::npos);
    // The real length replaces the Content-Length the page gave. Array values are joined with
    // commas, and null is written as "null".
    EXPECT_NE(head.find("Content-Length: 10\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("Content-Length: 1\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("X-Two: one,2\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("X-Null: null\r\n"), std::string::npos) << head;
  }
}

TEST_F(FileTransferTest, UploadSources) {
  writeFile(fs::path(docs_) / "in.txt", "inside");
  writeFile(fs::path(bundle_) / "www" / "b.txt", "bundled");
  // This file sits outside every file system and is reached by a symlink from Documents; it must
  // not be read either way.
  fs::path outside = fs::temp_directory_path() / ("orvane-outside-" + std::to_string(getpid()));
  writeFile(outside, "secret");
  fs::create_symlink(outside, fs::path(docs_) / "link.txt");
  struct Case {
    std::string source;
    int status;
    json expected;  // the uploaded text, or the error code
  };
  // A stray character is skipped and an empty or all-stray payload gives empty text. A missing
  // comma gives code 2, and a lone character, too short for a byte, gives code 1. Inside paths
  // work; missing files, outside paths, a symlink out and a bare relative name give code 1.
  const Case cases[] = {
      {"data:text/plain;base64,aW5s!aW5l", 1, "inline"},
      {"data:text/plain;base64,", 1, ""},
      {"data:text/plain;base64", 9, 2},
      {"data:text/plain;base64,***", 1, ""},
      {"data:text/plain;base64,a", 9, 1},
      {url("persistent", "/in.txt"), 1, "inside"},
      {url("persistent", "/missing.txt"), 9, 1},
      {"file://" + docs_ + "/in.txt", 1, "inside"},
      {docs_ + "/in.txt", 1, "inside"},
      {bundle_.string() + "/www/b.txt", 1, "bundled"},
      {docs_ + "/missing.txt", 9, 1},
      {outside.string(), 9, 1},
      {docs_ + "/link.txt", 9, 1},
      {"in.txt", 9, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    Answer answer = run("upload", {c.source, server_.url("/echo"), "f", "n.txt", "text/plain",
                                   nullptr, false, false, nullptr, nextId()});
    EXPECT_EQ(answer.status, c.status) << answer.message;
    if (c.status == 1) {
      EXPECT_EQ(last().get_file_value("f").content, c.expected.get<std::string>());
    } else {
      EXPECT_EQ(answer.message["code"], c.expected);
      EXPECT_EQ(answer.message["source"], c.source);
      EXPECT_EQ(answer.message["target"], server_.url("/echo"));
      // Errors raised before any request is made carry no http_status.
      EXPECT_FALSE(answer.message.contains("http_status"));
    }
  }
  fs::remove(outside);
}

TEST_F(FileTransferTest, UploadAnswers) {
  platform::LogCapture log(true);
  // The query string of the target must not reach the log, though the answer keeps the full
  // target.
  Answer failed = run("upload", {"data:;base64,eA==", server_.url("/fail?token=secret"), nullptr,
                                 nullptr, nullptr, nullptr, false, true, nullptr, nextId()});
  EXPECT_EQ(failed.status, 9);
  EXPECT_EQ(failed.message, (json{{"code", 3},
                                  {"source", "data:;base64,eA=="},
                                  {"target", server_.url("/fail?token=secret")},
                                  {"http_status", 500},
                                  {"body", "broken"}}));
  EXPECT_TRUE(log.contains("File Transfer Finished with response code 500"));
  EXPECT_FALSE(log.containsSubstring("secret")) << ::testing::PrintToString(log.lines());
  // The log gives the body by its length, the 6 bytes of "broken", not by its text.
  EXPECT_TRUE(log.containsSubstring("\"body\":6"));

  Answer empty = run("upload", {"data:;base64,eA==", server_.url("/empty"), nullptr, nullptr,
                                nullptr, nullptr, false, false, nullptr, nextId()});
  EXPECT_EQ(empty.status, 1);
  // An empty answer body leaves out both response and headers.
  EXPECT_FALSE(empty.message.contains("response"));
  EXPECT_FALSE(empty.message.contains("headers"));
  EXPECT_EQ(empty.message["responseCode"], 200);
  EXPECT_TRUE(empty.message.contains("bytesSent"));

  Answer latin1 = run("upload", {"data:;base64,eA==", server_.url("/latin1"), nullptr, nullptr,
                                 nullptr, nullptr, false, false, nullptr, nextId()});
  // The error body is converted from the charset the server declares.
  EXPECT_EQ(latin1.message["body"], "\u00e9t\u00e9");
  Answer cut = run("upload", {"data:;base64,eA==", server_.url("/latin1-cut"), nullptr, nullptr,
                              nullptr, nullptr, false, false, nullptr, nextId()});
  // A body shorter than its Content-Length is a failure that keeps the status but carries no body.
  EXPECT_EQ(cut.message["code"], 3);
  EXPECT_EQ(cut.message["http_status"], 200);
  EXPECT_FALSE(cut.message.contains("body")) << cut.message;

  Answer badServer = run("upload", {"data:;base64,eA==", "not a url", nullptr, nullptr, nullptr,
                                    nullptr, false, true, nullptr, nextId()});
  // An unparseable server URL gives code 2 and is logged together with the URL.
  EXPECT_EQ(badServer.message["code"], 2);
  EXPECT_TRUE(log.contains("File Transfer Error: Invalid server URL not a url"));
}

TEST_F(FileTransferTest, UploadProgressKeepsTheCallback) {
  // A 600 KiB file, so the upload is reported in progress steps.
  std::string data = bytesOf(600 * 1024);
  writeFile(fs::path(docs_) / "big.bin", data);
  std::string callbackId;
  Answer answer = run("upload",
                      {url("persistent", "/big.bin"), server_.url("/echo"), nullptr, nullptr,
                       nullptr, nullptr, false, true, nullptr, nextId()},
                      &callbackId);
  ASSERT_EQ(answer.status, 1) << answer.message;
  auto progress = progressOf(callbackId);
  ASSERT_FALSE(progress.empty());
  int64_t previous = 0;
  // Every record has a known total equal to the bytes sent and a loaded count that never falls;
  // the last one reaches the total.
  for (const json& record : progress) {
    EXPECT_EQ(record["lengthComputable"], true);
    EXPECT_EQ(record["total"], answer.message["bytesSent"]);
    EXPECT_GE(record["loaded"].get<int64_t>(), previous);
    previous = record["loaded"];
  }
  EXPECT_EQ(previous, answer.message["bytesSent"]);
  EXPECT_EQ(last().get_file_value("file").content, data);
}

// A redirect of an upload: 307 and 308 keep the method, and the new place receives the very
// bytes a direct upload sends it (curl reads the body again from its start); 301, 302 and 303
// turn the POST into a GET without a body, as curl does by default. Multipart and raw bodies,
// with files around curl's 64 KiB read block.
TEST_F(FileTransferTest, UploadsFollowRedirects) {
  struct Seen {
    std::string method;
    std::string body;  // a multipart body as the parts the server read from it
    std::string contentType;
    std::string contentLength;
  };
  std::vector<Seen> seen;
  // Merges the raw body with any parts the server parsed, so multipart and raw uploads compare as
  // one string.
  auto record = [&](const httplib::Request& req, httplib::Response& res) {
    std::string body = req.body;
    for (const auto& [name, part] : req.files)
      body += "[" + name + "|" + part.filename + "|" + part.content_type + "]" + part.content;
    std::lock_guard lock(mutex_);
    seen.push_back({req.method, body, req.get_header_value("Content-Type"),
                    req.get_header_value("Content-Length")});
    res.set_content("at b", "text/plain");
  };
  server_->Post("/b", record);
  server_->Get("/b", record);
  // Answers with the status taken from the path and a Location back to /b on the same server.
  server_->Post(R"(/r/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    res.set_header("Location", "/b");
  });
  // A Content-Type header from the page turns the upload into a raw body even though a file key is
  // given. Each call empties seen, so it returns only the last request its own upload produced.
  auto upload = [&](const std::string& server, bool multipart) {
    json headers = multipart ? json(nullptr) : json({{"Content-Type", "application/x-raw"}});
    Answer answer = run("upload", {url("persistent", "/up.bin"), server, "file", "up.bin",
                                   "application/octet-stream", nullptr, false, true, headers,
                                   nextId()});
    std::lock_guard lock(mutex_);
    Seen last = seen.empty() ? Seen{} : seen.back();
    seen.clear();
    return std::make_pair(answer, last);
  };
  // The sizes straddle a 64 KiB block: empty, one byte, just under, exact, just over, and three
  // blocks plus 7.
  for (size_t size : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{65537},
                      size_t{3 * 65536 + 7}}) {
    writeFile(fs::path(docs_) / "up.bin", bytesOf(size));
    for (bool multipart : {true, false}) {
      auto [directAnswer, direct] = upload(server_.url("/b"), multipart);
      ASSERT_EQ(directAnswer.status, 1) << directAnswer.message;
      ASSERT_EQ(direct.method, "POST");
      // The direct upload sets the reference: the bytes that a 307 or 308 redirect must deliver
      // again.
      ASSERT_NE(direct.body.find(bytesOf(size)), std::string::npos);
      for (int code : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(testing::Message() << size << " bytes, " << (multipart ? "multipart" : "raw")
                                        << ", " << code);
        auto [answer, after] = upload(server_.url("/r/" + std::to_string(code)), multipart);
        ASSERT_EQ(answer.status, 1) << answer.message;
        EXPECT_EQ(answer.message["responseCode"], 200);
        EXPECT_EQ(answer.message["response"], "at b");
        if (code >= 307) {
          EXPECT_EQ(after.method, "POST");
          EXPECT_TRUE(after.body == direct.body) << after.body.size() << " bytes";
          EXPECT_EQ(after.contentLength, direct.contentLength);
        } else {
          EXPECT_EQ(after.method, "GET");
          EXPECT_EQ(after.body, "");
          EXPECT_EQ(after.contentLength, "");
        }
        // Content-Type matches the direct upload after every redirect, even when the body was
        // dropped.
        EXPECT_EQ(after.contentType, direct.contentType);
      }
    }
  }
}

TEST_F(FileTransferTest, RequestsThatCannotBeMadeAreRefusedFirst) {
  struct Case {
    std::string action;
    json arguments;
  };
  // Refused before any request: too few arguments, a non-string transfer id, CR LF or a space in a
  // header, CR LF in the type, a method containing a space, and downloads with too few arguments
  // or a newline in a header.
  const Case cases[] = {
      {"upload", {"data:;base64,eA==", server_.url("/echo")}},
      {"upload",
       {"data:;base64,eA==", server_.url("/echo"), nullptr, nullptr, nullptr, nullptr, false, true,
        nullptr, 7}},
      {"upload",
       {"data:;base64,eA==",
        server_.url("/echo"),
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        false,
        true,
        {{"X-A", "1\r\nX-B: 2"}},
        "x1"}},
      {"upload",
       {"data:;base64,eA==",
        server_.url("/echo"),
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        false,
        true,
        {{"Bad Name", "1"}},
        "x2"}},
      {"upload",
       {"data:;base64,eA==", server_.url("/echo"), nullptr, nullptr, "text/plain\r\nX: 1", nullptr,
        false, true, nullptr, "x3"}},
      {"upload",
       {"data:;base64,eA==", server_.url("/echo"), nullptr, nullptr, nullptr, nullptr, false, true,
        nullptr, "x4", "GET /x"}},
      {"download", {server_.url("/file"), docs_ + "/a.bin"}},
      {"download", {server_.url("/file"), docs_ + "/a.bin", false, "x5", {{"X", "a\nb"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    Answer answer = run(c.action, c.arguments);
    EXPECT_EQ(answer.status, 9);
    // These refusals answer with a plain string, not an error object.
    EXPECT_TRUE(answer.message.is_string()) << answer.message;
  }
  // Nothing was written and no transfer was left registered.
  EXPECT_FALSE(fs::exists(docs_ + "/a.bin"));
  EXPECT_TRUE(transfer_->activeTransfers().empty());
}

TEST_F(FileTransferTest, EndlessAnswerBodyIsKeptAsItsFirstMebibyte) {
  // The kept part ends before the character the cut would split.
  std::string expected = "x";
  while (expected.size() + 2 <= OVNFileTransferDelegate::kMaxAnswerBody) expected += "\u00e9";
  for (const char* action : {"upload", "download"}) {
    SCOPED_TRACE(action);
    json arguments = std::string(action) == "upload"
                         ? json{"data:;base64,eA==", server_.url("/endless"), nullptr, nullptr,
                                nullptr, nullptr, false, true, nullptr, nextId()}
                         : json{server_.url("/endless"), docs_ + "/endless.txt", false, nextId()};
    Answer answer = run(action, arguments);
    EXPECT_EQ(answer.status, 9);
    EXPECT_EQ(answer.message["code"], 3);
    EXPECT_EQ(answer.message["http_status"], 500);
    EXPECT_TRUE(answer.message["body"] == expected) << answer.message.dump().substr(0, 200);
  }
  // The failed download leaves no file behind.
  EXPECT_FALSE(fs::exists(docs_ + "/endless.txt"));
  EXPECT_TRUE(transfer_->activeTransfers().empty());
}

TEST_F(FileTransferTest, UploadAbortedAtOnceSendsNothing) {
  // An 8 MiB file keeps the upload running while the abort arrives.
  writeFile(fs::path(docs_) / "large.bin", bytesOf(8 << 20));
  for (bool streamed : {true, false}) {
    SCOPED_TRACE(streamed);
    std::string id = nextId();
    std::string callbackId =
        start("upload", {url("persistent", "/large.bin"), server_.url("/count"), nullptr, nullptr,
                         nullptr, nullptr, false, streamed, nullptr, id});
    // abort names the transfer id, not the callback id.
    std::string abortId = start("abort", {id});
    Answer answer = recorder_->final(callbackId);
    EXPECT_EQ(answer.status, 9);
    EXPECT_EQ(answer.message, (json{{"code", 4},
                                    {"source", url("persistent", "/large.bin")},
                                    {"target", server_.url("/count")}}));
    // The abort command itself gets no answer; only the transfer is answered, with code 4.
    EXPECT_TRUE(recorder_->answers(abortId).empty());
    // Let a late answer arrive, if one were to come.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    platform::MainQueue::runUntilIdle();
    int finals = 0;
    for (const Answer& each : recorder_->answers(callbackId)) finals += each.keepCallback ? 0 : 1;
    EXPECT_EQ(finals, 1);
  }
  // No upload reached the server whole, and no background task is left open.
  EXPECT_EQ(counted_, 0);
  EXPECT_TRUE(transfer_->activeTransfers().empty());
  EXPECT_EQ(platform::Application::shared().activeBackgroundTaskCount(), 0u);
}

// --- Downloads ---

TEST_F(FileTransferTest, DownloadWithALength) {
  std::string callbackId;
  Answer answer =
      run("download", {server_.url("/file"), docs_ + "/sub/a.bin", false, nextId()}, &callbackId);
  ASSERT_EQ(answer.status, 1) << answer.message;
  EXPECT_EQ(answer.message["fullPath"], "/sub/a.bin");
  EXPECT_EQ(answer.message["filesystemName"], "persistent");
  EXPECT_EQ(answer.message["isFile"], true);
  EXPECT_EQ(readFile(docs_ + "/sub/a.bin"), bytesOf(1000));
  auto progress = progressOf(callbackId);
  ASSERT_FALSE(progress.empty());
  // The last progress record reports all 1000 bytes out of a known total.
  EXPECT_EQ(progress.back(), (json{{"lengthComputable", true}, {"loaded", 1000}, {"total", 1000}}));
  // Nothing but the target is left in its folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(docs_ + "/sub"), fs::directory_iterator()), 1);
}

TEST_F(FileTransferTest, DownloadWithoutALengthWaitsForTheHeadRequest) {
  std::string withHead;
  Answer answer = run(
      "download", {server_.url("/chunked/withhead"), docs_ + "/h.bin", false, nextId()}, &withHead);
  ASSERT_EQ(answer.status, 1) << answer.message;
  EXPECT_EQ(readFile(docs_ + "/h.bin"), bytesOf(1000) + bytesOf(1000) + bytesOf(1000));
  for (const json& record : progressOf(withHead)) {
    EXPECT_EQ(record["total"], 3000);
    EXPECT_EQ(record["lengthComputable"], true);
  }
  EXPECT_FALSE(progressOf(withHead).empty());

  std::string noHead;
  answer =
      run("download", {server_.url("/chunked/plain"), docs_ + "/n.bin", false, nextId()}, &noHead);
  ASSERT_EQ(answer.status, 1) << answer.message;
  // With no length from either answer, no progress is reported at all.
  EXPECT_TRUE(progressOf(noHead).empty());
}

TEST_F(FileTransferTest, CodedBodyIsSavedDecoded) {
  // The saved file must equal the plain text, whatever content coding was used on the wire.
  Answer answer = run("download", {server_.url("/text"), docs_ + "/t.txt", false, nextId()});
  ASSERT_EQ(answer.status, 1) << answer.message;
  EXPECT_EQ(readFile(docs_ + "/t.txt"), std::string(5000, 'z'));
}

TEST_F(FileTransferTest, DownloadStatuses) {
  struct Case {
    int status;
    int answered;
    json code;
  };
  const Case cases[] = {
      {201, 1, nullptr}, {206, 1, nullptr}, {404, 9, 1}, {304, 9, 5}, {500, 9, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    std::string target = docs_ + "/s" + std::to_string(c.status);
    Answer answer = run(
        "download", {server_.url("/status/" + std::to_string(c.status)), target, false, nextId()});
    EXPECT_EQ(answer.status, c.answered) << answer.message;
    if (c.answered == 1) {
      EXPECT_EQ(readFile(target), "status body");
    } else {
      EXPECT_FALSE(fs::exists(target));
      EXPECT_EQ(answer.message["code"], c.code);
      EXPECT_EQ(answer.message["http_status"], c.status);
      if (c.status != 304) {
        EXPECT_EQ(answer.message["body"], "status body");
      }
    }
  }
}

TEST_F(FileTransferTest, RedirectsAndRefusedConnections) {
  // A redirect within the same server and scheme is followed to the file.
  Answer followed = run("download", {server_.url("/redirect"), docs_ + "/r.bin", false, nextId()});
  ASSERT_EQ(followed.status, 1) << followed.message;
  EXPECT_EQ(readFile(docs_ + "/r.bin"), bytesOf(1000));

  // A redirect to ftp ends the download with code 3 and no file.
  Answer otherScheme =
      run("download", {server_.url("/redirect-ftp"), docs_ + "/f.bin", false, nextId()});
  EXPECT_EQ(otherScheme.status, 9);
  EXPECT_EQ(otherScheme.message["code"], 3);
  EXPECT_FALSE(fs::exists(docs_ + "/f.bin"));

  // Only half of the promised 1000 bytes arrive: code 3, status 200 and no partial file.
  Answer cut = run("download", {server_.url("/cut"), docs_ + "/keep.bin", false, nextId()});
  EXPECT_EQ(cut.status, 9);
  EXPECT_EQ(cut.message["code"], 3);
  EXPECT_EQ(cut.message["http_status"], 200);
  EXPECT_FALSE(fs::exists(docs_ + "/keep.bin"));

  // The port is read before the server stops, so the request goes to a closed port and fails with
  // status 0 and no body.
  int port = server_.port();
  server_.stop();
  Answer refused = run("download", {"http://127.0.0.1:" + std::to_string(port) + "/file",
                                    docs_ + "/x.bin", false, nextId()});
  EXPECT_EQ(refused.status, 9);
  EXPECT_EQ(refused.message["code"], 3);
  EXPECT_EQ(refused.message["http_status"], 0);
  EXPECT_FALSE(refused.message.contains("body"));
}

TEST_F(FileTransferTest, DownloadTargets) {
  platform::LogCapture log(true);
  writeFile(fs::path(docs_) / "keep.bin", "kept");
  writeFile(fs::path(bundle_) / "www" / "src.txt", "from the bundle");
  struct Case {
    std::string source;
    std::string target;
    int status;
    std::string written;  // device path written, or the file kept
  };
  // Doubled slashes are collapsed, and file-system URLs, file URLs and plain paths under Documents
  // are written. Sources may be bundle files or file-system entries. Outside paths, .. escapes,
  // unknown file systems and a system file as source are refused, and a failed 404 leaves an
  // existing target untouched.
  const Case cases[] = {
      {server_.url("/file"), docs_ + "//dir//a.bin", 1, docs_ + "/dir/a.bin"},
      {server_.url("/file"), url("persistent", "/o.bin"), 1, docs_ + "/o.bin"},
      {server_.url("/file"), "file://" + docs_ + "/u.bin", 1, docs_ + "/u.bin"},
      {"file://" + bundle_.string() + "/www/src.txt", docs_ + "/copy.txt", 1, docs_ + "/copy.txt"},
      {url("persistent", "/keep.bin"), docs_ + "/fromfs.bin", 1, docs_ + "/fromfs.bin"},
      {server_.url("/file"), "/etc/orvane-test.bin", 9, ""},
      {server_.url("/file"), url("persistent", "/../../escape.bin"), 9, ""},
      {server_.url("/file"), "file:///etc/orvane-test.bin", 9, ""},
      {server_.url("/file"), "ovnfile://localhost/nosuch/a.bin", 9, ""},
      {server_.url("/status/404"), docs_ + "/keep.bin", 9, docs_ + "/keep.bin"},
      {"file:///etc/hostname", docs_ + "/h.txt", 9, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source + " -> " + c.target);
    Answer answer = run("download", {c.source, c.target, false, nextId()});
    EXPECT_EQ(answer.status, c.status) << answer.message;
    // Every successful case must have created its file.
    if (!c.written.empty() && c.status == 1) {
      EXPECT_TRUE(fs::exists(c.written));
    }
  }
  EXPECT_EQ(readFile(docs_ + "/keep.bin"), "kept");
  EXPECT_EQ(readFile(docs_ + "/copy.txt"), "from the bundle");
  EXPECT_EQ(readFile(docs_ + "/fromfs.bin"), "kept");
  EXPECT_FALSE(fs::exists("/etc/orvane-test.bin"));
  EXPECT_FALSE(fs::exists(home_.path() + "/escape.bin"));
  EXPECT_TRUE(log.contains("File Tranfer Error: Invalid target URL /etc/orvane-test.bin"));
}

// Nothing reaches the bundle or another read-only file system, whichever form names it.
TEST_F(FileTransferTest, DownloadIntoReadOnlyPlacesIsRefused) {
  std::string bundle = bundle_.string();
  fs::create_directories(docs_ + "/ro");
  // A read-only file system rooted at Documents/ro, plus symlinks from Documents to the bundle's
  // www folder and to its index page.
  plugin_->registerFilesystem(OVNLocalFilesystem::create("ro", docs_ + "/ro", true));
  fs::create_directory_symlink(bundle_ / "www", fs::path(docs_) / "towww");
  fs::create_symlink(bundle_ / "www" / "index.html", fs::path(docs_) / "toindex.html");
  // Sorted paths under the bundle and the read-only root, compared before and after to show that
  // no entry appeared or vanished.
  auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(bundle_))
      names.push_back(entry.path().string());
    for (const auto& entry : fs::recursive_directory_iterator(docs_ + "/ro"))
      names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  auto before = listing();
  // Each target reaches the bundle or the read-only root by another route: percent-encoding, dot
  // segments, the root file system, symlinks, doubled slashes, plain paths or file URLs.
  const std::string targets[] = {
      url("bundle", "/www/index.html"),
      url("bundle", "/www/new.html"),
      url("bundle", "/www/%69ndex.html"),
      url("bundle", "/www/sub/../index.html"),
      url("root", "/App.app/www/index.html"),
      url("root", "/App.app%2Fwww%2Findex.html"),
      url("root", "/Documents/towww/index.html"),
      url("root", "/Documents/toindex.html"),
      url("persistent", "/towww/index.html"),
      url("ro", "/a.bin"),
      url("persistent", "/ro/a.bin"),
      bundle + "/www/index.html",
      bundle + "//www/./index.html",
      docs_ + "/../App.app/www/index.html",
      docs_ + "/towww/index.html",
      docs_ + "/ro/a.bin",
      "file://" + bundle + "/www/index.html",
      "file://" + bundle + "/www/%69ndex.html",
      "file://" + docs_ + "/towww/index.html",
  };
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    Answer answer = run("download", {server_.url("/file"), target, false, nextId()});
    EXPECT_EQ(answer.status, 9);
    // A refusal is code 2 carrying only source and target.
    EXPECT_EQ(answer.message,
              (json{{"code", 2}, {"source", server_.url("/file")}, {"target", target}}));
  }
  EXPECT_EQ(readFile(bundle_ / "www" / "index.html"), "<p>hi</p>");
  EXPECT_EQ(listing(), before);
  // The symlink was not replaced by a downloaded file.
  EXPECT_TRUE(fs::is_symlink(fs::path(docs_) / "toindex.html"));
}

// A folder or a file system's root is no file to download into; the temporary file never
// lies outside the target's folder.
TEST_F(FileTransferTest, DownloadIntoAFolderIsRefused) {
  fs::create_directories(docs_ + "/dir");
  // File-system roots with and without a slash, existing folders, trailing slashes and a folder
  // file URL.
  const std::string targets[] = {
      url("root", "/"),
      url("root", ""),
      url("persistent", "/"),
      url("persistent", "/dir"),
      url("persistent", "/dir/"),
      url("persistent", "/new/"),
      docs_,
      docs_ + "/dir",
      docs_ + "/new/",
      "file://" + docs_ + "/",
  };
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    Answer answer = run("download", {server_.url("/file"), target, false, nextId()});
    EXPECT_EQ(answer.status, 9);
    EXPECT_EQ(answer.message["code"], 2);
  }
  EXPECT_TRUE(fs::is_directory(docs_ + "/dir"));
  EXPECT_TRUE(fs::is_empty(docs_ + "/dir"));
  EXPECT_FALSE(fs::exists(docs_ + "/new"));
  // No entry beside the home folder starts with its name followed by a dot, so no temporary file
  // was placed above it.
  fs::path home(home_.path());
  for (const auto& entry : fs::directory_iterator(home.parent_path()))
    EXPECT_EQ(entry.path().filename().string().find(home.filename().string() + "."),
              std::string::npos)
        << entry.path();
}

TEST_F(FileTransferTest, SilentServerTimesOut) {
  // With a timeout override of 1, the stalled answer below must fail the download.
  platform::URLLoadingDriver::setTimeoutOverride(1);
  httplib::Server silent;
  silent.Get("/", [](const httplib::Request&, httplib::Response& res) {
    // Declares 100 bytes, writes one, then sleeps 3 s before closing.
    res.set_content_provider(100, "text/plain", [](size_t, size_t, httplib::DataSink& sink) {
      sink.write("x", 1);
      std::this_thread::sleep_for(std::chrono::seconds(3));
      return false;
    });
  });
  LoopbackServer server(&silent);
  server.start();
  Answer answer = run("download", {server.url("/"), docs_ + "/s.bin", false, nextId()});
  EXPECT_EQ(answer.status, 9);
  EXPECT_EQ(answer.message["code"], 3);
  EXPECT_EQ(answer.message["http_status"], 200);
  // The timed-out download keeps status 200 and leaves no file.
  EXPECT_FALSE(fs::exists(docs_ + "/s.bin"));
}

// --- Cookies ---

TEST_F(FileTransferTest, CookiesStayInTheJarAndOnTheirHost) {
  std::string seen;
  std::mutex seenMutex;
  server_->Get("/set", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "jar=1; Path=/");
    res.set_content("set", "text/plain");
  });
  // Shared by both servers; seenMutex guards seen against their threads.
  auto record = [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(seenMutex);
    seen = req.get_header_value("Cookie");
    res.set_content("seen", "text/plain");
  };
  server_->Get("/seen", record);
  server_->Post("/seen", record);
  httplib::Server other;
  other.Get("/seen", record);
  LoopbackServer otherServer(&other);
  otherServer.start();
  // Redirects to the second server, on another port of 127.0.0.1.
  server_->Get("/away", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(otherServer.url("/seen"));
  });
  auto lastSeen = [&] {
    std::lock_guard lock(seenMutex);
    return seen;
  };

  // The first download fills the jar, and the second shows the jar's cookie sent back.
  ASSERT_EQ(run("download", {server_.url("/set"), docs_ + "/c1", false, nextId()}).status, 1);
  ASSERT_EQ(run("download", {server_.url("/seen"), docs_ + "/c2", false, nextId()}).status, 1);
  EXPECT_EQ(lastSeen(), "jar=1");
  // A cookie of the page's own replaces the jar for that request.
  ASSERT_EQ(run("upload", {"data:;base64,eA==",
                           server_.url("/seen"),
                           nullptr,
                           nullptr,
                           nullptr,
                           {{"__cookie", "mine=2"}},
                           false,
                           true,
                           nullptr,
                           nextId()})
                .status,
            1);
  EXPECT_EQ(lastSeen(), "mine=2");
  // A cookie header of the request does not follow a redirect to another port; the jar's
  // cookies are the host's, whatever the port.
  ASSERT_EQ(run("download",
                {server_.url("/away"), docs_ + "/c3", false, nextId(), {{"Cookie", "header=3"}}})
                .status,
            1);
  EXPECT_EQ(lastSeen(), "jar=1");
}

// --- Certificates ---

class FileTransferHttpsTest : public FileTransferTest {
 protected:
  void SetUp() override {
    FileTransferTest::SetUp();
    // Keys and certificates are made in a folder under the test's home.
    dir_ = home_.path() + "/tls";
    fs::create_directories(dir_);
    // A CA of the test's own and a certificate it signs for 127.0.0.1.
    std::string script =
        "cd '" + dir_ +
        "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
        "-subj /CN=OrvaneTestCA 2>/dev/null && "
        "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr "
        "-subj /CN=127.0.0.1 2>/dev/null && "
        "printf 'subjectAltName=IP:127.0.0.1' > ext.cnf && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
        "-out server.pem -days 2 -extfile ext.cnf 2>/dev/null";
    // Needs the openssl command; the test stops here if the script fails.
    ASSERT_EQ(std::system(script.c_str()), 0);
    // The server presents a certificate signed by the test's own CA, which is not trusted until it
    // is added below.
    tls_ = std::make_unique<httplib::SSLServer>((dir_ + "/server.pem").c_str(),
                                                (dir_ + "/server.key").c_str());
    tls_->Get("/file", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(bytesOf(1000), "application/octet-stream");
    });
    tlsServer_ = std::make_unique<LoopbackServer>(tls_.get());
    tlsServer_->start();
  }
  void TearDown() override {
    // The TLS server is stopped before the base TearDown resets the plugin and the main server.
    tlsServer_.reset();
    FileTransferTest::TearDown();
  }

  std::string dir_;
  std::unique_ptr<httplib::SSLServer> tls_;
  std::unique_ptr<LoopbackServer> tlsServer_;
};

TEST_F(FileTransferHttpsTest, CertificatesAreAlwaysVerified) {
  platform::LogCapture log(true);
  // An https URL to the TLS server, whose query value must stay out of the log.
  std::string source = tlsServer_->url("/file?key=secret", "https");
  // trustAllHosts makes no difference: the certificate is checked either way, and the download
  // fails with status 0.
  for (bool trustAllHosts : {false, true}) {
    SCOPED_TRACE(trustAllHosts);
    Answer refused = run("download", {source, docs_ + "/tls.bin", trustAllHosts, nextId()});
    EXPECT_EQ(refused.status, 9);
    EXPECT_EQ(refused.message["code"], 3);
    EXPECT_EQ(refused.message["http_status"], 0);
    EXPECT_FALSE(fs::exists(docs_ + "/tls.bin"));
  }
  // The refused credential is logged once over the two runs.
  EXPECT_EQ(log.count("URLConnection: a credential accepting any certificate of 127.0.0.1 is not "
                      "honoured; the server's certificate is verified"),
            1u);
  EXPECT_TRUE(log.contains("File Transfer Error: The certificate for this server is invalid."));
  EXPECT_FALSE(log.containsSubstring("secret"));

  // Once the test's CA is trusted, the same download succeeds.
  platform::URLLoadingDriver::setAdditionalTrustedCertificates(dir_ + "/ca.pem");
  Answer trusted = run("download", {source, docs_ + "/tls.bin", false, nextId()});
  EXPECT_EQ(trusted.status, 1) << trusted.message;
  EXPECT_EQ(readFile(docs_ + "/tls.bin"), bytesOf(1000));
}

// --- Abort, reset, expiry ---

TEST_F(FileTransferTest, AbortAnswersTheTransferOnly) {
  std::string id = nextId();
  // The slow route keeps the download running when the abort arrives.
  std::string callbackId =
      start("download", {server_.url("/slow"), docs_ + "/slow.bin", false, id});
  std::string abortId = start("abort", {id});
  Answer answer = recorder_->final(callbackId);
  EXPECT_EQ(answer.status, 9);
  EXPECT_EQ(answer.message, (json{{"code", 4},
                                  {"source", server_.url("/slow")},
                                  {"target", url("persistent", "/slow.bin")}}));
  // Only the transfer is answered; the abort command gets nothing.
  EXPECT_TRUE(recorder_->answers(abortId).empty());
  EXPECT_FALSE(fs::exists(docs_ + "/slow.bin"));
  EXPECT_TRUE(transfer_->activeTransfers().empty());
  // No temporary file with ".download" in its name remains in Documents.
  for (const auto& entry : fs::directory_iterator(docs_)) {
    EXPECT_EQ(entry.path().filename().string().find(".download"), std::string::npos);
  }
}

TEST_F(FileTransferTest, AbortAgainstFinishAnswersOnce) {
  for (int round = 0; round < 40; ++round) {
    std::string id = nextId();
    std::string callbackId =
        start("download", {server_.url("/file"), docs_ + "/race.bin", false, id});
    // Each round spins 50 yields longer, up to 1950, so the abort lands at a different point in
    // the download.
    for (int spin = 0; spin < round * 50; ++spin) std::this_thread::yield();
    start("abort", {id});
    recorder_->final(callbackId);
    // Let a late answer arrive, if one were to come.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    int finals = 0;
    for (const Answer& answer : recorder_->answers(callbackId))
      finals += answer.keepCallback ? 0 : 1;
    // Whichever side wins, the callback gets exactly one final answer.
    EXPECT_EQ(finals, 1) << round;
  }
}

TEST_F(FileTransferTest, ResetCancelsWithoutAnswers) {
  std::string a = start("download", {server_.url("/slow"), docs_ + "/a.bin", false, nextId()});
  std::string b = start("upload", {"data:;base64,eA==", server_.url("/slow"), nullptr, nullptr,
                                   nullptr, nullptr, false, true, nullptr, nextId()});
  // An upload whose file is still being read (the photo library answers on its own queue) is
  // dropped as well.
  std::string c = start("upload", {"assets-library://asset/asset.JPG?id=999&ext=JPG",
                                   server_.url("/echo"), nullptr, nullptr, nullptr, nullptr,
                                   false, true, nullptr, nextId()});
  // onReset ends all three transfers without a final answer; only answers that keep the callback
  // may appear.
  transfer_->onReset();
  EXPECT_TRUE(transfer_->activeTransfers().empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  platform::MainQueue::runUntilIdle();
  for (const auto& id : {a, b, c}) {
    for (const Answer& answer : recorder_->answers(id)) EXPECT_TRUE(answer.keepCallback);
  }
  // Every background task taken for the transfers has been ended.
  EXPECT_EQ(platform::Application::shared().activeBackgroundTaskCount(), 0u);
}

TEST_F(FileTransferTest, ExpiredBackgroundTimeEndsDownloads) {
  std::string id = nextId();
  std::string callbackId = start("download", {server_.url("/slow"), docs_ + "/e.bin", false, id});
  // The running download holds one background task.
  EXPECT_EQ(platform::Application::shared().activeBackgroundTaskCount(), 1u);
  // Expiry ends the download with code 4 and no file, and the task is released once the queue
  // drains.
  platform::Application::shared().expireBackgroundTasks();
  Answer answer = recorder_->final(callbackId);
  EXPECT_EQ(answer.status, 9);
  EXPECT_EQ(answer.message["code"], 4);
  EXPECT_FALSE(fs::exists(docs_ + "/e.bin"));
  platform::MainQueue::runUntilIdle();
  EXPECT_EQ(platform::Application::shared().activeBackgroundTaskCount(), 0u);
}

TEST_F(FileTransferTest, RunningTransferIdIsRefused) {
  std::string id = nextId();
  std::string first = start("download", {server_.url("/slow"), docs_ + "/1.bin", false, id});
  // Reusing the id of a running transfer is refused with a string and leaves the first transfer
  // running; it is then aborted to end the test.
  Answer second = run("download", {server_.url("/file"), docs_ + "/2.bin", false, id});
  EXPECT_EQ(second.status, 9);
  EXPECT_EQ(second.message, "Transfer " + id + " is already running");
  start("abort", {id});
  EXPECT_EQ(recorder_->final(first).message["code"], 4);
}

}  // namespace
