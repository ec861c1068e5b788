#pragma once

// Answers loads of "ovnfile" URLs made through the URL loading system: the whole file, read
// through the file system of the process-wide file plugin, as an HTTP answer (200 with its
// type, or 404 without a body), never cached.

#include "platform/foundation/URLProtocol.h"

class OVNFilesystemURLProtocol : public platform::URLProtocol {
 public:
  using URLProtocol::URLProtocol;

  // Registers the class with the URL loading system (again: it moves to the front).
  static void registerClass();

  static bool canInitWithRequest(const platform::URLRequest& request);
  static platform::URLRequest canonicalRequestForRequest(const platform::URLRequest& request);
  static bool requestIsCacheEquivalent(const platform::URLRequest& a,
                                       const platform::URLRequest& b);

  void startLoading() override;
  // A read under way is not cancelled; its answer goes nowhere once the loader let go.
  void stopLoading() override {}
};
