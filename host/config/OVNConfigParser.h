#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/config/OVNXMLParser.h"

// A configuration that cannot work (a missing or unparseable config.xml). Start-up ends with
// it: main() logs its text and exits non-zero.
class OVNConfigurationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads config.xml: preferences, the service-name-to-class map, the start-up plugins and the
// start page. Element names are compared exactly; preference and feature names are
// lower-cased; values stay exactly as written.
class OVNConfigParser : public OVNXMLParserDelegate {
 public:
  OVNConfigParser() = default;

  void didStartElement(OVNXMLParser& parser, const std::string& elementName,
                       const Attributes& attributes) override;
  void didEndElement(OVNXMLParser& parser, const std::string& elementName) override;
  // Throws OVNConfigurationError "config.xml parse error line %ld col %ld".
  void parseErrorOccurred(OVNXMLParser& parser, const std::string& description) override;

  // Lower-cased service name -> plugin class name as written.
  std::map<std::string, std::string>& pluginsDict() { return pluginsDict_; }
  void setPluginsDict(std::map<std::string, std::string> value) { pluginsDict_ = std::move(value); }
  // Lower-cased preference name -> text value as written (a JSON object of strings).
  nlohmann::json& settings() { return settings_; }
  void setSettings(nlohmann::json value) { settings_ = std::move(value); }
  const std::optional<std::string>& startPage() const { return startPage_; }
  void setStartPage(std::optional<std::string> value) { startPage_ = std::move(value); }
  // Lower-cased feature names to create at start, in document order (repeats kept).
  std::vector<std::string>& startupPluginNames() { return startupPluginNames_; }
  void setStartupPluginNames(std::vector<std::string> value) {
    startupPluginNames_ = std::move(value);
  }

 private:
  std::optional<std::string> featureName_;
  std::map<std::string, std::string> pluginsDict_;
  nlohmann::json settings_ = nlohmann::json::object();
  std::optional<std::string> startPage_;
  std::vector<std::string> startupPluginNames_;
};
