/*
 * Tracks the state of one top-level page load for the fallback engine and decides whether a
 * navigation may start. It forwards start, finish and failure reports to a weakly held delegate
 * and drops the rest. The engine calls shouldStartLoadWithRequest for each navigation decision and
 * the three report methods for each web view event. state_ and loadCount_ are shared by all four
 * methods: loadCount_ counts the loads started and not yet finished within the current page load.
 */
#include "host/plugins/OVNUIWebViewDelegate.h"

#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"

bool OVNUIWebViewDelegate::isEqualAfterStrippingFragments(const std::optional<std::string>& a,
                                                          const std::optional<std::string>& b) {
  // A missing URL on either side never matches; find returns npos when there is no "#", so substr
  // keeps the whole text, and "a#x" equals "a#y".
  if (!a || !b) return false;
  return a->substr(0, a->find('#')) == b->substr(0, b->find('#'));
}

bool OVNUIWebViewDelegate::shouldStartLoadWithRequest(const OVNURLRequest& request,
                                                      int navigationType,
                                                      const RequestFacts& facts) {
  if (auto delegate = delegate_.lock()) {
    std::optional<bool> answer = delegate->shouldStartLoadWithRequest(request, navigationType);
    // Only an explicit "no" from the delegate stops the navigation; silence lets the checks below
    // decide.
    if (answer && !*answer) return false;
  }
  const std::string& url = request.url.absoluteString();
  // Subframe requests never touch the load state: they are allowed for the listed schemes or when
  // the platform can load them.
  if (!facts.topLevel) {
    const std::string scheme = request.url.scheme().value_or("");
    return scheme == "mailto" || scheme == "tel" || scheme == "blob" || scheme == "sms" ||
           scheme == "data" || facts.canHandleRequest;
  }
  if (isEqualAfterStrippingFragments(url, facts.currentRequestURL) && facts.locationHref &&
      *facts.locationHref != url) {
    // A move inside the page: no load follows.
    return true;
  }
  switch (state_) {
    case Idle:
    case Cancelled:
      // A fresh top-level navigation restarts the count, and the next start report moves it to
      // Loading.
      loadCount_ = 0;
      state_ = WaitingForStart;
      break;
    case Loading:
      // A new navigation while one load is running is a redirect; the state and count carry over.
      if (loadCount_ != 1) {
        platform::log("OVNWebViewDelegate: Detected redirect when loadCount=%ld", loadCount_);
      }
      break;
    case WaitingForStart: {
      std::string description =
          platform::format("OVNWebViewDelegate: Navigation started when state=%ld", state_);
      platform::log(description);
      loadCount_ = 0;
      state_ = WaitingForStart;
      // A second navigation arrived before the first one started. It is reported as a failure
      // through didFailLoadWithError, which forwards it to the delegate; the navigation delegate
      // recognises this domain and shows no error page for it.
      didFailLoadWithError({"OVNUIWebViewDelegate", 1, description});
      break;
    }
    default:
      break;
  }
  return true;
}

void OVNUIWebViewDelegate::webViewDidStartLoad() {
  auto delegate = delegate_.lock();
  switch (state_) {
    case WaitingForStart:
      if (loadCount_ != 0) {
        platform::log("OVNWebViewDelegate: Unexpected loadCount in didStart. count=%ld",
                      loadCount_);
      }
      state_ = Loading;
      loadCount_ = 1;
      if (delegate) delegate->webViewDidStartLoad();
      break;
    case Loading:
      // Subframe and redirect starts only raise the count, so the delegate hears one start per
      // page.
      ++loadCount_;
      break;
    case Cancelled:
      state_ = Loading;
      ++loadCount_;
      if (delegate) delegate->webViewDidStartLoad();
      break;
    default:
      break;
  }
}

void OVNUIWebViewDelegate::webViewDidFinishLoad() {
  auto delegate = delegate_.lock();
  switch (state_) {
    case WaitingForStart:
      platform::log("OVNWebViewDelegate: Unexpected didFinish while waiting for load start.");
      break;
    case Loading:
      // Before 12.0 the finish is reported only when the last open load ends: with a count of 3,
      // the first two finishes just lower it to 1, and the third goes to Idle and reports.
      if (band_ == Band::From12) {
        if (delegate) delegate->webViewDidFinishLoad();
      } else if (loadCount_ == 1) {
        state_ = Idle;
        if (delegate) delegate->webViewDidFinishLoad();
      }
      --loadCount_;
      break;
    default:
      break;
  }
}

void OVNUIWebViewDelegate::didFailLoadWithError(const OVNWebViewLoadError& error) {
  auto delegate = delegate_.lock();
  bool cancelled = error.code == OVNWebViewLoadError::kCancelled;
  switch (state_) {
    case WaitingForStart:
      state_ = cancelled ? Cancelled : Idle;
      if (delegate) delegate->didFailLoadWithError(error);
      break;
    case Loading:
      // A cancelled load is reported at once and leaves the state Cancelled, so a following start
      // report resumes Loading.
      if (cancelled) {
        state_ = Cancelled;
        --loadCount_;
        if (delegate) delegate->didFailLoadWithError(error);
        break;
      }
      if (loadCount_ == 1) {
        state_ = Idle;
        if (delegate) delegate->didFailLoadWithError(error);
      }
      // After any other failure the count is set to -1 whether or not it was reported, so later
      // finishes in this load never reach 1.
      loadCount_ = -1;
      break;
    default:
      break;
  }
}
