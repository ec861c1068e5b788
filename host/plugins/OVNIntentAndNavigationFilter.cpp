/*
 * Builds two whitelists from config.xml and uses them to route each page request. pluginInitialize
 * resets the lists, lets the view controller feed config.xml's elements to didStartElement, then
 * compiles the lists into whitelists. shouldOverrideLoadWithRequest classifies the request URL
 * with filterUrl. It then either lets the web view load the URL, hands it to the application to
 * open elsewhere, or logs a rejection.
 */
#include "host/plugins/OVNIntentAndNavigationFilter.h"

#include "host/OVNViewController.h"
#include "host/config/OVNConfigParser.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Application.h"

void OVNIntentAndNavigationFilter::pluginInitialize() {
  std::shared_ptr<OVNViewController> controller = viewController();
  if (!controller) return;
  parserDidStartDocument();
  controller->parseSettingsWithParser(*this);
  parserDidEndDocument();
}

void OVNIntentAndNavigationFilter::parserDidStartDocument() {
  allowNavigations_ = {"file://"};
  allowIntents_.clear();
}

void OVNIntentAndNavigationFilter::didStartElement(OVNXMLParser& /*parser*/,
                                                   const std::string& elementName,
                                                   const Attributes& attributes) {
  // An element without href names no origin; it adds nothing.
  auto href = attributes.find("href");
  if (href == attributes.end()) return;
  if (elementName == "allow-navigation") {
    allowNavigations_.push_back(href->second);
  } else if (elementName == "allow-intent") {
    allowIntents_.push_back(href->second);
  }
}

void OVNIntentAndNavigationFilter::parserDidEndDocument() {
  // The whitelists are rebuilt only here, so a change to the string lists takes effect only at the
  // end of a parse.
  allowIntentsWhitelist_ = OVNWhitelist(allowIntents_);
  allowNavigationsWhitelist_ = OVNWhitelist(allowNavigations_);
}

void OVNIntentAndNavigationFilter::parseErrorOccurred(OVNXMLParser& parser,
                                                      const std::string& /*description*/) {
  throw OVNConfigurationError(platform::format("config.xml parse error line %ld col %ld",
                                               parser.lineNumber(), parser.columnNumber()));
}

OVNNavigationFilterValue OVNIntentAndNavigationFilter::filterUrl(const platform::Url& url) const {
  return filterUrl(url, allowIntentsWhitelist_, allowNavigationsWhitelist_);
}

OVNNavigationFilterValue OVNIntentAndNavigationFilter::filterUrl(
    const platform::Url& url, const OVNWhitelist& intentsWhitelist,
    const OVNWhitelist& navigationsWhitelist) {
  // Both lists are checked and navigation wins: a URL matched by both lists is loaded in the web
  // view rather than opened elsewhere.
  bool navigation = navigationsWhitelist.URLIsAllowed(url, false);
  bool intent = intentsWhitelist.URLIsAllowed(url, false);
  if (navigation) return OVNNavigationFilterNavigationAllowed;
  if (intent) return OVNNavigationFilterIntentAllowed;
  return OVNNavigationFilterNoneAllowed;
}

bool OVNIntentAndNavigationFilter::shouldOpenURLRequest(const OVNURLRequest& request,
                                                        int navigationType) {
  // Type 0 always opens. Type 5 opens only when the request is for its own main document, compared
  // by absolute string. Any other type, or type 5 without a main document URL, does not open.
  if (navigationType == 0) return true;
  if (navigationType == 5) {
    return request.mainDocumentURL &&
           request.mainDocumentURL->absoluteString() == request.url.absoluteString();
  }
  return false;
}

bool OVNIntentAndNavigationFilter::shouldOverrideLoadWithRequest(
    const OVNURLRequest& request, int navigationType, OVNNavigationFilterValue filterValue) {
  const std::string& url = request.url.absoluteString();
  switch (filterValue) {
    case OVNNavigationFilterNavigationAllowed:
      return true;
    case OVNNavigationFilterIntentAllowed:
      // An intent URL is never loaded in the web view: false is returned whether or not the URL
      // was handed to the application.
      if (shouldOpenURLRequest(request, navigationType)) {
        platform::Application::shared().openURL(url, nlohmann::json::object(), nullptr);
      }
      return false;
    case OVNNavigationFilterNoneAllowed:
      platform::log("ERROR Internal navigation rejected - <allow-navigation> not set for url='%@'",
                    url);
      // The internal rejection is logged for every navigation type; only type 0 also logs the
      // external one.
      if (navigationType == 0) {
        platform::log("ERROR External navigation rejected - <allow-intent> not set for url='%@'",
                      url);
      }
      return false;
  }
  // Reached only when filterValue holds a value outside the three enumerators.
  return false;
}

std::optional<bool> OVNIntentAndNavigationFilter::shouldOverrideLoadWithRequest(
    const OVNURLRequest& request, int navigationType) {
  // Uses the whitelists built by the last completed parse.
  return shouldOverrideLoadWithRequest(request, navigationType, filterUrl(request.url));
}
