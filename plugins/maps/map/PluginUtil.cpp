/*
 * Map helpers that need no object of their own: hit tests of lines, polygons and circles, a
 * circle's outline, ovnfile URL conversion through file-plugin classes looked up by name,
 * localised strings read from bundle JSON tables, and small JSON, string, regex, image and
 * animation helpers. The hit tests project coordinates through the caller's Projection and compare
 * screen points, except the geodesic test, which first picks a segment by ground distance and then
 * samples its great circle. The one piece of shared state is the lazily prepared file plugin
 * behind its mutex, which forgetFilePlugin drops. Regex replacement compiles the pattern anew on
 * each call, with every match bounded by the limits below.
 */
#include "plugins/maps/map/PluginUtil.h"

// pcre2.h needs the code unit width before it is included; 8 selects the UTF-8 API used by
// regReplace.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cairo.h>

#include <cmath>
#include <mutex>
#include <numbers>
#include <vector>

#include "host/OVNFilesystemPathProvider.h"
#include "host/OVNPlugin.h"
#include "host/OVNViewController.h"
#include "host/config/OrvanePreferences.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/FileUtil.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Values.h"
#include "platform/maps/Marker.h"
#include "platform/maps/Projection.h"
#include "platform/maps/Shapes.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Image.h"
#include "platform/ui/Locale.h"
#include "platform/ui/Screen.h"

using nlohmann::json;
using platform::Coordinate;
using platform::MutablePath;
using platform::Point;
using platform::Projection;

namespace {

// Multiply radians by kDegrees to get degrees, and degrees by kRadians to get radians.
constexpr double kDegrees = 180.0 / std::numbers::pi;
constexpr double kRadians = std::numbers::pi / 180.0;

// Bounds on one regular-expression match, so a hostile pattern or text cannot run away.
constexpr uint32_t kMatchLimit = 1000000;
constexpr uint32_t kDepthLimit = 10000;

}  // namespace

// ---------------------------------------------------------------------------------------
// Hit tests

Coordinate PluginUtil::isPointOnTheLine(const MutablePath& path, Coordinate coordinate,
                                        const Projection& projection) {
  // A path with fewer than two vertices has no segment, so the loop is skipped and the result is
  // invalid.
  std::vector<Coordinate> vertices = path.coordinates();
  Point p = projection.pointForCoordinate(coordinate);
  for (std::size_t i = 1; i < vertices.size(); i++) {
    Point a = projection.pointForCoordinate(vertices[i - 1]);
    Point b = projection.pointForCoordinate(vertices[i]);
    // One rule for every direction, so a slight tilt changes the answer only slightly: the
    // tap lies within the segment's span and less than 5% of its length away across it.
    double dx = b.x - a.x, dy = b.y - a.y;
    double lengthSquared = dx * dx + dy * dy;
    bool hit = false;
    // A zero-length segment (repeated vertex) or an overflowing one is never a hit, which also
    // keeps the divisions below from dividing by zero.
    if (lengthSquared > 0 && std::isfinite(lengthSquared)) {
      // along is the tap's position projected onto the segment: 0 at a and 1 at b.
      double along = ((p.x - a.x) * dx + (p.y - a.y) * dy) / lengthSquared;
      // The cross product divided by the squared length is the perpendicular distance over the
      // segment's length. For a=(0,0), b=(100,0) and a tap at (50,4): along is 0.5 and across is
      // 400/10000 = 0.04, a hit; at (50,6) across is 0.06, a miss.
      double across = std::fabs((p.x - a.x) * dy - (p.y - a.y) * dx) / lengthSquared;
      hit = along > 0 && along < 1 && across < 0.05;
    }
    // The segment's end vertex is returned, not the nearest point on it.
    if (hit) return vertices[i];
  }
  return platform::kCoordinateInvalid;
}

Coordinate PluginUtil::isPointOnTheGeodesicLine(const MutablePath& path, Coordinate coordinate,
                                                double threshold, const Projection& projection) {
  std::vector<Coordinate> vertices = path.coordinates();
  Point tap = projection.pointForCoordinate(coordinate);
  // A box 80 screen points square, centred on the tap, converted back to coordinates; only
  // great-circle samples inside it are kept.
  platform::CoordinateBounds touchBox =
      platform::CoordinateBounds()
          .including(projection.coordinateForPoint({tap.x - 40, tap.y - 40}))
          .including(projection.coordinateForPoint({tap.x + 40, tap.y + 40}));

  std::optional<std::size_t> segment;
  for (std::size_t i = 0; i + 1 < vertices.size(); i++) {
    Coordinate a = vertices[i], b = vertices[i + 1];
    // When a->tap->b is barely longer than a->b, the tap lies on that segment. For example, a->b =
    // 1000 m and a->tap + tap->b = 1000.5 m differ by 0.5, which passes a threshold of 1.
    double detour =
        platform::geometryDistance(a, coordinate) + platform::geometryDistance(coordinate, b);
    if (std::fabs(platform::geometryDistance(a, b) - detour) < threshold) {
      segment = i;
      break;
    }
  }
  if (!segment) return platform::kCoordinateInvalid;

  // Samples of the great circle from A to B that fall inside the touch box.
  Coordinate from = vertices[*segment], to = vertices[*segment + 1];
  double phiA = from.latitude * kRadians, lambdaA = from.longitude * kRadians;
  double phiB = to.latitude * kRadians, lambdaB = to.longitude * kRadians;
  double sinDPhi = std::sin((phiA - phiB) / 2), sinDLambda = std::sin((lambdaA - lambdaB) / 2);
  // The central angle between A and B, from the haversine formula.
  double delta = 2 * std::asin(std::sqrt(sinDPhi * sinDPhi + std::cos(phiA) * std::cos(phiB) *
                                                                 sinDLambda * sinDLambda));
  std::vector<Coordinate> samples;
  // The step is the single-precision 0.01 widened to double: 101 samples, the last just
  // below 1.
  const double step = static_cast<double>(0.01f);
  for (double f = 0; f <= 1; f += step) {
    // a and b are the spherical-interpolation weights, so f = 0 gives A and f = 1 gives B.
    double a = std::sin((1 - f) * delta) / std::sin(delta);
    double b = std::sin(f * delta) / std::sin(delta);
    double x = a * std::cos(phiA) * std::cos(lambdaA) + b * std::cos(phiB) * std::cos(lambdaB);
    double y = a * std::cos(phiA) * std::sin(lambdaA) + b * std::cos(phiB) * std::sin(lambdaB);
    double z = a * std::sin(phiA) + b * std::sin(phiB);
    // The interpolated unit vector is turned back into latitude and longitude in degrees.
    Coordinate sample{std::atan2(z, std::sqrt(x * x + y * y)) * kDegrees,
                      std::atan2(y, x) * kDegrees};
    if (touchBox.contains(sample)) samples.push_back(sample);
  }

  std::vector<Coordinate> west, east, crossing;
  for (std::size_t k = 0; k < samples.size(); k++) {
    double lng = samples[k].longitude;
    (lng <= 0 ? west : east).push_back(samples[k]);
    if (k + 1 < samples.size()) {
      double next = samples[k + 1].longitude;
      bool straddles = (lng <= 0 && next >= 0) || (lng >= 0 && next <= 0);
      // The two signs differ, and the absolute longitudes add to under 100, so the step crosses
      // near longitude 0 rather than near ±180. Only such pairs are collected as crossings.
      if (straddles && std::fabs(lng) + std::fabs(next) < 100) {
        crossing.push_back(samples[k]);
        crossing.push_back(samples[k + 1]);
      }
    }
  }
  std::vector<Coordinate> candidates;
  for (const auto* group : {&west, &east, &crossing}) {
    // A group of two samples or fewer adds nothing to the candidates.
    if (group->size() > 2) candidates.insert(candidates.end(), group->begin(), group->end());
  }

  Coordinate best = platform::kCoordinateInvalid;
  double bestDistance = 999999999;
  for (const auto& candidate : candidates) {
    double d = platform::geometryDistance(candidate, coordinate);
    if (d < bestDistance) {
      bestDistance = d;
      best = candidate;
    }
  }
  return best;
}

bool PluginUtil::isPolygonContains(const MutablePath& path, Coordinate coordinate,
                                   const Projection& projection) {
  std::vector<Coordinate> vertices = path.coordinates();
  if (vertices.empty()) return false;
  // The visible region's south-west corner gives the screen y that heights are measured up from,
  // so y grows upward in the test below.
  auto region = platform::CoordinateBounds::fromRegion(projection.visibleRegion());
  double reference = projection.pointForCoordinate(region.southWest()).y;
  // Heights above the visible region's lower edge.
  auto lifted = [&](Coordinate c) {
    Point p = projection.pointForCoordinate(c);
    return Point{p.x, reference - p.y};
  };
  Point p = lifted(coordinate);
  int winding = 0;
  for (std::size_t i = 0; i < vertices.size(); i++) {
    Point a = lifted(vertices[i]);
    // The modulo closes the outline from the last vertex back to the first, so the path need not
    // repeat its first vertex.
    Point b = lifted(vertices[(i + 1) % vertices.size()]);
    // Horizontal edges are neither upward nor downward, so they are skipped, and b.y - a.y below
    // is never zero.
    bool upward = a.y <= p.y && b.y > p.y;
    bool downward = a.y > p.y && b.y <= p.y;
    if (!upward && !downward) continue;
    // x is where the edge meets the tap's horizontal line. Each crossing to the tap's right adds
    // +1 going up and -1 going down.
    double x = a.x + ((p.y - a.y) / (b.y - a.y)) * (b.x - a.x);
    if (p.x < x) winding += upward ? 1 : -1;
  }
  return winding != 0;
}

bool PluginUtil::isCircleContains(const platform::Circle& circle, Coordinate coordinate) {
  return platform::geometryDistance(circle.position(), coordinate) < circle.radius();
}

MutablePath PluginUtil::getMutablePathFromCircle(Coordinate center, double radius) {
  // Metres to miles, divided by an earth radius in miles, give radians, then degrees. A radius of
  // 1000 m gives about 0.00898 degrees of latitude.
  double dLat = radius * 0.000621371192 / 3963.189 * 57.29577951308232;
  // Longitude degrees shrink with cos(latitude): at 60 degrees the same 1000 m spans about 0.01797
  // degrees.
  double dLng = dLat / std::cos(center.latitude * kRadians);
  // Near a pole the flat approximation's longitude span grows without bound; more than the
  // whole world says nothing more, so it stops there and stays finite.
  if (!std::isfinite(dLng) || std::fabs(dLng) > 180) dLng = std::copysign(180.0, dLng);
  std::vector<Coordinate> points;
  points.reserve(360);
  for (int i = 0; i < 360; i++) {
    // Angle 0 is due east (full dLng, no dLat) and angle 90 is due north, so the points run
    // counter-clockwise.
    double theta = i * kRadians;
    points.push_back(
        {center.latitude + dLat * std::sin(theta), center.longitude + dLng * std::cos(theta)});
  }
  return MutablePath(std::move(points));
}

// ---------------------------------------------------------------------------------------
// "ovnfile" URLs

namespace {

// The shared_ptr owns the plugin; provider points into that same object, so the two are set and
// cleared together under the mutex.
struct FilePlugin {
  std::mutex mutex;
  std::shared_ptr<OVNPlugin> plugin;  // keeps the provider's owner alive
  OVNFilesystemPathProvider* provider = nullptr;
};
FilePlugin& filePlugin() {
  // A function-local static is built once, thread-safely, on first use.
  static FilePlugin f;
  return f;
}

// Returns -1 for any character that is not a hexadecimal digit, which climbsOut treats as no
// escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether the URL's path, decoded once, has a ".." segment.
bool climbsOut(const std::string& url) {
  std::size_t start = url.find("ovnfile://");
  std::string rest = url.substr(start + 10);
  // The query and fragment are cut off, so ".." there does not count.
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string decoded;
  for (std::size_t i = 0; i < rest.size(); i++) {
    if (rest[i] == '%' && i + 2 < rest.size() && hexValue(rest[i + 1]) >= 0 &&
        hexValue(rest[i + 2]) >= 0) {
      // Decoding is done once only: "%2e%2e" becomes "..", but "%252e" becomes "%2e" and is not a
      // segment.
      decoded += static_cast<char>(hexValue(rest[i + 1]) * 16 + hexValue(rest[i + 2]));
      i += 2;
    } else {
      decoded += rest[i];
    }
  }
  std::size_t pos = 0;
  while (pos <= decoded.size()) {
    std::size_t end = decoded.find_first_of("/\\", pos);
    if (end == std::string::npos) end = decoded.size();
    if (decoded.compare(pos, end - pos, "..") == 0 && end - pos == 2) return true;
    pos = end + 1;
  }
  return false;
}

}  // namespace

std::optional<std::string> PluginUtil::getAbsolutePathFromOVNFilePath(
    const std::shared_ptr<platform::View>& /*webView*/, const std::string& ovnFilePath) {
  if (ovnFilePath.find("ovnfile://") == std::string::npos) return std::nullopt;
  auto& registry = platform::ClassRegistry::shared();
  // Both classes must be registered before anything is called on them.
  if (!registry.hasClass("OVNFilesystemURL") || !registry.hasClass("OVNFile")) {
    platform::log(
        "(debug)File and FileTransfer plugins are required to convert ovnfile:// to "
        "localpath.");
    return std::nullopt;
  }
  // Climbing paths are refused before the URL reaches either class.
  if (climbsOut(ovnFilePath)) return std::nullopt;
  auto url = registry.callOperation("OVNFilesystemURL", "fileSystemURLWithString:", ovnFilePath);
  if (!url || url->is_null()) return std::nullopt;

  // The host's own file plugin answers under the app's preferences (the persistent file
  // system may be Library); a plugin prepared here would know only the defaults.
  if (registry.hasOperation("OVNFile", "filesystemPathForURL:")) {
    auto path = registry.callOperation("OVNFile", "filesystemPathForURL:", *url);
    if (!path || !path->is_string()) return std::nullopt;
    return path->get<std::string>();
  }
  // Without that, one prepared file plugin serves every conversion: preparing one makes it the
  // process-wide instance that URL loads on other threads read, so it happens once.
  auto& file = filePlugin();
  // The lock is held through creation, initialisation and the lookup itself, so concurrent
  // conversions run one at a time and forgetFilePlugin cannot drop the plugin mid-call.
  std::lock_guard lock(file.mutex);
  if (!file.plugin) {
    auto plugin = registry.create<OVNPlugin>("OVNFile");
    auto* provider = dynamic_cast<OVNFilesystemPathProvider*>(plugin.get());
    // A created object that is not a path provider is not cached, so each later call tries
    // creating one again.
    if (!provider) return std::nullopt;
    plugin->pluginInitialize();
    file.plugin = std::move(plugin);
    file.provider = provider;
  }
  return file.provider->filesystemPathForURL(*url);
}

void PluginUtil::forgetFilePlugin() {
  auto& file = filePlugin();
  std::lock_guard lock(file.mutex);
  // The provider pointer is cleared with the plugin, because it points into the object just
  // released.
  file.plugin.reset();
  file.provider = nullptr;
}

// ---------------------------------------------------------------------------------------
// Localised texts

std::string PluginUtil::PGM_LOCALIZATION(const std::string& key) {
  auto bundle = platform::Bundle::mainBundle();
  if (!bundle) return key;
  auto table = [&bundle](const std::string& language) {
    return bundle->pathForResource("pgm_Localizable_" + language, "json");
  };
  std::optional<std::string> path;
  // For each preferred language, the full tag is tried first, then the part before its first dash:
  // "pt-BR" tries pgm_Localizable_pt-BR.json, then pgm_Localizable_pt.json. The first language
  // that finds either wins.
  for (const auto& language : platform::Locale::preferredLanguages()) {
    path = table(language);
    if (!path) {
      std::size_t dash = language.find('-');
      if (dash != std::string::npos) path = table(language.substr(0, dash));
    }
    if (path) break;
  }
  if (!path) path = table("en");
  if (!path) return key;
  // The table is read and parsed on every call; nothing is cached.
  auto text = platform::FileUtil::readFile(*path);
  if (!text) return key;
  // With exceptions off, malformed JSON yields a non-object, so the key is returned instead of
  // throwing.
  json strings = json::parse(*text, nullptr, false);
  if (!strings.is_object()) return key;
  auto it = strings.find(key);
  if (it == strings.end() || !it->is_string()) return key;
  return it->get<std::string>();
}

// ---------------------------------------------------------------------------------------
// Extensions

const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  // A member holding JSON null is reported as absent, the same as a missing one.
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::string replaceAll(std::string text, std::string_view what, std::string_view with) {
  if (what.empty()) return text;
  std::string out;
  std::size_t from = 0;
  // Searching resumes after each replacement, so matches do not overlap: replaceAll("aaa", "aa",
  // "b") gives "ba".
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, from)) {
    out.append(text, from, at - from).append(with);
    from = at + what.size();
  }
  return out.append(text, from);
}

platform::Color parsePluginColor(const json& rgba) {
  auto component = [&rgba](std::size_t i) {
    if (!rgba.is_array() || i >= rgba.size()) return 0.0;
    // Each component passes through float before the division. Missing elements are 0, so [255, 0,
    // 0] is red with alpha 0, fully transparent.
    return static_cast<float>(platform::doubleValue(rgba[i])) / 255.0;
  };
  return platform::Color::rgba(component(0), component(1), component(2), component(3));
}

std::optional<std::string> PluginUtil::mapsAPIKey(const nlohmann::json& settings) {
  auto key = orvaneSettingForKey(settings, "google_maps_ios_api_key");
  // An empty string counts as no key.
  if (!key || !key->is_string() || key->get_ref<const std::string&>().empty()) return std::nullopt;
  return key->get<std::string>();
}

void PluginUtil::showMissingKeyAlert(OVNViewController& host) {
  auto alert =
      platform::AlertController::create(PluginUtil::PGM_LOCALIZATION("APIKEY_IS_UNDEFINED_TITLE"),
                                        PluginUtil::PGM_LOCALIZATION("APIKEY_IS_UNDEFINED_MESSAGE"),
                                        platform::AlertControllerStyle::Alert);
  // The close action holds only a weak reference; a strong one would let the alert own itself
  // through its action.
  std::weak_ptr<platform::AlertController> weakAlert = alert;
  alert->addAction(platform::AlertAction::create(PluginUtil::PGM_LOCALIZATION("CLOSE_BUTTON"),
                                                 platform::AlertActionStyle::Default,
                                                 [weakAlert](platform::AlertAction&) {
                                                   if (auto shown = weakAlert.lock())
                                                     shown->dismissViewController(true);
                                                 }));
  host.presentViewController(alert, true);
}

std::optional<std::string> regReplace(const std::string& text, const std::string& pattern,
                                      const std::string& replaceTxt, unsigned options) {
  // PCRE2_MATCH_INVALID_UTF lets a subject with invalid UTF-8 be searched rather than rejected
  // with an error.
  uint32_t flags = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
  if (options & RegularExpressionCaseInsensitive) flags |= PCRE2_CASELESS;
  if (options & RegularExpressionAllowCommentsAndWhitespace) flags |= PCRE2_EXTENDED;
  if (options & RegularExpressionIgnoreMetacharacters) flags |= PCRE2_LITERAL;
  if (options & RegularExpressionDotMatchesLineSeparators) flags |= PCRE2_DOTALL;
  if (options & RegularExpressionAnchorsMatchLines) flags |= PCRE2_MULTILINE;
  // Extended and literal do not go together in PCRE2; literal wins, as it does on the
  // platform (there is nothing left to space out).
  if (flags & PCRE2_LITERAL) flags &= ~PCRE2_EXTENDED;
  int error = 0;
  PCRE2_SIZE offset = 0;
  std::unique_ptr<pcre2_code, decltype(&pcre2_code_free)> code(
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &error,
                    &offset, nullptr),
      pcre2_code_free);
  // A pattern that does not compile yields nothing; the error code and offset are not reported.
  if (!code) return std::nullopt;
  std::unique_ptr<pcre2_match_context, decltype(&pcre2_match_context_free)> context(
      pcre2_match_context_create(nullptr), pcre2_match_context_free);
  pcre2_set_match_limit(context.get(), kMatchLimit);
  pcre2_set_depth_limit(context.get(), kDepthLimit);
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
      pcre2_match_data_create_from_pattern(code.get(), nullptr), pcre2_match_data_free);
  uint32_t groups = 0;
  // groups is the pattern's number of capture groups, which bounds how many digits a "$" reference
  // may take.
  pcre2_pattern_info(code.get(), PCRE2_INFO_CAPTURECOUNT, &groups);

  auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  std::string out;
  std::size_t position = 0, copied = 0;
  while (position <= text.size()) {
    int rc = pcre2_match(code.get(), subject, text.size(), position, 0, data.get(), context.get());
    if (rc == PCRE2_ERROR_NOMATCH) break;
    // Any other negative result, including hitting the match or depth limit, abandons the whole
    // replacement.
    if (rc < 0) return std::nullopt;
    PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    std::size_t start = ovector[0], end = ovector[1];
    // copied marks the end of the last match; the text between it and this match is kept
    // unchanged.
    out.append(text, copied, start - copied);
    auto group = [&](uint32_t n) {
      // rc is one more than the highest group that matched, so groups beyond it, and unset groups
      // inside it, add nothing.
      if (n >= static_cast<uint32_t>(rc) || ovector[2 * n] == PCRE2_UNSET) return;
      out.append(text, ovector[2 * n], ovector[2 * n + 1] - ovector[2 * n]);
    };
    for (std::size_t i = 0; i < replaceTxt.size(); i++) {
      char c = replaceTxt[i];
      // A lone backslash at the very end is kept as a literal character.
      if (c == '\\' && i + 1 < replaceTxt.size()) {
        out += replaceTxt[++i];
      } else if (c == '$' && i + 1 < replaceTxt.size() &&
                 std::isdigit(static_cast<unsigned char>(replaceTxt[i + 1]))) {
        // As many digits as still name a group of the pattern.
        uint32_t n = replaceTxt[++i] - '0';
        // With 12 groups, "$123" takes 12 and leaves "3" as text. "$0" is the whole match. With 3
        // groups, "$5" consumes the digit but adds nothing.
        while (i + 1 < replaceTxt.size() &&
               std::isdigit(static_cast<unsigned char>(replaceTxt[i + 1])) &&
               n * 10 + (replaceTxt[i + 1] - '0') <= groups) {
          n = n * 10 + (replaceTxt[++i] - '0');
        }
        if (n <= groups) group(n);
      } else {
        out += c;
      }
    }
    copied = end;
    // A non-empty match lets the next search start right at its end.
    if (end > start) {
      position = end;
    } else {
      // An empty match: step over one character (all its UTF-8 bytes) before trying again.
      if (end >= text.size()) break;
      // Continuation bytes have the form 10xxxxxx. Example: pattern "x*", replacement "-" and text
      // "ab" give "-a-b-", since empty matches occur at 0, 1 and 2.
      position = end + 1;
      while (position < text.size() &&
             (static_cast<unsigned char>(text[position]) & 0xC0) == 0x80) {
        position++;
      }
    }
  }
  // The text after the last match, or all of it when nothing matched, is appended.
  out.append(text, copied, std::string::npos);
  return out;
}

namespace {
// A new image of `size` points at the screen's scale with `image` drawn over it.
std::shared_ptr<platform::Image> redraw(const platform::Image& image, platform::Size size,
                                        double alpha) {
  auto out = platform::Image::create(size, platform::Screen::main().scale());
  if (!out) return nullptr;
  cairo_t* cr = cairo_create(out->surface());
  // Scaling the context lets drawing use points while the surface holds pixels at the screen's
  // scale.
  cairo_scale(cr, out->scale(), out->scale());
  image.draw(cr, platform::Rect({}, size), alpha);
  cairo_destroy(cr);
  // The flush completes pending drawing on the surface before the image is handed out.
  cairo_surface_flush(out->surface());
  return out;
}
}  // namespace

std::shared_ptr<platform::Image> imageByApplyingAlpha(const std::shared_ptr<platform::Image>& image,
                                                      double alpha) {
  if (!image) return nullptr;
  // Multiplying onto a transparent context leaves the image with its alpha scaled.
  return redraw(*image, image->size(), alpha);
}

std::shared_ptr<platform::Image> resize(const std::shared_ptr<platform::Image>& image, double width,
                                        double height) {
  // The negated test also returns the image unchanged when a side is NaN; it is the same shared
  // object, not a copy.
  if (!image || !(width > 0 && height > 0)) return image;
  return redraw(*image, {width, height}, 1);
}

void setCompletionBlock(platform::MarkerAnimation& animation, std::function<void()> block) {
  // Any completion already set on the animation is replaced. finished false, as when the animation
  // is removed or replaced, skips the block.
  animation.completion = [block = std::move(block)](bool finished) {
    if (finished && block) block();
  };
}

Coordinate center(const platform::CoordinateBounds& bounds) {
  // The midpoint is interpolation halfway between the two corners.
  return platform::geometryInterpolate(bounds.northEast(), bounds.southWest(), 0.5);
}
