/*
 * Gives the host a command delegate it can make by name; its two overrides return the base results
 * unchanged.
 */
#pragma once

#include "host/bridge/OVNCommandDelegateImpl.h"

// The application's command delegate; forwards to the host's. The host makes the base class.
class MainCommandDelegate : public OVNCommandDelegateImpl {
 public:
  // The constructors are protected, so callers go through create; it uses a plain new because
  // make_shared cannot reach a protected constructor.
  static std::shared_ptr<MainCommandDelegate> create(std::weak_ptr<OVNBridgeHost> viewController) {
    return std::shared_ptr<MainCommandDelegate>(new MainCommandDelegate(std::move(viewController)));
  }

  std::shared_ptr<OVNPlugin> getCommandInstance(const std::string& className) override {
    return OVNCommandDelegateImpl::getCommandInstance(className);
  }
  std::optional<std::string> pathForResource(const std::string& resourcepath) override {
    return OVNCommandDelegateImpl::pathForResource(resourcepath);
  }

 protected:
  using OVNCommandDelegateImpl::OVNCommandDelegateImpl;
};
