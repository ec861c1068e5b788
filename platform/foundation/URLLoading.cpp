/*
 * Implements header lookup and editing for requests and responses, matching names without regard
 * to ASCII case through strcasecmp. It also builds the two kinds of response; an HTTP response
 * takes its MIME type from its own "Content-Type" field.
 */
#include "platform/foundation/URLLoading.h"

#include <strings.h>

namespace platform {
namespace {

// Returns the value of the first matching field; later duplicates are never seen.
std::optional<std::string> findHeader(
    const std::vector<std::pair<std::string, std::string>>& fields, const std::string& name) {
  for (const auto& [key, value] : fields) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> URLRequest::valueForHTTPHeaderField(const std::string& name) const {
  return findHeader(allHTTPHeaderFields, name);
}

// A nullopt value removes every matching field and adds none. Otherwise the new field goes to the
// end with the caller's spelling, so "accept: a" then setValue("b", "Accept") leaves only "Accept:
// b".
void URLRequest::setValue(const std::optional<std::string>& value, const std::string& name) {
  std::erase_if(allHTTPHeaderFields, [&](const auto& field) {
    return strcasecmp(field.first.c_str(), name.c_str()) == 0;
  });
  if (value) allHTTPHeaderFields.emplace_back(name, *value);
}

// Only the first matching field grows, joined with a bare ",": "a" then "b" gives "a,b".
void URLRequest::addValue(const std::string& value, const std::string& name) {
  for (auto& [key, existing] : allHTTPHeaderFields) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) {
      existing += "," + value;
      return;
    }
  }
  allHTTPHeaderFields.emplace_back(name, value);
}

URLResponse URLResponse::plain(std::string url, std::string mimeType, std::int64_t length,
                               std::optional<std::string> textEncodingName) {
  URLResponse response;
  response.url = std::move(url);
  response.mimeType = std::move(mimeType);
  response.expectedContentLength = length;
  response.textEncodingName = std::move(textEncodingName);
  return response;
}

URLResponse URLResponse::http(std::string url, int statusCode,
                              std::vector<std::pair<std::string, std::string>> headerFields,
                              std::string httpVersion) {
  URLResponse response;
  response.url = std::move(url);
  response.statusCode = statusCode;
  response.httpVersion = std::move(httpVersion);
  response.headerFields = std::move(headerFields);
  // "text/html ; charset=utf-8" gives "text/html": parameters and trailing spaces go, leading
  // spaces stay; with no such field the MIME type stays empty.
  if (auto type = response.valueForHTTPHeaderField("Content-Type")) {
    std::string mime = type->substr(0, type->find(';'));
    while (!mime.empty() && mime.back() == ' ') mime.pop_back();
    response.mimeType = mime;
  }
  return response;
}

std::optional<std::string> URLResponse::valueForHTTPHeaderField(const std::string& name) const {
  return findHeader(headerFields, name);
}

}  // namespace platform
