/*
 * Checks the shell's command-line parser and the default data folder it derives. parseArguments
 * takes the whole argument vector, program name first, and returns a variant holding run options,
 * send options, a help request or a usage error. The tests pull out the expected alternative with
 * std::get, so a wrong alternative throws std::bad_variant_access and fails the test. defaultHome
 * is checked against XDG_DATA_HOME and HOME, which the last test sets in the process environment.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/desktop/ShellOptions.h"

namespace platform::desktop {
namespace {

// Builds the vector the way the shell receives it, with a program name in slot 0 and the given
// arguments after it, so each test lists only the options.
std::vector<std::string> argv(std::initializer_list<const char*> args) {
  std::vector<std::string> out{"orvane-shell"};
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

TEST(ShellOptions, DefaultsAndEveryOption) {
  auto plain = std::get<RunOptions>(parseArguments(argv({})));
  EXPECT_EQ(plain.bundle, "");
  EXPECT_EQ(plain.size, (Size{375, 667}));
  EXPECT_FALSE(plain.scale);
  auto all = std::get<RunOptions>(
      parseArguments(argv({"--bundle", "b", "--home", "h", "--size", "414x896", "--scale", "3",
                           "--screenshot", "s.png", "--exit-after", "2.5"})));
  EXPECT_EQ(all.bundle, "b");
  EXPECT_EQ(all.home, "h");
  EXPECT_EQ(all.size, (Size{414, 896}));
  EXPECT_EQ(all.scale, 3);
  EXPECT_EQ(all.screenshot, "s.png");
  EXPECT_EQ(all.exitAfter, 2.5);
  // A cold launch: the notification text is parsed as JSON and compared with the same object built
  // directly.
  auto cold = std::get<RunOptions>(parseArguments(
      argv({"--launch-notification", R"({"aps":{"alert":"Hi"}})", "--launch-action", "accept"})));
  EXPECT_EQ(cold.launchNotification, nlohmann::json({{"aps", {{"alert", "Hi"}}}}));
  EXPECT_EQ(cold.launchAction, "accept");
  EXPECT_FALSE(plain.launchNotification);
  // Offline unless a tile source is named.
  EXPECT_FALSE(plain.mapTiles || plain.mapTilesSatellite || plain.mapTilesAttribution);
  // Tile templates keep their placeholders and query exactly as given, and the maximum zoom is
  // parsed to an unsigned number, 17 here.
  auto tiles = std::get<RunOptions>(parseArguments(
      argv({"--map-tiles", "https://t.example.org/{z}/{x}/{y}.png", "--map-tiles-satellite",
            "http://127.0.0.1:8080/sat/{z}/{y}/{x}.jpg?key=1", "--map-tiles-attribution",
            "© Example contributors", "--map-tiles-max-zoom", "17"})));
  EXPECT_EQ(tiles.mapTiles, "https://t.example.org/{z}/{x}/{y}.png");
  EXPECT_EQ(tiles.mapTilesSatellite, "http://127.0.0.1:8080/sat/{z}/{y}/{x}.jpg?key=1");
  EXPECT_EQ(tiles.mapTilesAttribution, "© Example contributors");
  EXPECT_EQ(tiles.mapTilesMaxZoom, 17u);
  EXPECT_FALSE(plain.mapTilesMaxZoom);
  // The send subcommand takes its options after the word send and the message as the final
  // positional argument.
  auto send = std::get<SendOptions>(parseArguments(argv({"send", "--home", "h", "{}"})));
  EXPECT_EQ(send.home, "h");
  EXPECT_EQ(send.message, "{}");
  // Without --home, send reaches the default home of the bundle (the demo unless given).
  auto plainSend = std::get<SendOptions>(parseArguments(argv({"send", "{}"})));
  EXPECT_EQ(plainSend.home, "");
  EXPECT_EQ(plainSend.bundle, "");
  auto bundleSend = std::get<SendOptions>(parseArguments(argv({"send", "--bundle", "b", "{}"})));
  EXPECT_EQ(bundleSend.bundle, "b");
  EXPECT_EQ(bundleSend.message, "{}");
  EXPECT_TRUE(std::holds_alternative<HelpRequest>(parseArguments(argv({"--help"}))));
}

// Each vector must give a UsageError. The cases cover sizes, scales and delays that are malformed
// or out of range, an option with no value, an unknown option, and send with no message or with
// options trailing it. They also cover a notification that is not a JSON object, a launch action
// without a notification, and tile options that break the template rules or come without
// --map-tiles. In send --bundle {} the {} is taken as the bundle's value, so no message is left.
TEST(ShellOptions, RefusesBadArguments) {
  for (auto args :
       {argv({"--size", "375"}), argv({"--size", "0x10"}), argv({"--size", "-1x5"}),
        argv({"--size", "1e3x5"}), argv({"--scale", "1.5"}), argv({"--scale", "9"}),
        argv({"--exit-after", "0"}), argv({"--exit-after", "soon"}), argv({"--bundle"}),
        argv({"--frobnicate"}), argv({"send"}), argv({"send", "--home", "h"}),
        argv({"send", "--bundle", "{}"}), argv({"send", "--home", "h", "{}", "--x"}),
        argv({"--launch-notification", "[1]"}), argv({"--launch-notification", "{"}),
        argv({"--launch-action", "accept"}),
        // Tile templates: http(s) with a host and all of {z}, {x} and {y}, nothing else.
        argv({"--map-tiles", "file:///tiles/{z}/{x}/{y}.png"}),
        argv({"--map-tiles", "ftp://t.example.org/{z}/{x}/{y}.png"}),
        argv({"--map-tiles", "javascript:{z}{x}{y}"}),
        argv({"--map-tiles", "vorna://localhost/{z}/{x}/{y}.png"}),
        argv({"--map-tiles", "https://t.example.org/{z}/{x}.png"}),
        argv({"--map-tiles", "https:///{z}/{x}/{y}.png"}),
        argv({"--map-tiles", "t.example.org/{z}/{x}/{y}.png"}),
        argv({"--map-tiles-satellite", "data:image/png;base64,{z}{x}{y}"}),
        argv({"--map-tiles", "https://t.example.org/{z}/{x}/{y}.png?key={apikey}"}),
        argv({"--map-tiles", "https://t.example.org/{z}/{x}/{y}.png", "--map-tiles-max-zoom", "23"}),
        argv({"--map-tiles-attribution", "© nobody"}), argv({"--map-tiles-max-zoom", "17"})}) {
    auto parsed = parseArguments(args);
    // The label shows the option and its value, for example "--size 375", or the option alone for
    // a vector such as {"--bundle"}.
    std::string given = args.size() > 2 ? args[1] + " " + args[2] : args[1];
    ASSERT_TRUE(std::holds_alternative<UsageError>(parsed)) << given;
    // The error names the option.
    if (args[1].starts_with("--map-tiles")) {
      EXPECT_TRUE(std::get<UsageError>(parsed).message.starts_with(args[1])) << given;
    }
  }
}

// defaultHome joins the data folder, an orvane folder and the identifier. An identifier that is
// empty, made of dots, holds a slash or a space, or is absolute gives no home at all.
TEST(ShellOptions, DefaultHomeStaysUnderTheDataFolder) {
  setenv("XDG_DATA_HOME", "/data", 1);
  EXPECT_EQ(defaultHome("org.example.app"), "/data/orvane/org.example.app");
  for (const char* bad : {"", ".", "..", "../x", "a/b", "a b", "/abs"})
    EXPECT_FALSE(defaultHome(bad)) << bad;
  // A relative XDG_DATA_HOME is ignored, and the home falls back to HOME/.local/share.
  setenv("XDG_DATA_HOME", "relative", 1);
  setenv("HOME", "/home/me", 1);
  EXPECT_EQ(defaultHome("app"), "/home/me/.local/share/orvane/app");
  unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace platform::desktop
