/*
 * Starts each URL load on a detached thread of its own and reports to a URLLoadClient from that
 * thread. URLLoad::start tries a registered URLProtocol first, then libcurl for http and https, a
 * reader confined to the app's folders for file URLs, and otherwise a load that only fails. A load
 * that succeeds reports a response, its body in blocks and then a finish; each kind reports at
 * most one finish or failure, guarded by an atomic ended, done or reported flag. cancel() sets a
 * flag that the running thread checks between steps, and after it nothing more is reported. Driver
 * settings are read under a mutex when each curl load is configured, so changes apply to loads
 * configured afterwards, and all curl loads share one cookie jar.
 */
#include "platform/foundation/URLLoad.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileUtil.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Mime.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/Stream.h"
#include "platform/foundation/ThreadStarter.h"
#include "platform/foundation/Url.h"

namespace platform {
namespace {

// The largest block handed to loadDidReceiveData by each load that has a body, and also curl's
// receive buffer size.
constexpr size_t kBlockSize = 256 * 1024;
// Body progress is told every 256 KiB (and at the end); bytes wait at most this long to be
// gathered into a block, so a slow body still arrives as it comes.
constexpr int64_t kProgressStep = 256 * 1024;
constexpr auto kGatherTime = std::chrono::milliseconds(100);
constexpr long kMaxRedirects = 16;
// Read and joined with the extra authorities only when extra ones are set; otherwise no CA bundle
// is given and curl uses its default store.
constexpr const char* kSystemAuthorities = "/etc/ssl/certs/ca-certificates.crt";

// --- Driver settings ---

struct Settings {
  // Guards the three settings; configure reads them on the load threads while the URLLoadingDriver
  // setters write them.
  std::mutex mutex;
  std::optional<std::string> extraAuthorities;  // PEM text
  std::optional<double> timeoutOverride;
  bool acceptsCookies = true;
};

Settings& settings() {
  static Settings s;
  return s;
}

// The cookie jar every load shares.
class CookieShare {
 public:
  // The first call also runs curl_global_init; URLLoad::start calls this before any load thread
  // starts.
  static CookieShare& shared() {
    static CookieShare share;
    return share;
  }
  CURLSH* handle() { return share_; }
  void clear() {
    // A handle on the share with the "ALL" command forgets the jar's cookies.
    CURL* curl = curl_easy_init();
    if (!curl) return;
    curl_easy_setopt(curl, CURLOPT_SHARE, share_);
    curl_easy_setopt(curl, CURLOPT_COOKIELIST, "ALL");
    curl_easy_cleanup(curl);
  }

 private:
  // Only cookie data is shared. libcurl calls lock and unlock around each use of it by the easy
  // handles of concurrent loads, and the one mutex serves every kind of data.
  CookieShare() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CookieShare::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CookieShare::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
  }
  static void lock(CURL*, curl_lock_data, curl_lock_access, void* self) {
    static_cast<CookieShare*>(self)->mutex_.lock();
  }
  static void unlock(CURL*, curl_lock_data, void* self) {
    static_cast<CookieShare*>(self)->mutex_.unlock();
  }

  std::mutex mutex_;
  CURLSH* share_ = nullptr;
};

URLError makeError(long code, std::string description) {
  return URLError{kURLErrorDomain, code, std::move(description)};
}

// Maps a few curl results to specific codes; every other result, CURLE_FAILED_INIT and callback
// aborts included, becomes NetworkConnectionLost.
URLError errorForCurl(CURLcode result) {
  switch (result) {
    case CURLE_OPERATION_TIMEDOUT:
      return makeError(URLErrorCode::TimedOut, "The request timed out.");
    case CURLE_COULDNT_RESOLVE_HOST:
      return makeError(URLErrorCode::CannotFindHost,
                       "A server with the specified hostname could not be found.");
    case CURLE_COULDNT_CONNECT:
      return makeError(URLErrorCode::CannotConnectToHost, "Could not connect to the server.");
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return makeError(URLErrorCode::UnsupportedURL, "unsupported URL");
    case CURLE_TOO_MANY_REDIRECTS:
      return makeError(URLErrorCode::HTTPTooManyRedirects, "too many HTTP redirects");
    case CURLE_PEER_FAILED_VERIFICATION:
      return makeError(URLErrorCode::ServerCertificateUntrusted,
                       "The certificate for this server is invalid.");
    case CURLE_SSL_CONNECT_ERROR:
      return makeError(URLErrorCode::SecureConnectionFailed,
                       "An SSL error has occurred and a secure connection to the server cannot be "
                       "made.");
    case CURLE_BAD_CONTENT_ENCODING:
      return makeError(URLErrorCode::CannotDecodeContentData, "cannot decode raw data");
    case CURLE_WEIRD_SERVER_REPLY:
      return makeError(URLErrorCode::BadServerResponse, "bad server response");
    default:
      return makeError(URLErrorCode::NetworkConnectionLost, "The network connection was lost.");
  }
}

// Building the string with length 3 keeps the NUL in the set; a plain C string literal would end
// before it.
bool hasLineBreakOrNul(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// Strips spaces, tabs, CR and LF at both ends, since curl's header lines still carry their CRLF.
std::string trim(std::string text) {
  auto notSpace = [](char c) { return c != ' ' && c != '\t' && c != '\r' && c != '\n'; };
  text.erase(text.begin(), std::find_if(text.begin(), text.end(), notSpace));
  text.erase(std::find_if(text.rbegin(), text.rend(), notSpace).base(), text.end());
  return text;
}

// Runs the body on a thread of its own that keeps the load alive. A body that throws (a
// protocol or client out of memory) ends the load with a failure instead of the process,
// and so does a thread that cannot be made, so the client still hears exactly one end.
template <class Load>
void runDetached(std::shared_ptr<Load> load) {
  // The second callable runs when no thread can be started. failUnanswered reports a failure only
  // if the load has not told its end yet, so it is harmless after a normal end.
  startDetachedThread(
      [load] {
        try {
          load->run();
        } catch (const std::exception& e) {
          log(std::string("URL load failed: ") + e.what());
          load->failUnanswered();
        } catch (...) {
          log("URL load failed");
          load->failUnanswered();
        }
      },
      [load] { load->failUnanswered(); });
}

// --- http and https through libcurl ---

class CurlLoad : public URLLoad, public std::enable_shared_from_this<CurlLoad> {
 public:
  CurlLoad(URLRequest request, std::shared_ptr<URLLoadClient> client)
      : request_(std::move(request)), client_(std::move(client)) {}

  // Sets the flag that every curl callback and report() checks, so the transfer aborts at the next
  // callback and nothing more is told; the body stream is closed at once.
  void cancel() override {
    cancelled_ = true;
    if (request_.httpBodyStream) request_.httpBodyStream->close();
  }

  void failUnanswered() {
    if (!ended_.exchange(true)) report([&] { client_->loadDidFail(unansweredLoadError()); });
  }

  // curl_ is set only while the transfer runs, for sendResponse and flushUploadProgress to query.
  // On success, the last upload progress, the response if no header block sent it, and any
  // gathered bytes are told before the finish.
  void run() {
    CURL* curl = curl_easy_init();
    if (!curl) {
      report([&] { client_->loadDidFail(errorForCurl(CURLE_FAILED_INIT)); });
      return;
    }
    curl_ = curl;
    curl_slist* headers = configure(curl);
    // A cancel that came during configure skips the transfer.
    CURLcode result = cancelled_ ? CURLE_ABORTED_BY_CALLBACK : curl_easy_perform(curl);
    if (!cancelled_) {
      if (result == CURLE_OK) {
        flushUploadProgress();
        if (!responseSent_) sendResponse();
        flushData();
        if (!ended_.exchange(true)) report([&] { client_->loadDidFinish(); });
      } else if (!ended_.exchange(true)) {
        report([&] { client_->loadDidFail(errorForCurl(result)); });
      }
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    curl_ = nullptr;
    // The body stream is closed after every run, whether the load finished, failed or was
    // cancelled.
    if (request_.httpBodyStream) request_.httpBodyStream->close();
  }

 private:
  template <class F>
  void report(F&& f) {
    if (!cancelled_) f();
  }

  // Returns the header list, which must outlive curl_easy_perform; run frees it afterwards. The
  // authority text is kept in authorities_ for the whole transfer because the blob is passed with
  // CURL_BLOB_NOCOPY.
  curl_slist* configure(CURL* curl) {
    double timeout = request_.timeoutInterval;
    {
      std::lock_guard lock(settings().mutex);
      if (settings().timeoutOverride) timeout = *settings().timeoutOverride;
      if (settings().extraAuthorities) {
        if (!authorities_) {
          authorities_ = FileUtil::readFile(kSystemAuthorities).value_or("") + "\n" +
                         *settings().extraAuthorities;
        }
      }
    }
    curl_easy_setopt(curl, CURLOPT_URL, request_.url.c_str());
    // Redirect targets are limited to http and https as well, so a Location that points at another
    // scheme fails the load.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
    // Credentials are not sent on to another host after a redirect.
    curl_easy_setopt(curl, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // An empty string offers every encoding curl supports and has curl decode the body, so the
    // client gets decoded bytes.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(kBlockSize));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (authorities_) {
      curl_blob blob{authorities_->data(), authorities_->size(), CURL_BLOB_NOCOPY};
      curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
    }
    // For example, a timeout of 30 gives a 30000 ms connect limit and fails a transfer that moves
    // less than 1 byte per second for 30 s. Values over a day are capped at 86400 s, and 0.5 gives
    // 500 ms to connect but a 1 s stall time.
    if (timeout > 0) {
      long millis = static_cast<long>(std::min(timeout, 86400.0) * 1000);
      curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, std::max(millis, 1L));
      curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max(millis / 1000, 1L));
    }
    if (request_.HTTPShouldHandleCookies) {
      curl_easy_setopt(curl, CURLOPT_SHARE, CookieShare::shared().handle());
      bool accepts;
      {
        std::lock_guard lock(settings().mutex);
        accepts = settings().acceptsCookies;
      }
      // The cookie engine sends the jar's cookies and stores new ones; without it the jar
      // is left alone.
      if (accepts) curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
    }

    const std::string& method = request_.httpMethod;
    bool hasBody = request_.httpBody.has_value() || request_.httpBodyStream != nullptr;
    // HEAD never sends a body, even when one is set. A body with another method goes as a POST
    // carrying that method's name, for example PUT; a method other than GET with no body, for
    // example DELETE, is sent as a custom request.
    if (method == "HEAD") {
      curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (hasBody) {
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
      if (method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method != "GET") {
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (request_.httpBodyStream && method != "HEAD") {
      // Stays -1 when the header is missing or is not a plain non-negative decimal (for example
      // "12abc"); curl then sends the stream with chunked encoding.
      int64_t length = -1;
      if (auto text = request_.valueForHTTPHeaderField("Content-Length")) {
        errno = 0;
        char* end = nullptr;
        long long parsed = std::strtoll(text->c_str(), &end, 10);
        if (errno == 0 && end != text->c_str() && *end == '\0' && parsed >= 0) length = parsed;
      }
      request_.httpBodyStream->open();
      curl_easy_setopt(curl, CURLOPT_READFUNCTION, &CurlLoad::onRead);
      curl_easy_setopt(curl, CURLOPT_READDATA, this);
      // A redirect that keeps the method (307, 308) sends the body again from its start.
      curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, &CurlLoad::onSeek);
      curl_easy_setopt(curl, CURLOPT_SEEKDATA, this);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(length));
    } else if (request_.httpBody && method != "HEAD") {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request_.httpBody->size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request_.httpBody->data());
    }

    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request_.allHTTPHeaderFields) {
      // The body's length is curl's to send, once; a line break would start a header of
      // its own.
      if (strcasecmp(name.c_str(), "Content-Length") == 0) continue;
      if (name.empty() || hasLineBreakOrNul(name) || hasLineBreakOrNul(value) ||
          name.find(':') != std::string::npos)
        continue;
      // "Name;" is curl's form for sending a header with an empty value; "Name:" would remove the
      // header instead.
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      headers = curl_slist_append(headers, line.c_str());
    }
    // The empty Expect field stops curl from adding "Expect: 100-continue" to large bodies.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &CurlLoad::onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CurlLoad::onWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &CurlLoad::onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    return headers;
  }

  // Called once per header line, including the status line of each interim, redirect and final
  // reply. A status line resets the status and fields, so only the last reply's headers remain.
  // The blank line ending a block sends the response unless the reply is 1xx or a redirect curl
  // follows: a 302 with Location is skipped, while a 304 or a 302 without Location is sent.
  // Returning 0 on cancel makes curl abort.
  static size_t onHeader(char* data, size_t size, size_t count, void* userdata) {
    auto* self = static_cast<CurlLoad*>(userdata);
    size_t length = size * count;
    if (self->cancelled_) return 0;
    if (self->responseSent_) return length;  // trailers of a chunked body
    std::string line(data, length);
    if (line.rfind("HTTP/", 0) == 0) {
      self->status_ = 0;
      self->fields_.clear();
      auto space = line.find(' ');
      self->version_ = trim(line.substr(0, space));
      // For example, "HTTP/1.1 404 Not Found" gives version "HTTP/1.1" and status 404.
      if (space != std::string::npos) self->status_ = std::atoi(line.c_str() + space + 1);
      return length;
    }
    std::string trimmed = trim(line);
    if (trimmed.empty()) {
      int status = self->status_;
      if (status >= 100 && status < 200) return length;
      bool followed = status >= 300 && status < 400 && status != 304 && self->field("Location");
      if (!followed) self->sendResponse();
      return length;
    }
    auto colon = trimmed.find(':');
    if (colon == std::string::npos) return length;
    std::string name = trim(trimmed.substr(0, colon));
    std::string value = trim(trimmed.substr(colon + 1));
    // Repeated fields are joined, matching names without regard to case: lines "Vary: a" and
    // "vary: b" become one "Vary" field with the value "a, b".
    for (auto& [key, existing] : self->fields_) {
      if (strcasecmp(key.c_str(), name.c_str()) == 0) {
        existing += ", " + value;
        return length;
      }
    }
    self->fields_.emplace_back(std::move(name), std::move(value));
    return length;
  }

  std::optional<std::string> field(const char* name) const {
    for (const auto& [key, value] : fields_) {
      if (strcasecmp(key.c_str(), name) == 0) return value;
    }
    return std::nullopt;
  }

  // Sent once per load, with the effective URL after redirects; upload progress is flushed first
  // so that it is told before the response.
  void sendResponse() {
    if (responseSent_) return;
    responseSent_ = true;
    flushUploadProgress();
    char* effective = nullptr;
    curl_easy_getinfo(curl_, CURLINFO_EFFECTIVE_URL, &effective);
    std::string version = version_.empty() ? "HTTP/1.1" : version_;
    URLResponse response =
        URLResponse::http(effective ? effective : request_.url, status_, fields_, version);
    // Stays -1 for a content-coded body, because curl hands on decoded bytes while Content-Length
    // counts the coded ones.
    int64_t length = -1;
    auto coding = field("Content-Encoding");
    bool coded = coding && strcasecmp(coding->c_str(), "identity") != 0;
    if (auto text = field("Content-Length"); text && !coded) {
      char* end = nullptr;
      errno = 0;
      long long parsed = std::strtoll(text->c_str(), &end, 10);
      if (errno == 0 && end != text->c_str() && *end == '\0' && parsed >= 0) length = parsed;
    }
    response.expectedContentLength = length;
    report([&] { client_->loadDidReceiveResponse(response); });
  }

  // sendResponse covers a body that comes before any ending blank header line was seen, and does
  // nothing after its first call. Bytes are gathered until a full block is pending or 100 ms have
  // passed since the last flush.
  static size_t onWrite(char* data, size_t size, size_t count, void* userdata) {
    auto* self = static_cast<CurlLoad*>(userdata);
    size_t length = size * count;
    if (self->cancelled_) return CURL_WRITEFUNC_ERROR;
    self->sendResponse();
    self->pending_.append(data, length);
    if (self->pending_.size() >= kBlockSize ||
        std::chrono::steady_clock::now() - self->lastData_ >= kGatherTime)
      self->flushData();
    // Checked again because the client may cancel while flushData is reporting.
    return self->cancelled_ ? CURL_WRITEFUNC_ERROR : length;
  }

  // Hands the gathered bytes on in blocks of up to 256 KiB.
  void flushData() {
    // The gather clock restarts even when nothing is pending.
    lastData_ = std::chrono::steady_clock::now();
    if (pending_.empty()) return;
    std::string bytes = std::move(pending_);
    pending_.clear();
    // For example, 600 KiB gathered goes out as blocks of 256, 256 and 88 KiB; a single block of
    // 256 KiB or less is moved rather than copied.
    for (size_t at = 0; at < bytes.size() && !cancelled_; at += kBlockSize) {
      report([&] {
        client_->loadDidReceiveData(at == 0 && bytes.size() <= kBlockSize
                                        ? std::move(bytes)
                                        : bytes.substr(at, kBlockSize));
      });
    }
  }

  // A negative read or a cancel aborts the transfer; unless the load was cancelled, that ends it
  // as a failure.
  static size_t onRead(char* buffer, size_t size, size_t count, void* userdata) {
    auto* self = static_cast<CurlLoad*>(userdata);
    if (self->cancelled_) return CURL_READFUNC_ABORT;
    ssize_t n =
        self->request_.httpBodyStream->read(reinterpret_cast<uint8_t*>(buffer), size * count);
    if (n < 0 || self->cancelled_) return CURL_READFUNC_ABORT;
    return static_cast<size_t>(n);
  }

  static int onSeek(void* userdata, curl_off_t offset, int origin) {
    auto* self = static_cast<CurlLoad*>(userdata);
    if (self->cancelled_) return CURL_SEEKFUNC_FAIL;
    // Only ever asked to start again; anything else curl does by reading on.
    if (origin != SEEK_SET || offset != 0) return CURL_SEEKFUNC_CANTSEEK;
    return self->request_.httpBodyStream->rewind() ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_CANTSEEK;
  }

  // curl calls this often, also while no data moves, so it flushes bytes that have waited 100 ms.
  // Upload progress is told once it grows by at least 256 KiB or reaches the total; a 600 KiB body
  // is reported at about every 256 KiB and at 600 KiB.
  static int onProgress(void* userdata, curl_off_t, curl_off_t, curl_off_t uploadTotal,
                        curl_off_t uploaded) {
    auto* self = static_cast<CurlLoad*>(userdata);
    // A nonzero return makes curl abort the transfer.
    if (self->cancelled_) return 1;
    if (!self->pending_.empty() &&
        std::chrono::steady_clock::now() - self->lastData_ >= kGatherTime)
      self->flushData();
    self->uploadTotal_ = uploadTotal;
    if (uploaded > self->uploaded_ &&
        (uploaded - self->uploaded_ >= kProgressStep || uploaded == uploadTotal))
      self->sendUploadProgress(uploaded);
    return 0;
  }

  // Tells whatever curl counted as sent past the last report, so the final progress is not lost
  // when the transfer ended between steps.
  void flushUploadProgress() {
    if (!curl_) return;
    curl_off_t uploaded = 0;
    curl_easy_getinfo(curl_, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    if (uploaded > uploaded_) sendUploadProgress(uploaded);
  }

  void sendUploadProgress(int64_t uploaded) {
    int64_t step = uploaded - uploaded_;
    uploaded_ = uploaded;
    // Expected is the fixed body's size when there is one, else curl's upload total, else -1 for a
    // stream of unknown length.
    int64_t expected = uploadTotal_ > 0 ? uploadTotal_ : -1;
    if (request_.httpBody) expected = static_cast<int64_t>(request_.httpBody->size());
    report([&] { client_->loadDidSendBodyData(step, uploaded, expected); });
  }

  URLRequest request_;
  std::shared_ptr<URLLoadClient> client_;
  std::atomic<bool> cancelled_{false};
  std::optional<std::string> authorities_;
  CURL* curl_ = nullptr;
  int status_ = 0;
  std::string version_;
  std::vector<std::pair<std::string, std::string>> fields_;
  // Set once the response was told; later header lines are trailers and are ignored.
  bool responseSent_ = false;
  std::string pending_;  // body bytes gathered into the next block
  std::chrono::steady_clock::time_point lastData_ = std::chrono::steady_clock::now();
  int64_t uploaded_ = 0;
  int64_t uploadTotal_ = 0;
  std::atomic<bool> ended_{false};  // the finish or failure was told
};

// --- "file" URLs: the app's own files only ---

class FileLoad : public URLLoad, public std::enable_shared_from_this<FileLoad> {
 public:
  FileLoad(URLRequest request, std::shared_ptr<URLLoadClient> client)
      : request_(std::move(request)), client_(std::move(client)) {}

  void cancel() override { cancelled_ = true; }

  void failUnanswered() {
    if (!cancelled_ && !ended_.exchange(true)) client_->loadDidFail(unansweredLoadError());
  }

  // Opening with O_NOFOLLOW and accepting only regular files means a symbolic link as the last
  // component, or a directory, fails as not found. The response's length is the file size taken
  // from fstat.
  void run() {
    auto path = confinedPath();
    if (!path) {
      fail(URLErrorCode::NoPermissionsToReadFile,
           "You do not have permission to access the requested resource.");
      return;
    }
    int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      if (fd >= 0) ::close(fd);
      fail(URLErrorCode::FileDoesNotExist, "The requested URL was not found on this server.");
      return;
    }
    URLResponse response = URLResponse::plain(request_.url, mimeTypeForPath(*path), info.st_size);
    if (!cancelled_) client_->loadDidReceiveResponse(response);
    std::string block;
    // EINTR retries the read, a read error fails the load and end of file finishes it. Each block
    // is moved to the client, so block is resized again before the next read.
    while (!cancelled_) {
      block.resize(kBlockSize);
      ssize_t n = ::read(fd, block.data(), block.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ::close(fd);
        fail(URLErrorCode::NoPermissionsToReadFile, "The file could not be read.");
        return;
      }
      if (n == 0) break;
      block.resize(static_cast<size_t>(n));
      client_->loadDidReceiveData(std::move(block));
    }
    ::close(fd);
    // A cancel during the reads ends the load with no report.
    if (!cancelled_ && !ended_.exchange(true)) client_->loadDidFinish();
  }

 private:
  // Only an absolute file path that confineToAppFolders accepts under the app's home or bundle
  // folder is read; anything else fails with NoPermissionsToReadFile.
  std::optional<std::string> confinedPath() const {
    auto url = Url::parse(request_.url);
    auto path = url ? url->filePath() : std::nullopt;
    return path ? confineToAppFolders(*path) : std::nullopt;
  }

  void fail(long code, const char* description) {
    if (!cancelled_ && !ended_.exchange(true)) client_->loadDidFail(makeError(code, description));
  }

  URLRequest request_;
  std::shared_ptr<URLLoadClient> client_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> ended_{false};  // the finish or failure was told
};

// --- registered URL protocols ---

class ProtocolLoad : public URLLoad,
                     public URLProtocolClient,
                     public std::enable_shared_from_this<ProtocolLoad> {
 public:
  // Made before its protocol, because the registry is given this load as the protocol's client;
  // setProtocol stores the protocol afterwards.
  explicit ProtocolLoad(std::shared_ptr<URLLoadClient> client) : client_(std::move(client)) {}

  // The protocol is taken out under the lock and stopped outside it, because stopLoading may
  // report back at once; report() then sees cancelled_ and drops the report.
  void cancel() override {
    cancelled_ = true;
    std::shared_ptr<URLProtocol> protocol;
    {
      std::lock_guard lock(mutex_);
      protocol = std::move(protocol_);
    }
    if (protocol) protocol->stopLoading();
  }

  // The protocol object holds us as its client: a finished load lets it go (outside the
  // lock: its destructor is the protocol's own code).
  void release() {
    // Declared before the guard, so the lock is released first and the protocol is destroyed after
    // it.
    std::shared_ptr<URLProtocol> protocol;
    std::lock_guard lock(mutex_);
    protocol.swap(protocol_);
  }

  void setProtocol(std::shared_ptr<URLProtocol> protocol) {
    std::lock_guard lock(mutex_);
    protocol_ = std::move(protocol);
  }

  // startLoading runs on the load's thread; the protocol may go on reporting from other threads
  // after it returns.
  void run() {
    std::shared_ptr<URLProtocol> protocol;
    {
      std::lock_guard lock(mutex_);
      protocol = protocol_;
    }
    if (protocol && !cancelled_) protocol->startLoading();
  }

  void failUnanswered() {
    end([this] { client_->loadDidFail(unansweredLoadError()); });
  }

  void didReceiveResponse(URLProtocol&, const URLResponse& response,
                          URLCacheStoragePolicy) override {
    URLResponse copy = response;
    // A missing expected length is taken from a Content-Length field; atoll gives 0 for text that
    // does not start with a number.
    if (copy.expectedContentLength < 0) {
      if (auto text = copy.valueForHTTPHeaderField("Content-Length"))
        copy.expectedContentLength = std::atoll(text->c_str());
    }
    // Passes false so that data may follow; only end passes true.
    report(false, [this, copy = std::move(copy)] { client_->loadDidReceiveResponse(copy); });
  }
  void didLoadData(URLProtocol&, std::string data) override {
    report(false, [this, data = std::move(data)] {
      // Handed on in blocks, as any other load's body.
      for (size_t at = 0; at < data.size() && !cancelled_; at += kBlockSize)
        client_->loadDidReceiveData(data.substr(at, kBlockSize));
    });
  }
  void didFinishLoading(URLProtocol&) override {
    end([this] { client_->loadDidFinish(); });
  }
  void didFailWithError(URLProtocol&, const URLError& error) override {
    end([this, error] { client_->loadDidFail(error); });
  }

 private:
  template <class F>
  void end(F&& f) {
    report(true, [this, f = std::forward<F>(f)] {
      f();
      release();
    });
  }

  // A protocol may answer from any thread, and its stopLoading may answer at once. Reports
  // reach the client one at a time and in order, with no lock held while the client hears
  // one (it may cancel, or wait for a thread that does): a report that comes while another
  // is told waits in line, and the thread telling it tells the rest too.
  void report(bool last, std::function<void()> tell) {
    {
      // done_ is set when the end is queued, not when it is told, so a report that arrives after
      // that is dropped even while the end still waits in line.
      std::lock_guard lock(reportMutex_);
      if (cancelled_ || done_) return;
      done_ = last;
      waiting_.push_back(std::move(tell));
      if (telling_) return;
      telling_ = true;
    }
    for (;;) {
      std::function<void()> next;
      {
        std::lock_guard lock(reportMutex_);
        // A cancel empties the line, so reports queued before it are never told.
        if (waiting_.empty() || cancelled_) {
          waiting_.clear();
          telling_ = false;
          return;
        }
        next = std::move(waiting_.front());
        waiting_.pop_front();
      }
      next();
    }
  }

  std::shared_ptr<URLLoadClient> client_;
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::shared_ptr<URLProtocol> protocol_;
  std::mutex reportMutex_;
  std::deque<std::function<void()>> waiting_;  // reports not told yet, oldest first
  bool telling_ = false;                       // a thread is telling the waiting reports
  bool done_ = false;                          // the end was reported
};

// Answers the failure on a thread of its own, as every other load reports.
class FailedLoad : public URLLoad, public std::enable_shared_from_this<FailedLoad> {
 public:
  FailedLoad(std::shared_ptr<URLLoadClient> client, URLError error)
      : client_(std::move(client)), error_(std::move(error)) {}
  void cancel() override { cancelled_ = true; }
  // reported_ makes run and failUnanswered tell the failure at most once between them.
  void run() {
    if (!cancelled_ && !reported_.exchange(true)) client_->loadDidFail(error_);
  }
  void failUnanswered() { run(); }  // its one report is the failure

 private:
  std::shared_ptr<URLLoadClient> client_;
  URLError error_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> reported_{false};
};

// Empty when the URL does not parse or has no scheme, which start reports as BadURL.
std::string lowerScheme(const std::string& url) {
  auto parsed = Url::parse(url);
  if (!parsed || !parsed->scheme()) return "";
  std::string scheme = *parsed->scheme();
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return scheme;
}

}  // namespace

URLError unansweredLoadError() {
  return URLError{kURLErrorDomain, URLErrorCode::Unknown, "The load could not be completed."};
}

// Relative paths are refused before any root is tried. Roots are tried in order, home first and
// then the main bundle, and an empty root is skipped.
std::optional<std::string> confineToAppFolders(const std::string& path) {
  if (path.empty() || path[0] != '/') return std::nullopt;
  std::vector<std::string> roots;
  if (!Sandbox::home().empty()) roots.push_back(Sandbox::home());
  if (auto bundle = Bundle::mainBundle(); bundle && !bundle->bundlePath().empty())
    roots.push_back(bundle->bundlePath());
  for (const auto& root : roots) {
    if (auto confined = FileUtil::confine(root, path)) return confined;
  }
  return std::nullopt;
}

std::shared_ptr<URLLoad> URLLoad::start(URLRequest request, std::shared_ptr<URLLoadClient> client) {
  CookieShare::shared();  // curl's global set-up, once, before any thread uses it
  auto protocolLoad = std::make_shared<ProtocolLoad>(client);
  if (auto protocol = URLProtocolRegistry::protocolForRequest(request, protocolLoad)) {
    protocolLoad->setProtocol(std::move(protocol));
    runDetached(protocolLoad);
    return protocolLoad;
  }
  std::string scheme = lowerScheme(request.url);
  if (scheme == "http" || scheme == "https") {
    auto load = std::make_shared<CurlLoad>(std::move(request), std::move(client));
    runDetached(load);
    return load;
  }
  if (scheme == "file") {
    auto load = std::make_shared<FileLoad>(std::move(request), std::move(client));
    runDetached(load);
    return load;
  }
  auto load = std::make_shared<FailedLoad>(
      std::move(client),
      makeError(scheme.empty() ? URLErrorCode::BadURL : URLErrorCode::UnsupportedURL,
                scheme.empty() ? "bad URL" : "unsupported URL"));
  runDetached(load);
  return load;
}

// The file is read here, outside the settings lock. Loads configured afterwards use its text after
// the system authorities, and nullopt removes the extra text.
void URLLoadingDriver::setAdditionalTrustedCertificates(std::optional<std::string> pemPath) {
  std::optional<std::string> pem;
  if (pemPath) pem = FileUtil::readFile(*pemPath);
  std::lock_guard lock(settings().mutex);
  settings().extraAuthorities = std::move(pem);
}

// Replaces each request's timeoutInterval for loads configured later; a value of 0 or less turns
// the time limits off.
void URLLoadingDriver::setTimeoutOverride(std::optional<double> seconds) {
  std::lock_guard lock(settings().mutex);
  settings().timeoutOverride = seconds;
}

// When false, loads still join the shared jar but do not start the cookie engine, so they neither
// send nor store cookies.
void URLLoadingDriver::setAcceptsCookies(bool accepts) {
  std::lock_guard lock(settings().mutex);
  settings().acceptsCookies = accepts;
}

void URLLoadingDriver::clearCookies() {
  CookieShare::shared().clear();
}

// Puts back the defaults of every setting and empties the cookie jar.
void URLLoadingDriver::reset() {
  {
    std::lock_guard lock(settings().mutex);
    settings().extraAuthorities.reset();
    settings().timeoutOverride.reset();
    settings().acceptsCookies = true;
  }
  clearCookies();
}

}  // namespace platform
