#pragma once

// Requests and responses of the URL loading system: what a web view asks for, what a scheme
// handler or a URL protocol answers.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

class InputStream;

// A request for a URL. Header names keep their case as given.
struct URLRequest {
  std::string url;
  std::string httpMethod = "GET";
  std::vector<std::pair<std::string, std::string>> allHTTPHeaderFields;
  // The request body, when the page sent one (scheme tasks only).
  std::optional<std::string> httpBody;
  // A body read as it is sent (in place of httpBody); its length comes from "Content-Length",
  // or it is sent in chunks when there is none.
  std::shared_ptr<InputStream> httpBodyStream;
  // Seconds a connection may take to connect, and may stay silent once connected.
  double timeoutInterval = 60;
  // Whether the shared cookie jar's cookies are sent with the request and those it answers
  // are stored.
  bool HTTPShouldHandleCookies = true;

  static URLRequest withURL(std::string url) {
    URLRequest request;
    request.url = std::move(url);
    return request;
  }
  // The value of the first header with this name, compared without case.
  std::optional<std::string> valueForHTTPHeaderField(const std::string& name) const;
  // Replaces every value of the header (compared without case); nothing removes it.
  void setValue(const std::optional<std::string>& value, const std::string& name);
  // Adds a value: a header that has one already gets it joined with ",".
  void addValue(const std::string& value, const std::string& name);
};

// A response: either a plain response (no status: a page sees 200) with a MIME type and
// length, or an HTTP response with a status, a version and header fields (its MIME type comes
// from "Content-Type").
struct URLResponse {
  std::string url;
  std::string mimeType;
  // -1 when unknown.
  std::int64_t expectedContentLength = -1;
  std::optional<std::string> textEncodingName;
  std::optional<int> statusCode;
  std::string httpVersion = "HTTP/1.1";
  std::vector<std::pair<std::string, std::string>> headerFields;

  static URLResponse plain(std::string url, std::string mimeType, std::int64_t length,
                           std::optional<std::string> textEncodingName = std::nullopt);
  static URLResponse http(std::string url, int statusCode,
                          std::vector<std::pair<std::string, std::string>> headerFields,
                          std::string httpVersion = "HTTP/1.1");
  std::optional<std::string> valueForHTTPHeaderField(const std::string& name) const;
};

}  // namespace platform
