/*
 * Turns the shell's argument vector into one of four outcomes: run options, a send request, a help
 * request or a usage error. It also builds the help text and the default home folder.
 * parseArguments hands off to parseSend when the first argument is "send". Otherwise it walks
 * option and value pairs, checks each value with the small parsers above it, and after the loop
 * checks the options that only make sense together. The first problem found ends parsing, and only
 * defaultHome reads the environment.
 */
#include "platform/desktop/ShellOptions.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "platform/maps/OnlineTiles.h"

namespace platform::desktop {

namespace {

// Accepts only ASCII digits, with no sign or spaces, and at most 9 of them, so strtol cannot
// overflow a long. "0042" passes as 42, while "-1" and "" fail. out is written even when the range
// check then fails.
bool parseWholeNumber(const std::string& text, long min, long max, long& out) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  out = std::strtol(text.c_str(), nullptr, 10);
  return out >= min && out <= max;
}

// Splits at the first 'x', so "375x667" gives 375 by 667. "10x20x30" fails because "20x30" is not
// all digits, and "x5" fails on its empty width.
bool parseSize(const std::string& text, Size& out) {
  auto x = text.find('x');
  if (x == std::string::npos) return false;
  long w = 0, h = 0;
  if (!parseWholeNumber(text.substr(0, x), 1, 10000, w) ||
      !parseWholeNumber(text.substr(x + 1), 1, 10000, h))
    return false;
  out = {static_cast<double>(w), static_cast<double>(h)};
  return true;
}

// Takes any finite number that strtod reads in full and that is above zero. "1.5" and "2e1" pass.
// "0", "-3", "inf", "nan", "5s" and out-of-range values (errno set) fail.
bool parseSeconds(const std::string& text, double& out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  return errno == 0 && end && *end == '\0' && std::isfinite(out) && out > 0;
}

// Allows a single path component of up to 200 characters. Since '/' is refused and "." and ".."
// are excluded, it cannot leave the folder it is appended to.
bool isPlainName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 200) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

ParsedArguments parseSend(const std::vector<std::string>& args) {
  SendOptions send;
  std::optional<std::string> message;
  // Index 0 is the program and 1 is "send". The first argument that is empty or does not start
  // with '-' is the message, and a second such argument is an error. A repeated --home or --bundle
  // keeps its last value.
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--home" || arg == "--bundle") {
      if (i + 1 >= args.size() || args[i + 1].empty()) return UsageError{arg + " needs a folder"};
      (arg == "--home" ? send.home : send.bundle) = args[++i];
    } else if (!message && (arg.empty() || arg[0] != '-')) {
      message = arg;
    } else {
      return UsageError{"send: unexpected argument " + arg};
    }
  }
  if (!message) return UsageError{"send needs a JSON message"};
  send.message = *message;
  return send;
}

}  // namespace

std::string usageText() {
  struct Line {
    const char* option;
    const char* text;  // what it does [its default]
  };
  static const Line kOptions[] = {
      {"--bundle DIR", "the app bundle folder [the demo, examples/demo]"},
      {"--home DIR", "the app's home, made if missing [$XDG_DATA_HOME/orvane/<bundle id>]"},
      {"--size WxH", "the window in points, each side 1-10000 [375x667]"},
      {"--scale S", "pixels per point: 1, 2, 3 or 4 [the display's own]"},
      {"--screenshot FILE",
       "writes a PNG of the window once the page shows, prints its path, ends"},
      {"--exit-after SECONDS", "ends after that many seconds, above 0 [runs until closed]"},
      {"--launch-notification PAYLOAD", "starts as if this notification (JSON) was opened [none]"},
      {"--launch-action ID", "with --launch-notification: the button pressed [default action]"},
      {"--map-tiles TEMPLATE", "http(s) tile URL with {z} {x} {y}, normal/terrain [offline]"},
      {"--map-tiles-satellite TEMPLATE", "the same for the satellite and hybrid maps [offline]"},
      {"--map-tiles-attribution TEXT",
       "with a tile option: the credit drawn with the tiles [none]"},
      {"--map-tiles-max-zoom N", "with a tile option: the server's deepest zoom, 0-22 [19]"},
      {"--help, -h", "prints this help"},
  };
  static const Line kSendOptions[] = {
      {"--home DIR", "the running shell's home [the home the shell takes for --bundle]"},
      {"--bundle DIR", "the bundle whose default home to reach [the demo]"},
  };
  auto table = [](const auto& lines) {
    std::string text;
    for (const Line& line : lines) {
      std::string option = std::string("  ") + line.option;
      // Pads each indented option to 34 characters, or to two past its own length if that is
      // longer. "  --bundle DIR" (14 characters) therefore gets 20 spaces before its text.
      option.resize(std::max<std::size_t>(option.size() + 2, 34), ' ');
      text += option + line.text + "\n";
    }
    return text;
  };
  return "usage: orvane-shell [OPTION]...\n"
         "       orvane-shell send [--home DIR | --bundle DIR] '<json>'\n"
         "Runs an app bundle in a window; \"send\" plays one event on a running shell's control\n"
         "socket and prints its answer. Defaults in brackets.\n\n" +
         table(kOptions) + "\nsend:\n" + table(kSendOptions);
}

ParsedArguments parseArguments(const std::vector<std::string>& args) {
  if (args.size() > 1 && args[1] == "send") return parseSend(args);
  RunOptions run;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Help wins over any later argument, but not over an error found earlier in the list.
    if (arg == "--help" || arg == "-h") return HelpRequest{};
    bool takesValue = arg == "--bundle" || arg == "--home" || arg == "--size" || arg == "--scale" ||
                      arg == "--screenshot" || arg == "--exit-after" ||
                      arg == "--launch-notification" || arg == "--launch-action" ||
                      arg == "--map-tiles" || arg == "--map-tiles-satellite" ||
                      arg == "--map-tiles-attribution" || arg == "--map-tiles-max-zoom";
    if (!takesValue) return UsageError{"unknown argument " + arg};
    // Every option takes the next argument as its value whatever it looks like, so "--home --size"
    // sets the home to "--size". Only an empty value is refused.
    if (i + 1 >= args.size() || args[i + 1].empty()) return UsageError{arg + " needs a value"};
    const std::string& value = args[++i];
    if (arg == "--bundle") {
      run.bundle = value;
    } else if (arg == "--home") {
      run.home = value;
    } else if (arg == "--size") {
      if (!parseSize(value, run.size))
        return UsageError{"--size takes WxH in points, e.g. 375x667"};
    } else if (arg == "--scale") {
      long scale = 0;
      if (!parseWholeNumber(value, 1, 4, scale)) return UsageError{"--scale takes 1, 2, 3 or 4"};
      run.scale = static_cast<int>(scale);
    } else if (arg == "--screenshot") {
      run.screenshot = value;
    } else if (arg == "--launch-notification") {
      // Parsing without exceptions yields a discarded value for bad JSON. That value fails
      // is_object, just as an array or a number does.
      auto payload = nlohmann::json::parse(value, nullptr, false);
      if (!payload.is_object())
        return UsageError{"--launch-notification takes a notification payload: a JSON object"};
      run.launchNotification = std::move(payload);
    } else if (arg == "--launch-action") {
      run.launchAction = value;
    } else if (arg == "--map-tiles" || arg == "--map-tiles-satellite") {
      // The template's problem text is prefixed with the option name.
      if (auto problem = tileTemplateError(value)) return UsageError{arg + ": " + *problem};
      (arg == "--map-tiles" ? run.mapTiles : run.mapTilesSatellite) = value;
    } else if (arg == "--map-tiles-attribution") {
      run.mapTilesAttribution = value;
    } else if (arg == "--map-tiles-max-zoom") {
      long zoom = 0;
      if (!parseWholeNumber(value, 0, 22, zoom)) return UsageError{"--map-tiles-max-zoom takes 0 to 22"};
      run.mapTilesMaxZoom = static_cast<unsigned>(zoom);
    } else {
      // Reached only for --exit-after, the one remaining option that takesValue admits.
      double seconds = 0;
      if (!parseSeconds(value, seconds))
        return UsageError{"--exit-after takes a positive number of seconds"};
      run.exitAfter = seconds;
    }
  }
  // These checks run after the loop, so the options may come in any order. Only has_value counts
  // here, so "--map-tiles-max-zoom 0" still needs a tile template.
  if (run.launchAction && !run.launchNotification)
    return UsageError{"--launch-action goes with --launch-notification"};
  if (run.mapTilesAttribution && !run.mapTiles && !run.mapTilesSatellite)
    return UsageError{"--map-tiles-attribution goes with --map-tiles or --map-tiles-satellite"};
  if (run.mapTilesMaxZoom && !run.mapTiles && !run.mapTilesSatellite)
    return UsageError{"--map-tiles-max-zoom goes with --map-tiles or --map-tiles-satellite"};
  return run;
}

// With HOME=/home/u and no absolute XDG_DATA_HOME, "com.example.demo" gives
// /home/u/.local/share/orvane/com.example.demo.
std::optional<std::string> defaultHome(const std::string& bundleIdentifier) {
  if (!isPlainName(bundleIdentifier)) return std::nullopt;
  std::string base;
  const char* data = std::getenv("XDG_DATA_HOME");
  // The XDG rules ignore a relative XDG_DATA_HOME.
  if (data && data[0] == '/') {
    base = data;
  } else {
    const char* home = std::getenv("HOME");
    // A missing or relative HOME gives no home at all, rather than one relative to the working
    // directory.
    if (!home || home[0] != '/') return std::nullopt;
    base = std::string(home) + "/.local/share";
  }
  return base + "/orvane/" + bundleIdentifier;
}

}  // namespace platform::desktop
