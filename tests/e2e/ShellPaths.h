#pragma once

// What the end-to-end tests run and load: the shell built beside them, the fixture bundles and
// the page scripts. CMake writes the values into ShellPaths.cpp of the build tree, so no other
// object of the tests depends on where the tree or the build lies.
namespace e2e {
extern const char* const kShellPath;
extern const char* const kBundle;
extern const char* const kMapsBundle;
extern const char* const kMapsScript;
extern const char* const kBridgeScript;
}  // namespace e2e

#define ORVANE_SHELL_PATH (::e2e::kShellPath)
#define ORVANE_E2E_BUNDLE (::e2e::kBundle)
#define ORVANE_E2E_MAPS_BUNDLE (::e2e::kMapsBundle)
#define ORVANE_MAPS_SCRIPT_PATH (::e2e::kMapsScript)
#define ORVANE_BRIDGE_SCRIPT_PATH (::e2e::kBridgeScript)
