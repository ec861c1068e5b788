#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// A request for a URL as the web view sees it. Header names keep their case as given.
struct URLRequest {
  std::string url;
  std::string httpMethod = "GET";
  std::vector<std::pair<std::string, std::string>> allHTTPHeaderFields;
  // The request body, when the page sent one (scheme tasks only).
  std::optional<std::string> httpBody;

  static URLRequest withURL(std::string url) {
    URLRequest request;
    request.url = std::move(url);
    return request;
  }
  // The value of the first header with this name, compared without case.
  std::optional<std::string> valueForHTTPHeaderField(const std::string& name) const;
};

// A response that a URL scheme handler gives to the web view: either a plain response (no
// status: the page sees 200) with a MIME type and length, or an HTTP response with a status
// and header fields (its MIME type comes from "Content-Type").
struct URLResponse {
  std::string url;
  std::string mimeType;
  // -1 when unknown.
  std::int64_t expectedContentLength = -1;
  std::optional<std::string> textEncodingName;
  std::optional<int> statusCode;
  std::vector<std::pair<std::string, std::string>> headerFields;

  static URLResponse plain(std::string url, std::string mimeType, std::int64_t length,
                           std::optional<std::string> textEncodingName = std::nullopt);
  static URLResponse http(std::string url, int statusCode,
                          std::vector<std::pair<std::string, std::string>> headerFields);
  std::optional<std::string> valueForHTTPHeaderField(const std::string& name) const;
};

// An error reported by the web view: a load failure or a failed evaluation.
struct WebError {
  // The load was cancelled (a new navigation replaced it, or stopLoading()).
  static constexpr long kCancelled = -999;

  std::string domain;
  long code = 0;
  std::string localizedDescription;

  bool isCancelled() const { return code == kCancelled; }
};

}  // namespace platform
