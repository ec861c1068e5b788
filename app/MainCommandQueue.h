#pragma once

#include "host/bridge/OVNCommandQueue.h"

// The application's command queue; forwards to the host's. The host makes the base class.
class MainCommandQueue : public OVNCommandQueue {
 public:
  static std::shared_ptr<MainCommandQueue> create(std::weak_ptr<OVNBridgeHost> viewController) {
    return std::shared_ptr<MainCommandQueue>(new MainCommandQueue(std::move(viewController)));
  }

  bool execute(std::shared_ptr<const OVNInvokedUrlCommand> command) override {
    return OVNCommandQueue::execute(std::move(command));
  }

 protected:
  using OVNCommandQueue::OVNCommandQueue;
};
