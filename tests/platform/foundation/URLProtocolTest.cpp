#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/URLProtocol.h"

namespace {

using platform::URLProtocolClass;
using platform::URLProtocolRegistry;
using platform::URLRequest;

URLProtocolClass named(const std::string& name, const std::string& scheme) {
  URLProtocolClass protocolClass;
  protocolClass.name = name;
  protocolClass.schemes = {scheme};
  protocolClass.canInitWithRequest = [scheme](const URLRequest& request) {
    return request.url.rfind(scheme + ":", 0) == 0;
  };
  return protocolClass;
}

TEST(URLProtocolRegistry, NewestFirstAndOneEntryPerName) {
  URLProtocolRegistry::reset();
  std::vector<std::string> learned;
  static std::vector<std::string>* seen = nullptr;
  seen = &learned;
  URLProtocolRegistry::registerClass(named("A", "one"));
  URLProtocolRegistry::addObserver([](const URLProtocolClass& c) {
    if (seen) seen->push_back(c.name);
  });
  URLProtocolRegistry::registerClass(named("B", "one"));
  URLProtocolRegistry::registerClass(named("A", "one"));
  auto classes = URLProtocolRegistry::classes();
  ASSERT_EQ(classes.size(), 2u);
  EXPECT_EQ(classes[0]->name, "A");
  EXPECT_EQ(classes[1]->name, "B");
  // The observer heard of the class already there, then of each registration.
  EXPECT_EQ(learned, (std::vector<std::string>{"A", "B", "A"}));
  EXPECT_EQ(URLProtocolRegistry::classForRequest(URLRequest::withURL("one:x"))->name, "A");
  EXPECT_FALSE(URLProtocolRegistry::classForRequest(URLRequest::withURL("two:x")));
  // A class that makes no objects loads nothing.
  EXPECT_FALSE(URLProtocolRegistry::startLoading(URLRequest::withURL("one:x"), nullptr));
  URLProtocolRegistry::unregisterClass("A");
  EXPECT_EQ(URLProtocolRegistry::classForRequest(URLRequest::withURL("one:x"))->name, "B");
  seen = nullptr;
  URLProtocolRegistry::reset();
}

}  // namespace
