/*
 * Drives every LocationManager from one shared world that holds the services switch, the
 * authorisation status, the current fix, the pending prompt and the route queue. Managers are held
 * weakly and pruned whenever attach or liveManagers runs. State changes take effect at once, but
 * every delegate callback is posted to MainQueue and first re-locks a weak pointer, so a manager
 * freed in between is skipped. playFix filters each fix per manager. setStatus and
 * setServicesEnabled fail managers or send the fix again. playRoute turns a GPX file into fixes,
 * and playNextRoutePoint feeds them to playFix one timer step at a time.
 */
#include "platform/location/LocationWorld.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include <pugixml.hpp>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/FileUtil.h"
#include "platform/foundation/Format.h"

namespace platform {

namespace {

// Significant-change monitoring wakes its owner only for moves of this size.
constexpr double kSignificantDistance = 500;
// Route files larger than this are refused rather than read into memory.
constexpr std::uintmax_t kMaxRouteFileSize = 8 * 1024 * 1024;

// Any kind other than Always, TurnOnServices included, maps to the when-in-use key.
const char* usageKey(LocationPrompt::Kind kind) {
  return kind == LocationPrompt::Kind::Always ? "NSLocationAlwaysUsageDescription"
                                              : "NSLocationWhenInUseUsageDescription";
}

// Names for the prompt kind in state(); the empty string covers values outside the enum.
const char* kindName(LocationPrompt::Kind kind) {
  switch (kind) {
    case LocationPrompt::Kind::WhenInUse:
      return "whenInUse";
    case LocationPrompt::Kind::Always:
      return "always";
    case LocationPrompt::Kind::TurnOnServices:
      return "services";
  }
  return "";
}

// The keys of the position object in state().
nlohmann::json fixJson(const Location& fix) {
  return {{"latitude", fix.coordinate.latitude},
          {"longitude", fix.coordinate.longitude},
          {"altitude", fix.altitude},
          {"accuracy", fix.horizontalAccuracy},
          {"altitudeAccuracy", fix.verticalAccuracy},
          {"speed", fix.speed},
          {"course", fix.course},
          {"timestamp", fix.timestamp}};
}

// An ISO 8601 time as GPX writes it ("2024-05-01T10:00:00Z", fractions and offsets
// allowed), in seconds since 1970.
std::optional<double> parseIsoTime(const char* text) {
  // All six fields must match. %n stores how many characters were read, including any fraction
  // taken by %lf, so the zone is parsed from just past the seconds.
  int year, month, day, hour, minute, consumed = 0;
  double second;
  if (std::sscanf(text, "%4d-%2d-%2dT%2d:%2d:%lf%n", &year, &month, &day, &hour, &minute, &second,
                  &consumed) != 6) {
    return std::nullopt;
  }
  // timegm reads tm as UTC. tm_sec stays 0 and the seconds are added afterwards as a double, so
  // fractions such as 05.25 survive.
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  double seconds = static_cast<double>(timegm(&tm)) + second;
  const char* zone = text + consumed;
  int zoneHours = 0, zoneMinutes = 0;
  char sign = 0;
  // "+02:00" means local time is ahead of UTC, so 10:00+02:00 becomes 08:00 UTC. "Z" or no suffix
  // fails this match and leaves the time as UTC.
  if (std::sscanf(zone, "%c%2d:%2d", &sign, &zoneHours, &zoneMinutes) == 3 &&
      (sign == '+' || sign == '-')) {
    double offset = zoneHours * 3600.0 + zoneMinutes * 60.0;
    seconds += sign == '+' ? -offset : offset;
  }
  return seconds;
}

}  // namespace

// A function-local static: built on first use, one per process.
LocationWorld& LocationWorld::shared() {
  static LocationWorld world;
  return world;
}

// Pruning first keeps managers_ from growing with dead entries. The returned strong pointers keep
// each manager alive for the caller's walk.
std::vector<std::shared_ptr<LocationManager>> LocationWorld::liveManagers() {
  std::vector<std::shared_ptr<LocationManager>> live;
  std::erase_if(managers_, [](const auto& weak) { return weak.expired(); });
  for (const auto& weak : managers_) {
    if (auto manager = weak.lock()) live.push_back(manager);
  }
  return live;
}

// Pruned here too, so creating many short-lived managers does not grow the list.
void LocationWorld::attach(const std::shared_ptr<LocationManager>& manager) {
  std::erase_if(managers_, [](const auto& weak) { return weak.expired(); });
  managers_.push_back(manager);
}

// NotDetermined blocks fixes just as Denied and Restricted do.
bool LocationWorld::fixesFlow() const {
  return servicesEnabled_ && (status_ == AuthorizationStatus::AuthorizedAlways ||
                              status_ == AuthorizationStatus::AuthorizedWhenInUse);
}

// lastDelivered_ changes at once so that later distance checks in the same turn use it.
// previousDelivered_ is set only inside the task. Example: delivering A then B in one turn gives A
// with no previous fix, then B with A.
void LocationWorld::deliver(LocationManager& manager, const Location& fix) {
  std::optional<Location> previous = manager.lastDelivered_;
  manager.lastDelivered_ = fix;
  MainQueue::post([weak = manager.weak_from_this(), fix, previous] {
    auto manager = weak.lock();
    if (!manager) return;
    manager->previousDelivered_ = previous;
    if (auto delegate = manager->delegate()) delegate->didUpdateLocations(*manager, {fix});
  });
}

// Posted, so the delegate hears of the error on a later turn, after the caller's state changes are
// done.
void LocationWorld::failManager(LocationManager& manager, const LocationError& error) {
  MainQueue::post([weak = manager.weak_from_this(), error] {
    auto manager = weak.lock();
    if (!manager) return;
    if (auto delegate = manager->delegate()) delegate->didFailWithError(*manager, error);
  });
}

// Services are checked before status, so with services off a manager waits rather than failing for
// denial. With services on and the status NotDetermined, nothing is sent until setStatus grants
// access.
void LocationWorld::startUpdating(LocationManager& manager) {
  if (!servicesEnabled_) {
    manager.waitingForServices_ = true;
    promptForServices();
    return;
  }
  if (status_ == AuthorizationStatus::Denied || status_ == AuthorizationStatus::Restricted) {
    failManager(manager, LocationError::make(kLocationErrorDenied));
    return;
  }
  // A start always brings the current position anew, even when the device did not move.
  if (fixesFlow() && current_) deliver(manager, *current_);
}

// The manager argument is unused. Only one prompt can be pending, and once the status is decided
// requests are ignored.
void LocationWorld::requestAuthorization(LocationManager& /*manager*/, LocationPrompt::Kind kind) {
  if (status_ != AuthorizationStatus::NotDetermined || prompt_) return;
  auto bundle = Bundle::mainBundle();
  std::optional<nlohmann::json> text =
      bundle ? bundle->objectForInfoDictionaryKey(usageKey(kind)) : std::nullopt;
  // Without its usage text the platform ignores the request.
  if (!text || !text->is_string()) return;
  showPrompt({kind, text->get<std::string>()});
}

void LocationWorld::promptForServices() {
  // A pending authorisation question also blocks this one, but the manager's waitingForServices_
  // flag stays set.
  if (prompt_) return;
  showPrompt({LocationPrompt::Kind::TurnOnServices, ""});
}

// The prompt stays pending until it is answered. The observer runs on a later turn and only if a
// prompt is still pending then, so one cleared before that turn is never shown.
void LocationWorld::showPrompt(LocationPrompt prompt) {
  prompt_ = std::move(prompt);
  if (promptObserver_) {
    MainQueue::post([this] {
      if (prompt_ && promptObserver_) promptObserver_(*prompt_);
    });
  }
}

bool LocationWorld::answerPrompt(bool allow) {
  if (!prompt_) return false;
  // Copying and clearing the prompt first means setServicesEnabled and setStatus see no pending
  // prompt. Example: allowing an Always request sets AuthorizedAlways (3).
  LocationPrompt prompt = *prompt_;
  prompt_.reset();
  if (prompt.kind == LocationPrompt::Kind::TurnOnServices) {
    if (allow) {
      setServicesEnabled(true);
    } else {
      // Declining fails only the managers that started while services were off.
      for (const auto& manager : liveManagers()) {
        if (!manager->waitingForServices_) continue;
        manager->waitingForServices_ = false;
        failManager(*manager, LocationError::make(kLocationErrorDenied));
      }
    }
    return true;
  }
  if (!allow) {
    setStatus(AuthorizationStatus::Denied);
  } else {
    setStatus(prompt.kind == LocationPrompt::Kind::Always
                  ? AuthorizationStatus::AuthorizedAlways
                  : AuthorizationStatus::AuthorizedWhenInUse);
  }
  return true;
}

void LocationWorld::setServicesEnabled(bool on) {
  // A repeat of the current value does nothing, so nothing is failed or sent again.
  if (servicesEnabled_ == on) return;
  servicesEnabled_ = on;
  auto managers = liveManagers();
  if (!on) {
    // Running managers fail, but their updating_ and significant_ flags stay set.
    for (const auto& manager : managers) {
      if (manager->updating_ || manager->significant_) {
        failManager(*manager, LocationError::make(kLocationErrorDenied));
      }
    }
    return;
  }
  // Turning services on settles any pending services question.
  if (prompt_ && prompt_->kind == LocationPrompt::Kind::TurnOnServices) prompt_.reset();
  for (const auto& manager : managers) {
    // waitingForServices_ is cleared on every manager. Managers that waited go through
    // startUpdating again, so they may fail for denial or receive the fix; running managers that
    // did not wait get the current fix again.
    bool waited = manager->waitingForServices_;
    manager->waitingForServices_ = false;
    if (!manager->updating_) continue;
    if (waited)
      startUpdating(*manager);
    else if (fixesFlow() && current_)
      deliver(*manager, *current_);
  }
}

void LocationWorld::setAuthorizationStatus(AuthorizationStatus status) {
  // An outside status change drops a pending authorisation question but keeps a services question.
  if (prompt_ && prompt_->kind != LocationPrompt::Kind::TurnOnServices) prompt_.reset();
  setStatus(status);
}

void LocationWorld::setStatus(AuthorizationStatus status) {
  // Repeating the same status sends no callbacks.
  if (status_ == status) return;
  status_ = status;
  auto managers = liveManagers();
  // Status notices are posted in a first loop, before the second loop posts failures or
  // deliveries.
  for (const auto& manager : managers) {
    MainQueue::post([weak = manager->weak_from_this(), status] {
      auto manager = weak.lock();
      if (!manager) return;
      if (auto delegate = manager->delegate())
        delegate->didChangeAuthorizationStatus(*manager, status);
    });
  }
  for (const auto& manager : managers) {
    // Managers waiting for services are left to setServicesEnabled.
    if (!manager->updating_ || manager->waitingForServices_) continue;
    if (status == AuthorizationStatus::Denied || status == AuthorizationStatus::Restricted) {
      failManager(*manager, LocationError::make(kLocationErrorDenied));
    } else if (fixesFlow() && current_) {
      deliver(*manager, *current_);
    }
  }
}

void LocationWorld::playFix(const Location& fix, bool significant) {
  std::optional<Location> before = current_;
  // current_ is updated even when fixes do not flow, so location() and later starts see it. Region
  // exits are skipped in that case too.
  current_ = fix;
  if (!fixesFlow()) return;
  for (const auto& manager : liveManagers()) {
    const auto& last = manager->lastDelivered_;
    // With nothing delivered yet, moved is infinite, so the first fix passes every filter and the
    // 500 m test. Example: with a filter of 50 and a last fix 30 m away, standard updates get
    // nothing.
    double moved = last ? fix.distanceFromLocation(*last) : INFINITY;
    // A filter of zero or below, kDistanceFilterNone (-1) included, lets every fix through.
    bool standard = manager->updating_ && !manager->paused_ && !manager->waitingForServices_ &&
                    (manager->distanceFilter_ <= 0 || moved >= manager->distanceFilter_);
    bool change = manager->significant_ && (significant || moved >= kSignificantDistance);
    // A manager gets one delivery even when both tests pass.
    if (standard || change) deliver(*manager, fix);
    // Exits need an earlier position, so the first fix ever sends none; entries are never
    // reported.
    if (!before) continue;
    for (const auto& region : manager->regions_) {
      // Example: with radius 100, a move from 80 m to 120 m from the centre posts an exit.
      if (region.notifyOnExit && region.containsCoordinate(before->coordinate) &&
          !region.containsCoordinate(fix.coordinate)) {
        MainQueue::post([weak = manager->weak_from_this(), region] {
          auto manager = weak.lock();
          if (!manager) return;
          if (auto delegate = manager->delegate()) delegate->didExitRegion(*manager, region);
        });
      }
    }
  }
}

void LocationWorld::fail(int code, std::optional<std::string> message) {
  // The error is built once and sent to all. Watched regions count as monitoring.
  LocationError error = LocationError::make(code, std::move(message));
  for (const auto& manager : liveManagers()) {
    if (manager->updating_ || manager->significant_ || !manager->regions_.empty()) {
      failManager(*manager, error);
    }
  }
}

// Exits are posted regardless of position; regions with notifyOnExit off are skipped.
void LocationWorld::exitRegions() {
  for (const auto& manager : liveManagers()) {
    for (const auto& region : manager->regions_) {
      if (!region.notifyOnExit) continue;
      MainQueue::post([weak = manager->weak_from_this(), region] {
        auto manager = weak.lock();
        if (!manager) return;
        if (auto delegate = manager->delegate()) delegate->didExitRegion(*manager, region);
      });
    }
  }
}

void LocationWorld::pauseUpdates() {
  for (const auto& manager : liveManagers()) {
    // Only managers that are running, not yet paused and allow pausing are paused.
    if (!manager->updating_ || manager->paused_ || !manager->pausesAutomatically_) continue;
    manager->paused_ = true;
    MainQueue::post([weak = manager->weak_from_this()] {
      auto manager = weak.lock();
      if (!manager) return;
      if (auto delegate = manager->delegate()) delegate->didPauseLocationUpdates(*manager);
    });
  }
}

void LocationWorld::resumeUpdates() {
  for (const auto& manager : liveManagers()) {
    // Resuming sends no fix; the next playFix does.
    if (!manager->paused_) continue;
    manager->paused_ = false;
    MainQueue::post([weak = manager->weak_from_this()] {
      auto manager = weak.lock();
      if (!manager) return;
      if (auto delegate = manager->delegate()) delegate->didResumeLocationUpdates(*manager);
    });
  }
}

bool LocationWorld::playRoute(const std::string& path, double interval, std::string* error) {
  auto failWith = [error](std::string text) {
    if (error) *error = std::move(text);
    return false;
  };
  // Written as !(interval > 0) so that NaN is refused too.
  if (!(interval > 0) || !std::isfinite(interval)) return failWith("interval must be above 0");
  std::error_code ec;
  // On a filesystem error is_regular_file returns false, so a path that cannot be read is reported
  // as not a regular file.
  if (!std::filesystem::is_regular_file(path, ec)) return failWith("not a regular file: " + path);
  auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxRouteFileSize) return failWith("route file too large or unreadable");
  auto bytes = FileUtil::readFile(path);
  if (!bytes) return failWith("cannot read " + path);
  pugi::xml_document doc;
  // The default parse reads no DTD and expands no entities beyond the predefined ones.
  pugi::xml_parse_result parsed = doc.load_buffer(bytes->data(), bytes->size());
  if (!parsed) {
    return failWith(format("route is not XML: %s at offset %ld", parsed.description(),
                           static_cast<long>(parsed.offset)));
  }
  // Queries run in order and the first with results wins, so a file with track points ignores its
  // route and way points. local-name() matches elements whatever their namespace prefix.
  pugi::xpath_node_set points;
  for (const char* query :
       {"//*[local-name()='trkpt']", "//*[local-name()='rtept']", "//*[local-name()='wpt']"}) {
    points = doc.select_nodes(query);
    if (!points.empty()) break;
  }
  if (points.empty()) return failWith("route has no points");

  struct Point {
    Location fix;
    std::optional<double> time;
  };
  std::vector<Point> read;
  for (const auto& node : points) {
    pugi::xml_node point = node.node();
    pugi::xml_attribute lat = point.attribute("lat"), lon = point.attribute("lon");
    // NAN defaults make a missing or unparsable attribute fail isValidCoordinate. One bad point
    // rejects the whole file.
    Coordinate c{lat.as_double(NAN), lon.as_double(NAN)};
    if (!lat || !lon || !isValidCoordinate(c))
      return failWith("route point without a valid lat/lon");
    Point p;
    p.fix.coordinate = c;
    // Horizontal accuracy is fixed at 5. Vertical accuracy stays -1 (invalid) unless an ele child
    // sets it to 10.
    p.fix.horizontalAccuracy = 5;
    p.fix.verticalAccuracy = -1;
    for (pugi::xml_node child : point.children()) {
      std::string name = child.name();
      // Drops a namespace prefix, so gpx:ele matches ele.
      if (auto colon = name.find(':'); colon != std::string::npos) name = name.substr(colon + 1);
      if (name == "ele") {
        p.fix.altitude = child.text().as_double();
        p.fix.verticalAccuracy = 10;
      } else if (name == "time") {
        // An unparsable time becomes nullopt, and its neighbouring delays fall back to interval.
        p.time = parseIsoTime(child.text().get());
      }
    }
    read.push_back(p);
  }

  // Seconds from each point to the next.
  std::vector<double> delays;
  for (std::size_t i = 1; i < read.size(); ++i) {
    const auto& a = read[i - 1].time;
    const auto& b = read[i].time;
    // Example: times 0 and 7 give 7. A missing time, or one earlier than the one before, gives
    // interval.
    delays.push_back(a && b && *b >= *a ? *b - *a : interval);
  }
  for (std::size_t i = 0; i < read.size(); ++i) {
    // Each point uses the leg that ends at it; the first point uses the leg to the second. Example
    // with three points: points 0 and 1 use leg 0 to 1, and point 2 uses leg 1 to 2.
    std::size_t from = i > 0 ? i - 1 : i, to = i > 0 ? i : i + 1;
    if (to >= read.size()) break;  // a single point has no neighbours
    double seconds = delays[from];
    Coordinate a = read[from].fix.coordinate, b = read[to].fix.coordinate;
    double distance = geometryDistance(a, b);
    // Equal timestamps give a zero delay and speed -1 (invalid). Zero distance gives course -1.
    read[i].fix.speed = seconds > 0 ? distance / seconds : -1;
    read[i].fix.course = distance > 0 ? geometryHeading(a, b) : -1;
  }

  // A new route replaces any playing one. The trailing 0 keeps routeDelays_ as long as route_, so
  // playNextRoutePoint removes both in step.
  stopRoute();
  for (auto& p : read) route_.push_back(p.fix);
  routeDelays_ = std::move(delays);
  routeDelays_.push_back(0);
  // The first point plays at once, before this returns.
  playNextRoutePoint();
  return true;
}

void LocationWorld::playNextRoutePoint() {
  if (route_.empty()) return;
  // The delay taken with a point is the gap to the next point. The timestamp is replaced with the
  // current time, so GPX times only shape the spacing.
  Location fix = route_.front();
  double delay = routeDelays_.front();
  route_.erase(route_.begin());
  routeDelays_.erase(routeDelays_.begin());
  fix.timestamp = Date::now();
  playFix(fix);
  if (route_.empty()) {
    routeTimer_.reset();
    return;
  }
  routeTimer_ = MainQueue::postAfter(delay, [this] { playNextRoutePoint(); });
}

void LocationWorld::stopRoute() {
  // Cancelling before clearing keeps a pending timer from playing a point of the old route.
  if (routeTimer_) routeTimer_->cancel();
  routeTimer_.reset();
  route_.clear();
  routeDelays_.clear();
}

nlohmann::json LocationWorld::state() const {
  nlohmann::json managers = nlohmann::json::array();
  // This is const and cannot prune, so expired entries are skipped here.
  for (const auto& weak : managers_) {
    auto manager = weak.lock();
    if (!manager) continue;
    managers.push_back({{"updating", manager->updating_},
                        {"paused", manager->paused_},
                        {"significantChanges", manager->significant_},
                        {"regions", manager->regions_.size()},
                        {"distanceFilter", manager->distanceFilter_},
                        {"desiredAccuracy", manager->desiredAccuracy_}});
  }
  nlohmann::json prompt = nullptr;
  if (prompt_) prompt = {{"kind", kindName(prompt_->kind)}, {"message", prompt_->message}};
  return {{"servicesEnabled", servicesEnabled_},
          {"authorizationStatus", static_cast<int>(status_)},
          {"position", current_ ? fixJson(*current_) : nlohmann::json(nullptr)},
          {"prompt", prompt},
          {"routePointsLeft", route_.size()},
          {"managers", managers}};
}

void LocationWorld::reset() {
  // Stopping the route first cancels its timer. Managers are only forgotten; their own flags and
  // regions stay as they were.
  stopRoute();
  servicesEnabled_ = true;
  status_ = AuthorizationStatus::NotDetermined;
  current_.reset();
  prompt_.reset();
  promptObserver_ = nullptr;
  managers_.clear();
}

}  // namespace platform
