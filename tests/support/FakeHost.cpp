/*
 * Looks up the test's plugins by service name and builds a fake host with its own command queue
 * and delegate.
 */
#include "tests/support/FakeHost.h"

#include "host/OVNPlugin.h"
#include "host/bridge/OVNCommandDelegateImpl.h"
#include "host/bridge/OVNCommandQueue.h"

namespace testsupport {

std::shared_ptr<OVNPlugin> FakeHost::getCommandInstance(const std::string& pluginName) {
  auto it = plugins.find(pluginName);
  // An unknown name gives nullptr, and find adds no empty entry to the map.
  return it == plugins.end() ? nullptr : it->second;
}

std::shared_ptr<FakeHost> makeFakeHostWithBridge() {
  auto host = std::make_shared<FakeHost>();
  host->queue = OVNCommandQueue::create(host);
  host->delegate = OVNCommandDelegateImpl::create(host);
  return host;
}

}  // namespace testsupport
