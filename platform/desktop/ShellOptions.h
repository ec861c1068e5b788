#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ui/Geometry.h"

namespace platform::desktop {

// orvane-shell [--bundle DIR] [--home DIR] [--size WxH] [--scale S] [--screenshot FILE]
//              [--exit-after SECONDS] [--launch-notification '<payload>' [--launch-action ID]]
//              [--map-tiles TEMPLATE] [--map-tiles-satellite TEMPLATE]
//              [--map-tiles-attribution TEXT] [--map-tiles-max-zoom N]
struct RunOptions {
  std::string bundle;        // empty: the example bundle
  std::string home;          // empty: defaultHome() of the bundle
  Size size{375, 667};       // the window in points
  std::optional<int> scale;  // pixels per point; none: the display's own
  std::optional<std::string> screenshot;
  std::optional<double> exitAfter;  // seconds
  // Cold start from a notification: its payload (a dictionary) goes into the launch options
  // and its response (the default action, or `launchAction`) reaches the app while inactive.
  std::optional<nlohmann::json> launchNotification;
  std::optional<std::string> launchAction;
  // Online map tiles: {z}/{x}/{y} URL templates (http or https) for the normal and terrain
  // types and for the satellite and hybrid types, and the credit drawn with them. None: the
  // maps stay offline.
  std::optional<std::string> mapTiles, mapTilesSatellite, mapTilesAttribution;
  // The deepest zoom the tile server has; none: 19.
  std::optional<unsigned> mapTilesMaxZoom;
};

// orvane-shell send [--home DIR | --bundle DIR] '<json>'
struct SendOptions {
  std::string home;    // empty: the home the shell takes for `bundle`
  std::string bundle;  // empty: the example bundle
  std::string message;
};

struct HelpRequest {};

struct UsageError {
  std::string message;
};

using ParsedArguments = std::variant<RunOptions, SendOptions, HelpRequest, UsageError>;

// Reads the command line (argv[0] is the program). Nothing here touches the file system.
ParsedArguments parseArguments(const std::vector<std::string>& args);

// The usage text printed by --help and after a usage error.
std::string usageText();

// The app's home when none is given: $XDG_DATA_HOME/orvane/<identifier> (XDG_DATA_HOME
// defaults to $HOME/.local/share). Nothing when the identifier is not a plain name
// (letters, digits, '.', '-', '_'; not "." or ".."), so Info.plist cannot steer the home
// outside that folder, or when neither variable gives a base.
std::optional<std::string> defaultHome(const std::string& bundleIdentifier);

}  // namespace platform::desktop
