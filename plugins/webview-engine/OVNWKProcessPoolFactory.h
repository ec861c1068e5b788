#pragma once

#include <memory>

#include "platform/web/WebViewConfiguration.h"

// One web content process pool for the whole process.
class OVNWKProcessPoolFactory {
 public:
  // Made once, on first use, whatever thread asks first.
  static OVNWKProcessPoolFactory& sharedFactory();
  std::shared_ptr<platform::ProcessPool> sharedProcessPool() const { return sharedPool_; }

 private:
  OVNWKProcessPoolFactory();
  std::shared_ptr<platform::ProcessPool> sharedPool_;
};
