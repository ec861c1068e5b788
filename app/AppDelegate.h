#pragma once

#include "host/OVNAppDelegate.h"

// The application's delegate: makes the MainViewController before the host launches.
class AppDelegate : public OVNAppDelegate {
 public:
  bool didFinishLaunchingWithOptions(platform::Application& app,
                                     const nlohmann::json& launchOptions) override;
};

// Registers the application's classes ("AppDelegate", "MainCommandDelegate",
// "MainCommandQueue") with platform::ClassRegistry. Called from main() and test setup.
void registerAppClasses();
