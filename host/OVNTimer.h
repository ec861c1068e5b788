#pragma once

#include <map>
#include <memory>
#include <string>

// Named start-up timers; each stop logs the time taken. Times come from platform::Clock.
// Main thread only.
class OVNTimerItem {
 public:
  std::string name;
  double started = 0;
  double ended = 0;

  // Logs "[OVNTimer][<name>] <ms>ms".
  void log() const;
};

class OVNTimer {
 public:
  static OVNTimer& sharedInstance();

  static void start(const std::string& name) { sharedInstance().add(name); }
  static void stop(const std::string& name) { sharedInstance().remove(name); }
  static void clearAll() { sharedInstance().removeAll(); }

  void add(const std::string& name);
  void remove(const std::string& name);
  void removeAll() { items_.clear(); }

  // Lower-cased name -> running timer.
  const std::map<std::string, OVNTimerItem>& items() const { return items_; }

 private:
  std::map<std::string, OVNTimerItem> items_;
};
