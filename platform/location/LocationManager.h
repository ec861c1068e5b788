#pragma once

// The location service as the system sees it: a manager per owner, with class-level state
// (services switch, authorisation) kept by the LocationWorld driver.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/location/Location.h"

namespace platform {

enum class AuthorizationStatus : int {
  NotDetermined = 0,
  Restricted = 1,
  Denied = 2,
  AuthorizedAlways = 3,
  AuthorizedWhenInUse = 4,
};

// Desired accuracies in metres; the two best ones are negative markers.
inline constexpr double kLocationAccuracyBestForNavigation = -2;
inline constexpr double kLocationAccuracyBest = -1;
inline constexpr double kLocationAccuracyNearestTenMeters = 10;
inline constexpr double kLocationAccuracyHundredMeters = 100;
inline constexpr double kLocationAccuracyKilometer = 1000;
inline constexpr double kLocationAccuracyThreeKilometers = 3000;
// No distance filter: every fix is delivered.
inline constexpr double kDistanceFilterNone = -1;

enum class ActivityType : int {
  Other = 1,
  AutomotiveNavigation = 2,
  Fitness = 3,
  OtherNavigation = 4,
};

// Error codes of the location service.
enum LocationErrorCode : int {
  kLocationErrorLocationUnknown = 0,
  kLocationErrorDenied = 1,
  kLocationErrorNetwork = 2,
  kLocationErrorHeadingFailure = 3,
  kLocationErrorRegionMonitoringDenied = 4,
  kLocationErrorRegionMonitoringFailure = 5,
  kLocationErrorRegionMonitoringSetupDelayed = 6,
  kLocationErrorRegionMonitoringResponseDelayed = 7,
  kLocationErrorGeocodeFoundNoResult = 8,
  kLocationErrorGeocodeFoundPartialResult = 9,
  kLocationErrorGeocodeCanceled = 10,
};

struct LocationError {
  int code = kLocationErrorLocationUnknown;
  std::string localizedDescription;
  std::string localizedFailureReason;
  // An error with our own texts for the code (or the given description).
  static LocationError make(int code, std::optional<std::string> description = std::nullopt);
};

// A circle on the earth watched for the device leaving (or entering) it.
struct CircularRegion {
  Coordinate center;
  double radius = 0;
  std::string identifier;
  bool notifyOnEntry = true;
  bool notifyOnExit = true;
  bool containsCoordinate(Coordinate c) const { return geometryDistance(center, c) <= radius; }
};

class LocationManager;

// What a manager reports; every hook is optional. Reports come on a later turn of the main
// run loop.
class LocationManagerDelegate {
 public:
  virtual ~LocationManagerDelegate() = default;
  // A batch of fixes, oldest first. By default hands the newest one to didUpdateToLocation
  // with the fix delivered before it (nothing for the first).
  virtual void didUpdateLocations(LocationManager& manager, const std::vector<Location>& locations);
  virtual void didUpdateToLocation(LocationManager& /*manager*/, const Location& /*newLocation*/,
                                   const std::optional<Location>& /*oldLocation*/) {}
  virtual void didFailWithError(LocationManager& /*manager*/, const LocationError& /*error*/) {}
  virtual void didChangeAuthorizationStatus(LocationManager& /*manager*/,
                                            AuthorizationStatus /*status*/) {}
  virtual void didExitRegion(LocationManager& /*manager*/, const CircularRegion& /*region*/) {}
  virtual void didPauseLocationUpdates(LocationManager& /*manager*/) {}
  virtual void didResumeLocationUpdates(LocationManager& /*manager*/) {}
};

// One owner's view of the location service. Main thread only.
class LocationManager : public std::enable_shared_from_this<LocationManager> {
 public:
  static std::shared_ptr<LocationManager> create();
  ~LocationManager();
  LocationManager(const LocationManager&) = delete;
  LocationManager& operator=(const LocationManager&) = delete;

  // Class-level state.
  static bool locationServicesEnabled();
  static AuthorizationStatus authorizationStatus();

  std::shared_ptr<LocationManagerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<LocationManagerDelegate> delegate) {
    delegate_ = std::move(delegate);
  }

  // Ask the user, when the status is not determined and Info.plist carries the matching
  // usage text ("NSLocationWhenInUseUsageDescription", "NSLocationAlwaysUsageDescription");
  // without the text the request is ignored.
  void requestWhenInUseAuthorization();
  void requestAlwaysAuthorization();

  double desiredAccuracy() const { return desiredAccuracy_; }
  void setDesiredAccuracy(double accuracy) { desiredAccuracy_ = accuracy; }
  double distanceFilter() const { return distanceFilter_; }
  void setDistanceFilter(double metres) { distanceFilter_ = metres; }
  ActivityType activityType() const { return activityType_; }
  void setActivityType(ActivityType type) { activityType_ = type; }
  bool pausesLocationUpdatesAutomatically() const { return pausesAutomatically_; }
  void setPausesLocationUpdatesAutomatically(bool on) { pausesAutomatically_ = on; }

  // The latest fix the device has, whether or not this manager was told of it.
  std::optional<Location> location() const;

  void startUpdatingLocation();
  void stopUpdatingLocation();
  bool isUpdatingLocation() const { return updating_; }
  bool isPaused() const { return paused_; }
  void startMonitoringSignificantLocationChanges();
  void stopMonitoringSignificantLocationChanges();
  bool isMonitoringSignificantLocationChanges() const { return significant_; }
  // Monitoring a region with the identifier of a watched one replaces it.
  void startMonitoringForRegion(const CircularRegion& region);
  void stopMonitoringForRegion(const CircularRegion& region);
  const std::vector<CircularRegion>& monitoredRegions() const { return regions_; }
  void startUpdatingHeading() { heading_ = true; }
  void stopUpdatingHeading() { heading_ = false; }
  bool isUpdatingHeading() const { return heading_; }

 private:
  friend class LocationWorld;
  friend class LocationManagerDelegate;
  LocationManager() = default;

  std::weak_ptr<LocationManagerDelegate> delegate_;
  double desiredAccuracy_ = kLocationAccuracyBest;
  double distanceFilter_ = kDistanceFilterNone;
  ActivityType activityType_ = ActivityType::Other;
  bool pausesAutomatically_ = true;
  bool updating_ = false;
  bool paused_ = false;
  bool significant_ = false;
  bool heading_ = false;
  bool waitingForServices_ = false;  // started with services off, offered to turn them on
  std::vector<CircularRegion> regions_;
  std::optional<Location> lastDelivered_;
  std::optional<Location> previousDelivered_;
};

}  // namespace platform
