#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/OVNWebViewEngineProtocol.h"

// A load failure as the fallback engine's delegates see it.
struct OVNWebViewLoadError {
  static constexpr long kCancelled = -999;
  std::string domain;
  long code = 0;
  std::string localizedDescription;
};

// What the load-state tracker wraps: the navigation delegate of the fallback engine.
class OVNUIWebViewDelegateProtocol {
 public:
  virtual ~OVNUIWebViewDelegateProtocol() = default;
  // Nothing: the delegate does not answer (the navigation is allowed).
  virtual std::optional<bool> shouldStartLoadWithRequest(const OVNURLRequest& /*request*/,
                                                         int /*navigationType*/) {
    return std::nullopt;
  }
  virtual void webViewDidStartLoad() {}
  virtual void webViewDidFinishLoad() {}
  virtual void didFailLoadWithError(const OVNWebViewLoadError& /*error*/) {}
};

// Turns the web view's load reports (one per frame and redirect) into at most one start, one
// finish and one failure report per top-level page load. A pure state machine: the engine
// feeds it the web view's decisions and reports together with the facts it needs.
class OVNUIWebViewDelegate {
 public:
  // From 12.0 on every finish of the top-level load is reported and the state stays 2.
  enum class Band { Before12, From12 };
  enum State : int64_t { Idle = 0, WaitingForStart = 1, Loading = 2, Cancelled = 5 };

  // What the web view knows about a request when it asks.
  struct RequestFacts {
    // The request is the web view's current one, or loads the main document itself.
    bool topLevel = true;
    // The URL of the request the web view currently holds.
    std::optional<std::string> currentRequestURL;
    // The page's location.href, for a request equal to the current one but for its fragment.
    std::optional<std::string> locationHref;
    // The platform's URL loading can handle the request.
    bool canHandleRequest = false;
  };

  OVNUIWebViewDelegate(std::weak_ptr<OVNUIWebViewDelegateProtocol> delegate, Band band)
      : delegate_(std::move(delegate)), band_(band) {}

  bool shouldStartLoadWithRequest(const OVNURLRequest& request, int navigationType,
                                  const RequestFacts& facts);
  void webViewDidStartLoad();
  void webViewDidFinishLoad();
  void didFailLoadWithError(const OVNWebViewLoadError& error);

  // Whether the two URL texts are equal once everything from the first "#" is cut.
  static bool isEqualAfterStrippingFragments(const std::optional<std::string>& a,
                                             const std::optional<std::string>& b);

  int64_t loadCount() const { return loadCount_; }
  int64_t state() const { return state_; }
  std::shared_ptr<OVNUIWebViewDelegateProtocol> delegate() const { return delegate_.lock(); }

 private:
  std::weak_ptr<OVNUIWebViewDelegateProtocol> delegate_;
  Band band_;
  int64_t loadCount_ = -1;
  int64_t state_ = Idle;
};
