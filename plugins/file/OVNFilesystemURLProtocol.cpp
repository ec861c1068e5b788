/*
 * Registers a URL protocol for the "ovnfile" scheme and serves each load by reading the whole file
 * through the file system that the process-wide file plugin picks for the URL. startLoading parses
 * the request URL and hands readFileAtURL a completion that reports to the loader's client: a 404
 * without a body when no file system matched or the read failed, otherwise a 200 carrying the
 * bytes and the MIME type when one is known. Each response carries "Cache-Control: no-cache" and
 * is marked as not to be cached. The completion holds the protocol only weakly, so a read that
 * ends after the loader let go reports nothing.
 */
#include "plugins/file/OVNFilesystemURLProtocol.h"

#include "plugins/file/OVNFile.h"
#include "plugins/file/OVNFilesystemURL.h"

namespace {

constexpr const char* kScheme = "ovnfile";

std::string schemeOf(const std::string& url) {
  auto colon = url.find(':');
  return colon == std::string::npos ? std::string() : url.substr(0, colon);
}

}  // namespace

void OVNFilesystemURLProtocol::registerClass() {
  platform::URLProtocolRegistry::registerClass({
      .name = "OVNFilesystemURLProtocol",
      .schemes = {kScheme},
      .canInitWithRequest = &OVNFilesystemURLProtocol::canInitWithRequest,
      .canonicalRequestForRequest = &OVNFilesystemURLProtocol::canonicalRequestForRequest,
      .requestIsCacheEquivalent = &OVNFilesystemURLProtocol::requestIsCacheEquivalent,
      .make = [](platform::URLRequest request, std::shared_ptr<platform::URLProtocolClient> client)
          -> std::shared_ptr<platform::URLProtocol> {
        return std::make_shared<OVNFilesystemURLProtocol>(std::move(request), std::move(client));
      },
  });
}

bool OVNFilesystemURLProtocol::canInitWithRequest(const platform::URLRequest& request) {
  return schemeOf(request.url) == kScheme;
}

platform::URLRequest OVNFilesystemURLProtocol::canonicalRequestForRequest(
    const platform::URLRequest& request) {
  // Requests are used unchanged, so the equivalence test below sees the URL text exactly as it was
  // given.
  return request;
}

bool OVNFilesystemURLProtocol::requestIsCacheEquivalent(const platform::URLRequest& a,
                                                        const platform::URLRequest& b) {
  // Only the text after the first ":" is compared, so the scheme plays no part in whether two
  // requests are cache-equivalent.
  auto specifier = [](const std::string& url) {
    auto colon = url.find(':');
    return colon == std::string::npos ? url : url.substr(colon + 1);
  };
  return specifier(a.url) == specifier(b.url);
}

void OVNFilesystemURLProtocol::startLoading() {
  OVNFilesystemURL url = OVNFilesystemURL::fileSystemURLWithString(request().url);
  // The response is labelled with the parsed URL's absolute form when the text parsed, otherwise
  // with the request text as it stands.
  std::string responseURL = url.url() ? url.url()->absoluteString() : request().url;
  // A weak reference: the read may finish after the loader has dropped this protocol, and it must
  // not keep it alive.
  std::weak_ptr<URLProtocol> weakSelf = shared_from_this();
  auto answer = [weakSelf, responseURL](std::optional<std::vector<uint8_t>> data,
                                        std::optional<std::string> mime, int code) {
    auto self = weakSelf.lock();
    // Once the protocol or its client is gone, the result is simply dropped.
    if (!self || !self->client()) return;
    std::vector<std::pair<std::string, std::string>> headers = {{"Cache-Control", "no-cache"}};
    auto& client = *self->client();
    // Any nonzero file error or missing data becomes the same 404; the specific error code is not
    // passed on to the loader.
    if (code != 0 || !data) {
      client.didReceiveResponse(*self, platform::URLResponse::http(responseURL, 404, headers),
                                platform::URLCacheStoragePolicy::NotAllowed);
      client.didFinishLoading(*self);
      return;
    }
    if (mime) headers.emplace_back("Content-Type", *mime);
    client.didReceiveResponse(*self, platform::URLResponse::http(responseURL, 200, headers),
                              platform::URLCacheStoragePolicy::NotAllowed);
    // The vector's bytes are copied into a std::string unchanged, so binary content arrives
    // intact.
    client.didLoadData(*self, std::string(data->begin(), data->end()));
    client.didFinishLoading(*self);
  };
  // With no plugin instance or no file system for the URL's name, the completion runs at once with
  // NOT_FOUND_ERR, giving a 404.
  auto plugin = OVNFile::processWideInstance();
  auto fs = plugin ? plugin->filesystemForURL(url) : nullptr;
  if (!fs) {
    answer(std::nullopt, std::nullopt, OVNFileErrorNotFound);
    return;
  }
  // Offset 0 with end -1 reads to the end of the item; the answer moves into the file system,
  // which calls it exactly once, possibly later.
  fs->readFileAtURL(url, 0, -1, std::move(answer));
}
