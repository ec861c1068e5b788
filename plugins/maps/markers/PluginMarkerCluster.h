#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/Semaphore.h"
#include "plugins/maps/markers/PluginMarker.h"

// Many points shown as a few markers. Web content groups the points by the geocells that
// create: gives it and sends, per redraw, the cluster and single markers that are new or
// changed and those to delete; this plugin draws them and deletes markers in a background
// pass once nothing works on them any more.
//
// Marker ids are "<cluster id>-<item id>"; each marker's user data is its id, and it is
// stored under it. States: "WORKING" while made or its icon loads, "CREATED" on the map,
// "DELETED" waiting for the delete pass.
class PluginMarkerCluster : public PluginMarker {
 public:
  PluginMarkerCluster() : PluginMarker("markercluster") {}
  ~PluginMarkerCluster() override;

  Action actionFor(const std::string& name) override;

  void pluginInitialize() override;
  void pluginUnload() override;

  // [1] {"positionList", "debug"}; answers the geocells, the cluster id and the screen scale.
  void create(Command command) override;
  // [0] cluster id, [1] {"new_or_update", "delete"}; answers with the icon sizes of the new
  // single markers once every changed marker is done.
  void redrawClusters(Command command);
  // [0] cluster id: every marker of the cluster goes at the next delete pass.
  void remove(Command command);

  // The geocell text of a coordinate, `resolution` letters long.
  static std::string getGeocell(double lat, double lng, int resolution);
  // The same letters written to out[0, resolution).
  static void writeGeocell(double lat, double lng, char* out, int resolution);
  // The 12-letter geocells of a list of {"lat", "lng"} positions, in its order; a long list
  // is split over the machine's cores.
  static nlohmann::json geocellsOf(const nlohmann::json& positions);
  static char _subdiv_char(int x, int y);
  // The icon property record of a redraw item: a text is an address; a cluster's dictionary
  // gets a count label ("-" and the item id in debug); null when there is no icon.
  static nlohmann::json iconOptionFor(const nlohmann::json& item, const std::string& markerId,
                                      const std::string& clusterId, bool debug);

  // A state of the marker id ("" when untracked); for tests and the demo.
  std::string stateOf(const std::string& markerId) const;
  // Whether the delete loop waits with no signal to take; for tests that move the clock.
  bool deleteLoopWaiting() const;

 protected:
  std::optional<std::string> objectToUnload(const std::string& key) const override;

 private:
  // One redraw: its own answer table and wait count, so overlapping redraws never share them.
  struct Redraw;
  // The loop's side, which outlives the plugin: the loop holds the plugin weakly. Each signal
  // counts once; the wait counts its second on the platform clock.
  struct DeleteSignal {
    platform::Semaphore deleteThreadLock{0};
    std::atomic<bool> stopFlag{false};
  };

  void redrawOnQueue(const std::shared_ptr<Redraw>& redraw);
  void redrawOnMain(const std::shared_ptr<Redraw>& redraw);
  void setIconToClusterMarker(const std::string& markerId,
                              const std::shared_ptr<platform::Marker>& marker,
                              const nlohmann::json& iconProperty, Completion completion);
  // Whether a marker whose icon just loaded may still be shown; under lock_.
  bool stillWanted(const std::string& markerId) const;
  void decreaseWait(const std::shared_ptr<Redraw>& redraw);
  void endRedraw(const std::shared_ptr<Redraw>& redraw);
  void deleteProcess(const nlohmann::json& argument, const std::string& clusterId);
  // Main thread: removes what may go, marks what is still being worked on.
  void deletePass();
  void queueForDeletion(const std::string& markerId);
  // Appends the id to deleteMarkers_ unless it waits there already; under lock_.
  void queue(const std::string& markerId);
  static void deleteLoop(std::weak_ptr<PluginMarkerCluster> plugin,
                         std::shared_ptr<DeleteSignal> signal);
  static void deleteTurnsOnMain(std::weak_ptr<PluginMarkerCluster> plugin,
                                std::shared_ptr<DeleteSignal> signal);
  // One turn of the loop: posts a delete pass when markers wait; false once the loop ends.
  static bool deleteTurn(const std::weak_ptr<PluginMarkerCluster>& plugin,
                         const std::shared_ptr<DeleteSignal>& signal);
  std::string makeClusterId();

  // Guards the tables below; recursive as the pass holds it while markers are removed.
  mutable std::recursive_mutex lock_;
  std::map<std::string, bool> debugFlags_;
  std::map<std::string, std::string> pluginMarkers_;
  std::vector<std::string> deleteMarkers_;
  // The ids in deleteMarkers_: queueing looks here, so removing many markers stays linear.
  std::unordered_set<std::string> queued_;
  // The items of the redraws, by marker id (web content's own dictionaries).
  std::map<std::string, nlohmann::json> items_;
  std::set<std::string> issuedIds_;
  std::atomic<unsigned long> nextCluster_{0};
  std::shared_ptr<DeleteSignal> deleteSignal_ = std::make_shared<DeleteSignal>();
};
