/*
 * Tests an in-memory response cache keyed by URL. It keeps one entry per URL, and only GET
 * requests read or fill it. Memory usage is the sum of the stored body sizes, and the least
 * recently used entries are evicted once a store or a lower capacity would push usage past the
 * limit. The last test swaps in a process-wide shared instance and resets it before and after.
 */
#include "platform/ui/URLCache.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

URLRequest get(const std::string& url) {
  return URLRequest::withURL(url);
}

// The body is `bytes` copies of 'x', so the cache's memory usage equals the sizes passed here.
CachedURLResponse response(const std::string& url, std::size_t bytes) {
  return {URLResponse::http(url, 200, {{"Content-Type", "image/png"}}), std::string(bytes, 'x')};
}

TEST(URLCacheStoreTest, KeepsOneResponsePerURLAndAnswersGETOnly) {
  // Capacity is 100 bytes of body, small enough for the numbers below to cross it.
  URLCache cache(100, 0, "");
  EXPECT_FALSE(cache.cachedResponseForRequest(get("http://a/1")));
  cache.storeCachedResponse(response("http://a/1", 10), get("http://a/1"));
  cache.storeCachedResponse(response("http://a/1", 20), get("http://a/1"));  // replaces
  auto hit = cache.cachedResponseForRequest(get("http://a/1"));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->data.size(), 20u);
  EXPECT_EQ(hit->response.statusCode, 200);
  // The header lookup ignores case: the field is stored as "Content-Type" and queried in lower
  // case.
  EXPECT_EQ(hit->response.valueForHTTPHeaderField("content-type"), "image/png");
  // The replaced 10-byte body no longer counts: usage is 20, not 30.
  EXPECT_EQ(cache.currentMemoryUsage(), 20u);

  // Another method neither reads nor fills the store.
  URLRequest post = get("http://a/1");
  post.httpMethod = "POST";
  EXPECT_FALSE(cache.cachedResponseForRequest(post));
  cache.storeCachedResponse(response("http://a/2", 5), [] {
    URLRequest r = URLRequest::withURL("http://a/2");
    r.httpMethod = "POST";
    return r;
  }());
  EXPECT_FALSE(cache.cachedResponseForRequest(get("http://a/2")));

  cache.removeCachedResponseForRequest(get("http://a/1"));
  EXPECT_FALSE(cache.cachedResponseForRequest(get("http://a/1")));
  EXPECT_EQ(cache.currentMemoryUsage(), 0u);
}

TEST(URLCacheStoreTest, EvictsTheLeastRecentlyUsedAtCapacity) {
  URLCache cache(100, 0, "");
  cache.storeCachedResponse(response("u1", 40), get("u1"));
  cache.storeCachedResponse(response("u2", 40), get("u2"));
  ASSERT_TRUE(cache.cachedResponseForRequest(get("u1")));    // u2 is now the oldest use
  // 40 + 40 + 20 = 100 equals the capacity, so eviction starts only when usage would exceed it.
  cache.storeCachedResponse(response("u3", 20), get("u3"));  // exactly full: nothing goes
  EXPECT_EQ(cache.currentMemoryUsage(), 100u);
  // 100 + 30 would be 130, so u2, the oldest use since u1 was read, is dropped: 130 - 40 = 90.
  cache.storeCachedResponse(response("u4", 30), get("u4"));
  EXPECT_FALSE(cache.cachedResponseForRequest(get("u2")));
  EXPECT_TRUE(cache.cachedResponseForRequest(get("u1")));
  EXPECT_TRUE(cache.cachedResponseForRequest(get("u3")));
  EXPECT_TRUE(cache.cachedResponseForRequest(get("u4")));
  EXPECT_EQ(cache.currentMemoryUsage(), 90u);

  // A body larger than the whole capacity is not kept and pushes nothing out.
  cache.storeCachedResponse(response("big", 101), get("big"));
  EXPECT_FALSE(cache.cachedResponseForRequest(get("big")));
  EXPECT_EQ(cache.currentMemoryUsage(), 90u);

  // A smaller capacity drops the oldest until the rest fits.
  cache.setMemoryCapacity(50);
  EXPECT_LE(cache.currentMemoryUsage(), 50u);
  EXPECT_TRUE(cache.cachedResponseForRequest(get("u4")));
  EXPECT_FALSE(cache.cachedResponseForRequest(get("u1")));
}

TEST(URLCacheStoreTest, RemoveAllCachedResponsesEmptiesTheStore) {
  URLCache::reset();
  // The shared slot is reset on both sides so no other test sees this instance.
  auto cache = std::make_shared<URLCache>(8 * 1024 * 1024, 32 * 1024 * 1024, "nsurlcache");
  URLCache::setShared(cache);
  URLCache::shared()->storeCachedResponse(response("a", 1000), get("a"));
  URLCache::shared()->storeCachedResponse(response("b", 1000), get("b"));
  URLCache::shared()->removeAllCachedResponses();
  EXPECT_FALSE(cache->cachedResponseForRequest(get("a")));
  EXPECT_FALSE(cache->cachedResponseForRequest(get("b")));
  EXPECT_EQ(cache->currentMemoryUsage(), 0u);
  URLCache::reset();
}

}  // namespace
}  // namespace platform
