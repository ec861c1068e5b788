#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/location/Coordinate.h"
#include "platform/maps/MapValues.h"
#include "platform/ui/Color.h"

namespace platform {
class Circle;
class Image;
class Projection;
class View;
struct MarkerAnimation;
}  // namespace platform

// The map plugin's shared helpers: hit tests of shapes, the circle outline, "ovnfile" URLs to
// local paths and localised texts. Nothing keeps state between calls. The hit tests belong
// to the main thread (they use the map's projection); everything else may run on any thread.
class OVNViewController;

class PluginUtil {
 public:
  PluginUtil() = delete;

  // The vertex at the end of the first straight segment that the tap lies on (on screen:
  // within the segment's span, less than 5% of its length across it), or
  // platform::kCoordinateInvalid.
  static platform::Coordinate isPointOnTheLine(const platform::MutablePath& path,
                                               platform::Coordinate coordinate,
                                               const platform::Projection& projection);
  // The point of the first great-circle segment that the tap lies on nearest to the tap, or
  // platform::kCoordinateInvalid. `threshold` is the ground length (m) of one point's diagonal.
  static platform::Coordinate isPointOnTheGeodesicLine(const platform::MutablePath& path,
                                                       platform::Coordinate coordinate,
                                                       double threshold,
                                                       const platform::Projection& projection);
  // Whether the tap lies inside the closed outline (non-zero winding on screen points).
  static bool isPolygonContains(const platform::MutablePath& path, platform::Coordinate coordinate,
                                const platform::Projection& projection);
  // Whether the coordinate lies strictly closer to the centre than the radius.
  static bool isCircleContains(const platform::Circle& circle, platform::Coordinate coordinate);
  // 360 points one degree apart, counter-clockwise from due east of the centre.
  static platform::MutablePath getMutablePathFromCircle(platform::Coordinate center, double radius);
  // The local path of an "ovnfile://" URL, asked of the file plugin's classes found by name
  // ("OVNFilesystemURL", "OVNFile"); nothing without them, for other URLs, or for a path
  // with a ".." segment. The web view is not used.
  static std::optional<std::string> getAbsolutePathFromOVNFilePath(
      const std::shared_ptr<platform::View>& webView, const std::string& ovnFilePath);
  // Forgets the file plugin instance the conversion prepared, so the next conversion makes a
  // new one (for code that replaces the "OVNFile" class).
  static void forgetFilePlugin();
  // The text for `key` in the first "pgm_Localizable_<language>.json" of the main bundle
  // that the preferred languages find (else the English table); the key when there is none.
  static std::string PGM_LOCALIZATION(const std::string& key);
  // The maps' API key among the host's settings ("google_maps_ios_api_key"); nothing when it
  // is absent, not a text or empty. Every reader of the key asks here.
  static std::optional<std::string> mapsAPIKey(const nlohmann::json& settings);
  // The alert that the maps' API key is missing, with its close button, over `host`.
  static void showMissingKeyAlert(OVNViewController& host);
};

// [red, green, blue, alpha], each 0-255, as a colour; absent elements count as 0.
platform::Color parsePluginColor(const nlohmann::json& rgba);

// The member `key` of `object`; null when `object` is no object or the member is absent or
// JSON null (which counts as absent).
const nlohmann::json* member(const nlohmann::json& object, const char* key);

// `text` with every `what` (left to right, not overlapping) replaced by `with`; unchanged when
// `what` is empty.
std::string replaceAll(std::string text, std::string_view what, std::string_view with);

// Options of regReplace, as the platform's regular expressions number them.
enum RegularExpressionOptions : unsigned {
  RegularExpressionCaseInsensitive = 1,
  RegularExpressionAllowCommentsAndWhitespace = 2,
  RegularExpressionIgnoreMetacharacters = 4,
  RegularExpressionDotMatchesLineSeparators = 8,
  RegularExpressionAnchorsMatchLines = 16,
};
// Every match of `pattern` in `text` replaced by `replaceTxt`, where "$n" is capture group n
// and "\" takes the next character as it is. Nothing when the pattern does not compile (or a
// match runs past its limits).
std::optional<std::string> regReplace(const std::string& text, const std::string& pattern,
                                      const std::string& replaceTxt, unsigned options);

// A new image of the same size at the screen's scale with its alpha multiplied by `alpha`.
std::shared_ptr<platform::Image> imageByApplyingAlpha(const std::shared_ptr<platform::Image>& image,
                                                      double alpha);
// A new image of width x height points at the screen's scale, or `image` itself when a side
// is 0 or less.
std::shared_ptr<platform::Image> resize(const std::shared_ptr<platform::Image>& image, double width,
                                        double height);
// Runs `block` when the animation runs to its end; never when it is removed or replaced.
void setCompletionBlock(platform::MarkerAnimation& animation, std::function<void()> block);
// The great-circle midpoint of the bounds' north-east and south-west corners.
platform::Coordinate center(const platform::CoordinateBounds& bounds);
