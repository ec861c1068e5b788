#pragma once

#include <memory>

#include "platform/foundation/Sandbox.h"

namespace testsupport {

// The home WebKit's data lives in for a whole test program. WebKit binds its data folders to
// the home set when its context is made and keeps them until the context goes, and its
// network process writes there long after the test that made the first web view removed its
// own home. So programs that link the web engine make the context up front in a home of their
// own, and remove that home only after the context is released and its processes are gone.
// Programs without the engine do nothing.
class EngineHome {
 public:
  // Before the tests: makes the home, binds the engine to it, and leaves no home set.
  EngineHome();
  // After the tests: releases the engine, waits for its processes to end, removes the home.
  ~EngineHome();
  EngineHome(const EngineHome&) = delete;
  EngineHome& operator=(const EngineHome&) = delete;

 private:
  std::unique_ptr<platform::ScopedTestHome> home_;
};

}  // namespace testsupport
