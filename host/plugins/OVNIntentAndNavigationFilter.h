/*
 * Declares the navigation filter, an XML parser delegate that collects the href of
 * <allow-navigation> and <allow-intent> elements into string lists and compiles them into
 * whitelists. It then answers the host's load question for each request. Static overloads take the
 * whitelists or the filter value as arguments, so a decision can be made without parsed state.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/OVNPlugin.h"
#include "host/config/OVNXMLParser.h"
#include "host/plugins/OVNWhitelist.h"

// The three outcomes of filterUrl, which shouldOverrideLoadWithRequest switches on.
enum OVNNavigationFilterValue : int {
  OVNNavigationFilterIntentAllowed = 0,
  OVNNavigationFilterNavigationAllowed = 1,
  OVNNavigationFilterNoneAllowed = 2,
};

// Decides every navigation of the page from config.xml's <allow-navigation> (load in the web
// view) and <allow-intent> (hand to another application) lists.
class OVNIntentAndNavigationFilter : public OVNPlugin, public OVNXMLParserDelegate {
 public:
  void pluginInitialize() override;

  // A second pass over config.xml; the document's start and end frame it.
  void parserDidStartDocument();
  void didStartElement(OVNXMLParser& parser, const std::string& elementName,
                       const Attributes& attributes) override;
  void parserDidEndDocument();
  void parseErrorOccurred(OVNXMLParser& parser, const std::string& description) override;

  OVNNavigationFilterValue filterUrl(const platform::Url& url) const;
  static OVNNavigationFilterValue filterUrl(const platform::Url& url,
                                            const OVNWhitelist& intentsWhitelist,
                                            const OVNWhitelist& navigationsWhitelist);
  static bool shouldOpenURLRequest(const OVNURLRequest& request, int navigationType);
  static bool shouldOverrideLoadWithRequest(const OVNURLRequest& request, int navigationType,
                                            OVNNavigationFilterValue filterValue);
  // Overrides the plugin hook and always returns a value: true to load in the web view, false
  // otherwise.
  std::optional<bool> shouldOverrideLoadWithRequest(const OVNURLRequest& request,
                                                    int navigationType) override;

  const std::vector<std::string>& allowIntents() const { return allowIntents_; }
  const std::vector<std::string>& allowNavigations() const { return allowNavigations_; }
  const OVNWhitelist& allowIntentsWhitelist() const { return allowIntentsWhitelist_; }
  const OVNWhitelist& allowNavigationsWhitelist() const { return allowNavigationsWhitelist_; }

 private:
  std::vector<std::string> allowIntents_;
  std::vector<std::string> allowNavigations_{"file://"};
  OVNWhitelist allowIntentsWhitelist_{{}};
  // Kept in step with the string lists only by parserDidEndDocument.
  OVNWhitelist allowNavigationsWhitelist_{{"file://"}};
};
