#pragma once

#include <string>

#include "host/OVNPlugin.h"

namespace platform {
class GlobalQueue;
}

// The map environment: whether the map service key is configured and the app's executable
// name is acceptable, the colour of the page layer under the web view, the map component's
// licence notice, and an environment setting that changes nothing.
class PluginEnvironment : public OVNPlugin {
 public:
  static constexpr const char* kColorMessage =
      "setBackGroundColor needs [red, green, blue, alpha], four numbers of 0-255.";
  static constexpr const char* kNoExecutableMessage =
      "The app's information property list names no executable (CFBundleExecutable).";

  Action actionFor(const std::string& name) override;
  void pluginInitialize() override;

  void isAvailable(Command command);
  void setBackGroundColor(Command command);
  void getLicenseInfo(Command command);
  void setEnv(Command command);

  // Whether the whole name is made only of letters a-z (either case), digits, white space and
  // $ @ ! % * ? & # ^ - _ . + (the name test of isAvailable:).
  static bool isAcceptableAppName(const std::string& name);

 private:
  void send(const Command& command, std::shared_ptr<class OVNPluginResult> result);
  void showMissingKeyAlert();

  platform::GlobalQueue* queue_ = nullptr;
};
