#pragma once

// The outside world of the location service: the device's position, the services switch,
// the user's answers to prompts, failures, pauses and routes. Tests, the desktop shell and
// the control socket play it; nothing here invents a position.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/MainQueue.h"
#include "platform/location/LocationManager.h"

namespace platform {

// A question the platform puts to the user and waits on.
struct LocationPrompt {
  enum class Kind { WhenInUse, Always, TurnOnServices };
  Kind kind = Kind::WhenInUse;
  // The usage text from Info.plist (empty for the services question); plain text.
  std::string message;
};

// Main thread only.
class LocationWorld {
 public:
  static LocationWorld& shared();

  // Services off or on; turning them off makes every running manager fail with code 1.
  bool servicesEnabled() const { return servicesEnabled_; }
  void setServicesEnabled(bool on);
  // Sets the status; managers hear of a change (and only of a change) on a later turn.
  AuthorizationStatus authorizationStatus() const { return status_; }
  void setAuthorizationStatus(AuthorizationStatus status);

  // The question waiting for the user, if any.
  const std::optional<LocationPrompt>& pendingPrompt() const { return prompt_; }
  // Answers the pending authorisation request: allow gives when-in-use (4) for a
  // when-in-use request and always (3) for an always request; deny gives denied (2).
  // Answers the services question too: yes turns services on, no fails the managers that
  // asked with code 1. False when no prompt is pending.
  bool answerPrompt(bool allow);
  // Offers the services question as a start with services off does.
  void promptForServices();
  // Told (on the main thread) whenever a prompt appears; the desktop shows it.
  void setPromptObserver(std::function<void(const LocationPrompt&)> observer) {
    promptObserver_ = std::move(observer);
  }

  // The device is at `fix` now (its timestamp is taken as given). Delivered to running,
  // unpaused standard updates at least their distance filter away from their last fix, and
  // to significant-change monitoring when `significant` or 500 m from its last; each
  // manager gets it at most once. Leaving a watched region sends the exit.
  void playFix(const Location& fix, bool significant = false);
  std::optional<Location> currentLocation() const { return current_; }
  // Every manager with updates or monitoring running fails with `code`.
  void fail(int code, std::optional<std::string> message = std::nullopt);
  // The device leaves every watched region (whatever its position).
  void exitRegions();
  // The platform pauses running standard updates of managers that allow it, and resumes
  // the paused ones.
  void pauseUpdates();
  void resumeUpdates();

  // Plays a GPX file's track, route or way points on the platform clock: timed points keep
  // their spacing, untimed ones come `interval` seconds apart; speed and course come from
  // the neighbouring points. False with `error` set when the file cannot be used.
  bool playRoute(const std::string& path, double interval, std::string* error);
  void stopRoute();
  bool isPlayingRoute() const { return !route_.empty(); }

  // A description of the world for the shell's state event.
  nlohmann::json state() const;

  // Back to the start (for tests): services on, status not determined, no position, no
  // prompt, no route; managers are forgotten.
  void reset();

  // --- Called by LocationManager ---
  void attach(const std::shared_ptr<LocationManager>& manager);
  void startUpdating(LocationManager& manager);
  void requestAuthorization(LocationManager& manager, LocationPrompt::Kind kind);

 private:
  LocationWorld() = default;
  bool fixesFlow() const;
  void deliver(LocationManager& manager, const Location& fix);
  void failManager(LocationManager& manager, const LocationError& error);
  void setStatus(AuthorizationStatus status);
  void showPrompt(LocationPrompt prompt);
  void playNextRoutePoint();
  std::vector<std::shared_ptr<LocationManager>> liveManagers();

  bool servicesEnabled_ = true;
  AuthorizationStatus status_ = AuthorizationStatus::NotDetermined;
  std::optional<Location> current_;
  std::optional<LocationPrompt> prompt_;
  std::function<void(const LocationPrompt&)> promptObserver_;
  std::vector<std::weak_ptr<LocationManager>> managers_;
  std::vector<Location> route_;  // points still to play, the next first
  std::vector<double> routeDelays_;
  std::shared_ptr<Timer> routeTimer_;
};

}  // namespace platform
