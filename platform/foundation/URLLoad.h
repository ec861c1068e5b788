#pragma once

// One load of a URL, whatever carries it: a registered URL protocol (its schemes go to it
// first), the app's own files for "file" URLs, or libcurl for "http" and "https". This is
// the process's one HTTP client layer; connections and sessions build on it and add their
// delegates and queues.
//
// HTTP rules, the same for every load:
// - only "http" and "https", for the first request and for every redirect followed (up to
//   16); "Cookie" and "Authorization" headers do not follow a redirect to another host or
//   port;
// - certificates are always verified, against the system's authorities plus the extra file
//   the driver names;
// - the response is reported once, for the final header block (never for a 1xx, nor for a
//   redirect that is followed); its expected length is -1 when "Content-Length" is missing
//   or the body is content-coded (coded bodies are decoded); repeated header fields are
//   joined by ", ";
// - the request's timeout bounds connecting and any silence once connected;
// - bodies come in blocks of up to 256 KiB; a client that takes its time with one holds the
//   transfer there instead of letting a buffer grow.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/URLLoading.h"
#include "platform/foundation/URLProtocol.h"

namespace platform {

// Error codes of the URL loading system (domain kURLErrorDomain).
namespace URLErrorCode {
inline constexpr long Unknown = -1;
inline constexpr long Cancelled = -999;
inline constexpr long BadURL = -1000;
inline constexpr long TimedOut = -1001;
inline constexpr long UnsupportedURL = -1002;
inline constexpr long CannotFindHost = -1003;
inline constexpr long CannotConnectToHost = -1004;
inline constexpr long NetworkConnectionLost = -1005;
inline constexpr long HTTPTooManyRedirects = -1007;
inline constexpr long BadServerResponse = -1011;
inline constexpr long CannotDecodeContentData = -1016;
inline constexpr long FileDoesNotExist = -1100;
inline constexpr long NoPermissionsToReadFile = -1102;
inline constexpr long DataLengthExceedsMaximum = -1103;
inline constexpr long SecureConnectionFailed = -1200;
inline constexpr long ServerCertificateUntrusted = -1202;
}  // namespace URLErrorCode
inline constexpr const char* kURLErrorDomain = "NSURLErrorDomain";

// Hears one load, on the thread that carries it; reports come one at a time, in order:
// the response, data, body progress, then exactly one of finish or failure (none after the
// load was cancelled).
class URLLoadClient {
 public:
  virtual ~URLLoadClient() = default;
  virtual void loadDidReceiveResponse(const URLResponse& response) = 0;
  // May block: the transfer waits meanwhile.
  virtual void loadDidReceiveData(std::string data) = 0;
  virtual void loadDidSendBodyData(int64_t bytesWritten, int64_t totalBytesWritten,
                                   int64_t totalBytesExpectedToWrite) = 0;
  virtual void loadDidFinish() = 0;
  virtual void loadDidFail(const URLError& error) = 0;
};

class URLLoad {
 public:
  virtual ~URLLoad() = default;
  // Starts the load on a thread of its own (the URL protocol's startLoading too).
  static std::shared_ptr<URLLoad> start(URLRequest request, std::shared_ptr<URLLoadClient> client);
  // Stops the transfer; the client hears nothing more once the load notices, and a body
  // stream is closed so that its producer stops waiting.
  virtual void cancel() = 0;
};

// The failure a load reports when its work threw before it ended (URLErrorCode::Unknown).
URLError unansweredLoadError();

// An absolute path inside the app's home or bundle, links resolved; nothing elsewhere. The
// only files a "file" URL or a local upload source may read.
std::optional<std::string> confineToAppFolders(const std::string& path);

// The outside world of URL loading, for tests and the desktop shell.
class URLLoadingDriver {
 public:
  // A PEM file of authorities trusted besides the system's (a test's own CA; a phone's
  // installed profile). Nothing trusts the system's alone.
  static void setAdditionalTrustedCertificates(std::optional<std::string> pemPath);
  // Replaces every request's timeout (tests of silent servers); nothing keeps the request's.
  static void setTimeoutOverride(std::optional<double> seconds);
  // Whether the shared cookie jar stores cookies that servers set (the cookie storage's
  // accept policy; "never" stores none).
  static void setAcceptsCookies(bool accepts);
  // Forgets the cookie jar's cookies.
  static void clearCookies();
  // The driver's settings back to their defaults.
  static void reset();
};

}  // namespace platform
