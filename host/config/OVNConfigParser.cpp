/*
 * Collects settings from config.xml as the XML reader reports element starts and ends. preference
 * elements fill settings_, feature elements set the current featureName_ that the param elements
 * inside them attach to, and content sets the start page. A later duplicate preference or
 * ios-package overwrites the earlier one, while start-up plugin names keep repeats. A parse error
 * throws out of parse(), so no element events are delivered after a failure.
 */
#include "host/config/OVNConfigParser.h"

#include <algorithm>

#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"

namespace {

// Null when the attribute is absent; an attribute present with an empty value still gives a
// pointer.
const std::string* attribute(const OVNXMLParserDelegate::Attributes& attributes, const char* name) {
  auto it = attributes.find(name);
  return it == attributes.end() ? nullptr : &it->second;
}

}  // namespace

void OVNConfigParser::didStartElement(OVNXMLParser& /*parser*/, const std::string& elementName,
                                      const Attributes& attributes) {
  if (elementName == "preference") {
    const std::string* name = attribute(attributes, "name");
    const std::string* value = attribute(attributes, "value");
    // Keys and values are texts only: an element missing either is reported and skipped.
    if (!name || !value) {
      platform::log("config.xml: skipped a preference without name or value");
      return;
    }
    // Only the name is lower-cased: Fullscreen and fullscreen land on one key, the last one
    // written wins.
    settings_[platform::asciiLowercase(*name)] = *value;
  } else if (elementName == "feature") {
    // A feature without a name names nothing: its params are read as outside any feature.
    const std::string* name = attribute(attributes, "name");
    // featureName_ has no stack; a nested feature replaces the outer name, and the first feature
    // end clears it.
    featureName_ =
        name ? std::optional<std::string>(platform::asciiLowercase(*name)) : std::nullopt;
  } else if (elementName == "param" && featureName_) {
    const std::string* name = attribute(attributes, "name");
    const std::string* value = attribute(attributes, "value");
    // A param without a name reads as "", which matches neither ios-package nor onload below.
    const std::string paramName = platform::asciiLowercase(name ? *name : std::string());
    if (paramName == "ios-package") {
      if (value) {
        pluginsDict_[*featureName_] = *value;
      } else {
        platform::log("config.xml: skipped a param without value in feature %@", *featureName_);
      }
    }
    const std::string* onload = attribute(attributes, "onload");
    // The onload param's value must be exactly "true", whereas an onload attribute on any param of
    // the feature is compared lower-cased, so TRUE counts there.
    if ((paramName == "onload" && value && *value == "true") ||
        (onload && platform::asciiLowercase(*onload) == "true")) {
      startupPluginNames_.push_back(*featureName_);
    }
  } else if (elementName == "content") {
    const std::string* src = attribute(attributes, "src");
    if (!src) platform::log("config.xml: content without src clears the start page");
    // The last content element decides; one without src sets the start page back to nothing.
    startPage_ = src ? std::optional<std::string>(*src) : std::nullopt;
  }
}

void OVNConfigParser::didEndElement(OVNXMLParser& /*parser*/, const std::string& elementName) {
  // Params after the end of a feature, until the next one, are ignored.
  if (elementName == "feature") featureName_.reset();
}

void OVNConfigParser::parseErrorOccurred(OVNXMLParser& parser, const std::string& /*description*/) {
  // OVNXMLParser sets its line and column before calling this, so the message carries the error's
  // position.
  throw OVNConfigurationError(platform::format("config.xml parse error line %ld col %ld",
                                               parser.lineNumber(), parser.columnNumber()));
}
