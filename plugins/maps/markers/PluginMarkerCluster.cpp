/*
 * Runs the "markercluster" plugin on top of the marker plugin. create works out 12-letter geocells
 * for a list of positions and issues a new cluster id. redrawClusters makes or updates markers
 * named "<clusterId>-<pgmId>" and answers with their icon sizes once each changed marker's
 * completion has run. remove and a redraw's "delete" list queue markers for deletion. A state map
 * (WORKING, CREATED, DELETED) under lock_ tells icon completions and deletion passes whether a
 * marker is still wanted. Deletion runs in passes on the main queue, posted by a detached loop
 * that wakes on deleteThreadLock signals or its 1.0 wait timeout and holds the plugin only weakly.
 */
#include "plugins/maps/markers/PluginMarkerCluster.h"

#include <climits>
#include <cmath>
#include <random>
#include <condition_variable>
#include <functional>
#include <thread>

#include "host/bridge/OVNCommandDelegate.h"
#include "host/bridge/OVNInvokedUrlCommand.h"
#include "host/bridge/OVNPluginResult.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/GlobalQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/ThreadStarter.h"
#include "platform/foundation/Values.h"
#include "platform/maps/Marker.h"
#include "platform/ui/Screen.h"
#include "plugins/maps/map/PluginMap.h"
#include "plugins/maps/map/PluginMapViewController.h"
#include "plugins/maps/map/PluginUtil.h"

using nlohmann::json;
using platform::Marker;

namespace {

// WORKING: being made or its icon loading; a deletion pass defers such a marker instead of taking
// it.
constexpr const char* kWorking = "WORKING";
// CREATED: made and shown; a pass may take it at once.
constexpr const char* kCreated = "CREATED";
// DELETED: queued for a pass; a completion that finds it must undo its marker instead of showing
// it.
constexpr const char* kDeleted = "DELETED";

// The same key form the marker plugin uses for its records.
std::string recordKey(const std::string& markerId) {
  return "marker_property_" + markerId;
}

// floor(v) held within [INT_MIN, 3]: huge coordinates overflow to infinity, and the low bits
// of the held index still pick the letter.
int quarterIndex(double v) {
  // NaN counts as 0. A value of 4 or more is held at 3, so a longitude of exactly 180 (4 * 360 /
  // 360 = 4) still falls in the last quarter.
  if (std::isnan(v)) return 0;
  const double f = std::floor(v);
  if (f >= 3) return 3;
  if (f <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(f);
}

}  // namespace

// The state of one redrawClusters call, shared by its queue steps and marker completions.
struct PluginMarkerCluster::Redraw {
  Command command;
  std::string clusterId;
  json argument;
  // The ids whose markers this call makes or updates; their count sets wait.
  std::vector<std::string> changed;
  // The options for each cluster icon marker, built on the execute queue and read on the main
  // queue.
  std::map<std::string, json> options;
  // Guards wait, results and answered, which completions on other threads change.
  std::mutex lock;
  // Icon sizes keyed by the item's pgmId, not the full marker id.
  json results = json::object();
  long wait = 0;
  // Set by the first endRedraw, so the command is answered once.
  bool answered = false;
};

PluginMarkerCluster::~PluginMarkerCluster() {
  // The loop holds its own share of deleteSignal_, so the flag and the signal reach it after the
  // plugin is gone.
  deleteSignal_->stopFlag = true;
  deleteSignal_->deleteThreadLock.signal();
}

OVNPlugin::Action PluginMarkerCluster::actionFor(const std::string& name) {
  static const ActionTable<PluginMarkerCluster> table = {
      {"create", &PluginMarkerCluster::create},
      {"redrawClusters", &PluginMarkerCluster::redrawClusters},
      {"remove", &PluginMarkerCluster::remove},
  };
  if (auto action = bindAction(this, table, name)) return action;
  return OVNPlugin::actionFor(name);
}

// ---------------------------------------------------------------------------------------------
// Geocells

char PluginMarkerCluster::_subdiv_char(int x, int y) {
  // The index takes bit 1 of y, bit 1 of x, bit 0 of y and bit 0 of x, high to low: x 3 and y 1
  // give 0 | 4 | 2 | 1 = 7, the letter '7'. Only the low two bits of x and y count.
  static const char kLetters[] = "0123456789abcdef";
  return kLetters[((y & 2) << 2) | ((x & 2) << 1) | ((y & 1) << 1) | (x & 1)];
}

std::string PluginMarkerCluster::getGeocell(double lat, double lng, int resolution) {
  // A negative resolution gives an empty string, and writeGeocell then writes nothing.
  std::string cell(static_cast<std::size_t>(std::max(resolution, 0)), '0');
  writeGeocell(lat, lng, cell.data(), resolution);
  return cell;
}

// Each step cuts the current box into 4 x 4, writes the letter of the sub-box holding the point,
// then narrows to it. For lat 0 and lng 0 the first step has x = 2 and y = 2, which gives index 12
// ('c') and leaves lat [0, 45], lng [0, 90]. The output is not terminated; out must hold
// resolution characters.
void PluginMarkerCluster::writeGeocell(double lat, double lng, char* out, int resolution) {
  double north = 90, south = -90, east = 180, west = -180;
  for (int i = 0; i < resolution; ++i) {
    const int x = quarterIndex(4 * (lng - west) / (east - west));
    const int y = quarterIndex(4 * (lat - south) / (north - south));
    out[i] = _subdiv_char(x, y);
    const double latQuarter = (north - south) / 4;
    const double lngQuarter = (east - west) / 4;
    south += y * latQuarter;
    north = south + latQuarter;
    west += x * lngQuarter;
    east = west + lngQuarter;
  }
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

void PluginMarkerCluster::pluginInitialize() {
  // Read before the base call, which marks the plugin as initialized.
  const bool first = !initialized();
  PluginMarker::pluginInitialize();
  if (!first) return;
  // Cleared so that a loop started after an earlier unload does not stop at its first turn.
  deleteSignal_->stopFlag = false;
  std::weak_ptr<PluginMarkerCluster> weak =
      std::static_pointer_cast<PluginMarkerCluster>(shared_from_this());
  // The second function runs when the thread cannot be made; turns then come from the main queue.
  platform::startDetachedThread(
      [weak, signal = deleteSignal_] { deleteLoop(weak, signal); },
      [weak, signal = deleteSignal_] {
        platform::MainQueue::post([weak, signal] { deleteTurnsOnMain(weak, signal); });
      });
}

void PluginMarkerCluster::pluginUnload() {
  PluginMarker::pluginUnload();
  {
    std::lock_guard guard(lock_);
    // Every known marker is marked DELETED and queued, so even one whose icon is still loading is
    // undone by its completion.
    for (auto& [id, state] : pluginMarkers_) {
      state = kDeleted;
      queue(id);
    }
  }
  // Set once the markers are queued: a loop turn that sees it sees them too, and its last
  // pass takes them.
  deleteSignal_->stopFlag = true;
  deleteSignal_->deleteThreadLock.signal();
}

std::optional<std::string> PluginMarkerCluster::objectToUnload(const std::string& key) const {
  // Markers made here are named "<clusterId>-..." and so start with this prefix; the "marker_"
  // keys of the base plugin are not unloaded by this plugin.
  if (key.starts_with("markercluster_")) return key;
  return std::nullopt;
}

std::string PluginMarkerCluster::stateOf(const std::string& markerId) const {
  std::lock_guard guard(lock_);
  auto it = pluginMarkers_.find(markerId);
  // An unknown id gives an empty text.
  return it == pluginMarkers_.end() ? std::string() : it->second;
}

bool PluginMarkerCluster::deleteLoopWaiting() const {
  // No signal left to take, then inside the wait: any turn for an earlier signal is over.
  return deleteSignal_->deleteThreadLock.value() == 0 &&
         deleteSignal_->deleteThreadLock.waiting() > 0;
}

// ---------------------------------------------------------------------------------------------
// create:

std::string PluginMarkerCluster::makeClusterId() {
  // One generator for all instances, with its own lock, since lock_ guards only this plugin's
  // fields.
  static std::mt19937 random{std::random_device{}()};
  static std::mutex randomLock;
  // lock_ is held across the whole loop, so the counter and the issued set change together.
  std::lock_guard guard(lock_);
  for (;;) {
    uint32_t r;
    {
      std::lock_guard g(randomLock);
      r = static_cast<uint32_t>(random());
    }
    // A counter and a random part: "1" + "23" and "12" + "3" read alike, so issued ids are
    // never given twice.
    std::string id =
        platform::format("markercluster_%lu%d", ++nextCluster_, static_cast<int>(r % 100000u));
    // On a repeat, the loop tries again with the next counter.
    if (issuedIds_.insert(id).second) return id;
  }
}

void PluginMarkerCluster::create(Command command) {
  // The options are read where they are: a list of a million positions is never copied.
  static const json kNoOptions = json::object();
  const json& arguments = command->arguments();
  // Only an object at index 1 counts; otherwise there is no positionList and the answer's
  // geocellList is empty.
  const json& options = arguments.is_array() && arguments.size() > 1 && arguments[1].is_object()
                            ? arguments[1]
                            : kNoOptions;
  json geocells = json::array();
  if (const json* list = member(options, "positionList"); list && list->is_array()) {
    geocells = geocellsOf(*list);
  }
  const std::string clusterId = makeClusterId();
  {
    std::lock_guard guard(lock_);
    // Read by later redraws of this cluster, which then label cluster icons with marker ids
    // instead of counts.
    debugFlags_[clusterId] = flagOption(options, "debug");
  }
  if (auto delegate = commandDelegate()) {
    // The main screen's scale, passed through float before it is answered.
    const double scale = static_cast<float>(platform::Screen::main().scale());
    // Built in place: the cells move into the answer, never copied.
    json answer = json::object();
    answer["geocellList"] = std::move(geocells);
    answer["__pgmId"] = clusterId;
    answer["scale"] = scale;
    delegate->sendPluginResult(
        OVNPluginResult::resultWithStatusMessageAsDictionary(OVNCommandStatusOK,
                                                             std::move(answer)),
        command->callbackId());
  }
}

json PluginMarkerCluster::geocellsOf(const json& positions) {
  // Each position gets a 12-letter cell; a position without "lat" or "lng" is read as 0 there.
  constexpr int kResolution = 12;
  const std::size_t count = positions.size();
  // Each cell is written into its own slot, so the slices of a long list are computed on
  // several threads with nothing shared but the finished slots.
  json::array_t cells(count);
  // Captures by reference: this function waits for every slice that has been taken before these
  // locals go away.
  auto fill = [&positions, &cells](std::size_t from, std::size_t to) {
    char letters[kResolution];
    for (std::size_t i = from; i < to; ++i) {
      const json& position = positions[i];
      writeGeocell(numberOption(position, "lat").value_or(0),
                   numberOption(position, "lng").value_or(0), letters, kResolution);
      cells[i] = json::string_t(letters, kResolution);
    }
  };
  // A long list is cut into slices that the pool's workers and this thread take in turn;
  // this thread waits only for slices already taken, so a busy pool never holds it up.
  constexpr std::size_t kSlice = 32768;
  // For example, 100000 positions give 4 slices, the last covering 98304 to 99999.
  const std::size_t slices = (count + kSlice - 1) / kSlice;
  // Lists of up to 32768 positions are done on this thread alone; an empty list gives an empty
  // array.
  if (slices <= 1) {
    fill(0, count);
  } else {
    struct Shared {
      std::atomic<std::size_t> next{0};
      std::size_t slices = 0;
      std::mutex lock;
      std::condition_variable finished;
      std::size_t done = 0;
      std::function<void(std::size_t)> run;  // only called for a slice taken before the end
    };
    auto shared = std::make_shared<Shared>();
    shared->slices = slices;
    shared->run = [&fill, count](std::size_t slice) {
      fill(slice * kSlice, std::min(count, (slice + 1) * kSlice));
    };
    auto work = [](const std::shared_ptr<Shared>& state) {
      // The atomic increment gives each slice to exactly one taker; a taker that draws a number at
      // or past the end stops.
      for (std::size_t slice; (slice = state->next++) < state->slices;) {
        state->run(slice);
        std::lock_guard guard(state->lock);
        // Counted under the lock the waiter uses, so the notify cannot slip in between its check
        // and its wait.
        if (++state->done == state->slices) state->finished.notify_all();
      }
    };
    // At most one helper per slice beyond this thread's, and one fewer than the hardware threads:
    // 4 slices on 8 threads give 3 helpers. A hardware count of 0 gives none.
    const std::size_t helpers =
        std::min<std::size_t>(slices - 1, std::max(1u, std::thread::hardware_concurrency()) - 1);
    for (std::size_t i = 0; i < helpers; ++i) {
      // Each helper keeps shared alive, so one that starts after the function has returned finds
      // no slice left and does nothing.
      platform::GlobalQueue::highPriority().async([shared, work] { work(shared); });
    }
    work(shared);
    std::unique_lock guard(shared->lock);
    shared->finished.wait(guard, [&] { return shared->done == shared->slices; });
  }
  return json(std::move(cells));
}

// ---------------------------------------------------------------------------------------------
// redrawClusters:

json PluginMarkerCluster::iconOptionFor(const json& item, const std::string& markerId,
                                        const std::string& clusterId, bool debug) {
  // A text icon becomes {"url": text}; anything that is neither text nor object means no icon; an
  // object that is not a cluster icon is passed on as it is.
  const json* icon = member(item, "icon");
  if (!icon) return nullptr;
  if (icon->is_string()) return json{{"url", *icon}};
  if (!icon->is_object()) return nullptr;
  json copy = *icon;
  const json* isCluster = member(item, "isClusterIcon");
  if (!isCluster || !platform::boolValue(*isCluster)) return copy;
  std::string stripped = markerId;
  // Every copy of the cluster id is removed: "markercluster_12345-c3a" becomes "-c3a". An empty
  // cluster id is skipped, since finding an empty text would match forever.
  for (size_t at; !clusterId.empty() && (at = stripped.find(clusterId)) != std::string::npos;)
    stripped.erase(at, clusterId.size());
  const json count = item.value("count", json());
  // The item's own label style is kept, and only its text is replaced.
  if (const json* label = member(*icon, "label"); label && label->is_object()) {
    json labelCopy = *label;
    labelCopy["text"] = debug ? json(stripped) : count;
    copy["label"] = labelCopy;
  } else if (debug) {
    copy["label"] = json{{"text", stripped}};
  } else {
    copy["label"] = json{{"fontSize", 15}, {"bold", true}, {"text", count}};
  }
  return copy;
}

void PluginMarkerCluster::redrawClusters(Command command) {
  auto redraw = std::make_shared<Redraw>();
  redraw->command = command;
  // A missing or null id leaves the cluster id empty.
  if (auto id = command->argumentAtIndex(0); id && !id->is_null())
    redraw->clusterId = platform::describe(*id);
  if (auto argument = command->argumentAtIndex(1); argument && argument->is_object())
    redraw->argument = *argument;
  else
    redraw->argument = json::object();
  auto self = std::static_pointer_cast<PluginMarkerCluster>(shared_from_this());
  // A refused queue answers the removed-map error.
  if (!onExecuteQueue([self, redraw] { self->redrawOnQueue(redraw); })) {
    sendError(command, PluginMap::kRemovedMessage);
  }
}

void PluginMarkerCluster::redrawOnQueue(const std::shared_ptr<Redraw>& redraw) {
  bool debug = false;
  {
    std::lock_guard guard(lock_);
    auto it = debugFlags_.find(redraw->clusterId);
    // A cluster created without the debug flag, or unknown here, counts as not in debug mode.
    debug = it != debugFlags_.end() && it->second;
  }
  const json* items = member(redraw->argument, "new_or_update");
  if (items && items->is_array()) {
    for (const json& item : *items) {
      const json* pgmId = member(item, "__pgmId");
      if (!pgmId) {
        // Without an id every such item would share one marker.
        platform::log("(error) %@", std::string("an item has no __pgmId: ") + item.dump());
        continue;
      }
      // For example, pgmId "marker_7" in cluster "markercluster_12345" gives
      // "markercluster_12345-marker_7"; a pgmId starting "marker_" puts "-marker_" in the id,
      // which redrawOnMain checks.
      const std::string markerId = redraw->clusterId + "-" + platform::describe(*pgmId);
      // The record the map's tap test and info window read: the item's fields, read
      // defensively.
      auto record = std::make_shared<OverlayProperty>();
      if (const json* styles = member(item, "styles"); styles && styles->is_object())
        record->styles = *styles;
      if (const json* pan = member(item, "disableAutoPan"))
        record->disableAutoPan = platform::boolValue(*pan);
      record->isVisible = true;
      record->isClickable = true;
      // Stored before the marker exists, so the record is ready when the marker is shown.
      storeObject(recordKey(markerId), record);
      {
        std::lock_guard guard(lock_);
        items_[markerId] = item;
        // WORKING from here, so a pass that runs before the main step defers this marker instead
        // of taking it.
        pluginMarkers_[markerId] = kWorking;
      }
      redraw->changed.push_back(markerId);

      json options = json::object();
      if (const json* position = member(item, "position")) options["position"] = *position;
      if (const json* title = member(item, "title")) options["title"] = *title;
      json icon = iconOptionFor(item, markerId, redraw->clusterId, debug);
      if (!icon.is_null()) options["icon"] = std::move(icon);
      redraw->options[markerId] = options;
    }
  }
  // With nothing to make or update, only the deletions run and the command is answered at once
  // with empty results.
  if (redraw->changed.empty()) {
    deleteProcess(redraw->argument, redraw->clusterId);
    endRedraw(redraw);
    return;
  }
  auto self = std::static_pointer_cast<PluginMarkerCluster>(shared_from_this());
  onMainOperationQueue([self, redraw] { self->redrawOnMain(redraw); });
}

void PluginMarkerCluster::redrawOnMain(const std::shared_ptr<Redraw>& redraw) {
  {
    std::lock_guard guard(redraw->lock);
    // Set before any marker is started, because a completion can run inside this loop and count
    // down.
    redraw->wait = static_cast<long>(redraw->changed.size());
  }
  auto self = std::static_pointer_cast<PluginMarkerCluster>(shared_from_this());
  auto store = objects();
  auto ctrl = mapCtrl();
  for (const std::string& markerId : redraw->changed) {
    json item;
    {
      std::lock_guard guard(lock_);
      pluginMarkers_[markerId] = kWorking;
      // The item saved on the execute queue, read under lock_ since passes erase items.
      item = items_[markerId];
    }
    auto existing = store ? store->overlayForKey<Marker>(markerId) : nullptr;
    // Ids holding "-marker_" become full markers made by _create from the whole item; the rest
    // become cluster icons built here from the options alone.
    if (markerId.find("-marker_") != std::string::npos) {
      if (!existing) {
        _create(
            markerId, item,
            [self, redraw, markerId](bool ok, std::shared_ptr<Marker> marker, std::string message) {
              bool removed = false;
              if (ok) {
                std::lock_guard guard(self->lock_);
                // Checked under lock_, so a pass cannot take the marker between this check and the
                // CREATED mark.
                if (self->stillWanted(markerId)) {
                  self->pluginMarkers_[markerId] = kCreated;
                } else {
                  // Deleted while its icon loaded: it stays off the map, queued for the pass.
                  removed = true;
                }
              }
              // A marker deleted while it loaded is undone, and its creation becomes a failure: it
              // is queued for deletion and left out of the results.
              if (ok && removed) {
                // Also when an unload has cleared its user data.
                self->_removeMarker(marker);
                if (marker) retireMarker(marker);
                ok = false;
                message = "marker has been removed";
              }
              if (ok) {
                const json size = self->iconSizeOf(marker);
                std::lock_guard guard(redraw->lock);
                // The key is the text after the first '-': "markercluster_12345-marker_7" gives
                // "marker_7".
                redraw->results[markerId.substr(markerId.find('-') + 1)] = size;
              } else {
                platform::log("(error) %@", message);
                self->queueForDeletion(markerId);
              }
              // Every path, success or failure, counts down once, so the command is answered.
              self->decreaseWait(redraw);
            });
      } else {
        // An existing full marker only has its title and snippet refreshed; its position and icon
        // stay as they are.
        if (const json* title = member(item, "title"))
          existing->setTitle(platform::describe(*title));
        if (const json* snippet = member(item, "snippet"))
          existing->setSnippet(platform::describe(*snippet));
        {
          std::lock_guard guard(lock_);
          pluginMarkers_[markerId] = kCreated;
        }
        decreaseWait(redraw);
      }
      continue;
    }
    const json& options = redraw->options[markerId];
    auto marker = existing;
    if (!marker) {
      platform::Coordinate position{0, 0};
      if (const json* p = member(options, "position"); p && p->is_object())
        position = {numberOption(*p, "lat").value_or(0), numberOption(*p, "lng").value_or(0)};
      // New markers are stored with their id as user data, but stay off the map until their icon
      // is applied.
      marker = Marker::create(position);
      marker->setUserData(markerId);
      storeObject(markerId, marker);
    }
    if (const json* title = member(options, "title")) marker->setTitle(platform::describe(*title));
    if (const json* icon = member(options, "icon")) {
      setIconToClusterMarker(
          markerId, marker, *icon,
          [self, redraw, markerId](bool ok, std::shared_ptr<Marker> marker, std::string message) {
            if (ok) {
              // Shown only after the icon is on, so a cluster marker is not drawn with the default
              // icon first.
              if (auto ctrl = self->mapCtrl()) marker->setMap(ctrl->map());
              std::lock_guard guard(self->lock_);
              self->pluginMarkers_[markerId] = kCreated;
            } else {
              platform::log("(error) %@", message);
              self->queueForDeletion(markerId);
            }
            self->decreaseWait(redraw);
          });
    } else {
      if (ctrl) marker->setMap(ctrl->map());
      {
        std::lock_guard guard(lock_);
        pluginMarkers_[markerId] = kCreated;
      }
      decreaseWait(redraw);
    }
  }
  // The redraw's "delete" ids are queued after its markers are started; the answer comes from the
  // last countdown, not from here.
  deleteProcess(redraw->argument, redraw->clusterId);
}

// A marker already marked DELETED is undone at once and fails without loading its icon.
void PluginMarkerCluster::setIconToClusterMarker(const std::string& markerId,
                                                 const std::shared_ptr<Marker>& marker,
                                                 const json& iconProperty, Completion completion) {
  bool deleted = false;
  {
    std::lock_guard guard(lock_);
    auto it = pluginMarkers_.find(markerId);
    deleted = it != pluginMarkers_.end() && it->second == kDeleted;
    if (deleted) {
      pluginMarkers_.erase(it);
      // lock_ is held before the store's lock here, the same order deletePass takes them in.
      _removeMarker(marker);
    } else {
      // WORKING while the icon loads, so passes defer the marker instead of taking it.
      pluginMarkers_[markerId] = kWorking;
    }
  }
  // Outside the state lock: the completion queues the marker and may answer the redraw.
  if (deleted) {
    completion(false, nullptr, "marker has been removed");
    return;
  }
  auto self = std::static_pointer_cast<PluginMarkerCluster>(shared_from_this());
  setIcon_(
      marker, iconProperty,
      [self, markerId, completion](bool ok, std::shared_ptr<Marker> marker, std::string message) {
        {
          std::lock_guard guard(self->lock_);
          // A load that succeeds for a marker no longer wanted is undone and answered as a
          // failure.
          if (ok && self->stillWanted(markerId)) {
            self->pluginMarkers_[markerId] = kCreated;
          } else {
            self->pluginMarkers_.erase(markerId);
            // A marker whose user data an unload cleared is skipped, since _removeMarker would
            // find no id.
            if (marker && marker->userData()) self->_removeMarker(marker);
            if (ok) message = "marker has been removed";
            ok = false;
          }
        }
        // A failure passes no marker, so callers never show one that was undone.
        completion(ok, ok ? marker : nullptr, message);
      });
}

bool PluginMarkerCluster::stillWanted(const std::string& markerId) const {
  // Marked "DELETED", or already gone: a pass took the marker while its icon loaded, and the
  // loaded icon must not bring it back.
  auto it = pluginMarkers_.find(markerId);
  // Callers hold lock_.
  return it != pluginMarkers_.end() && it->second != kDeleted;
}

void PluginMarkerCluster::decreaseWait(const std::shared_ptr<Redraw>& redraw) {
  bool done = false;
  {
    std::lock_guard guard(redraw->lock);
    // With wait 3, the third countdown reaches 0 and answers.
    done = --redraw->wait == 0;
  }
  if (done) endRedraw(redraw);
}

void PluginMarkerCluster::endRedraw(const std::shared_ptr<Redraw>& redraw) {
  json results;
  {
    std::lock_guard guard(redraw->lock);
    // Both redrawOnQueue and the last countdown can end a redraw; the flag makes the command
    // answered once.
    if (redraw->answered) return;
    redraw->answered = true;
    results = redraw->results;
  }
  platform::log("--->allResults = %@", results.dump());
  if (auto delegate = commandDelegate()) {
    delegate->sendPluginResult(
        OVNPluginResult::resultWithStatusMessageAsDictionary(OVNCommandStatusOK, results),
        redraw->command->callbackId());
  }
}

// ---------------------------------------------------------------------------------------------
// Deletion

void PluginMarkerCluster::queue(const std::string& markerId) {
  // Callers hold lock_. A repeated id is skipped and keeps its first place: queueing A, B, A
  // leaves [A, B].
  if (queued_.insert(markerId).second) deleteMarkers_.push_back(markerId);
}

void PluginMarkerCluster::queueForDeletion(const std::string& markerId) {
  std::lock_guard guard(lock_);
  pluginMarkers_[markerId] = kDeleted;
  queue(markerId);
}

void PluginMarkerCluster::deleteProcess(const json& argument, const std::string& clusterId) {
  if (const json* list = member(argument, "delete"); list && list->is_array()) {
    std::lock_guard guard(lock_);
    // Ids are formed as in redrawOnQueue, so a delete names the same marker its redraw made.
    for (const json& itemId : *list) queue(clusterId + "-" + platform::describe(itemId));
  }
  // Signalled even when nothing was queued; that turn then posts no pass.
  deleteSignal_->deleteThreadLock.signal();
}

void PluginMarkerCluster::deleteLoop(std::weak_ptr<PluginMarkerCluster> plugin,
                                     std::shared_ptr<DeleteSignal> signal) {
  for (;;) {
    // Each turn follows a signal or the end of the wait; the loop ends when a turn returns false.
    signal->deleteThreadLock.wait(1.0);
    if (!deleteTurn(plugin, signal)) return;
  }
}

void PluginMarkerCluster::deleteTurnsOnMain(std::weak_ptr<PluginMarkerCluster> plugin,
                                            std::shared_ptr<DeleteSignal> signal) {
  // The delete thread could not be made: its turns come from the main loop, once a second.
  if (!deleteTurn(plugin, signal)) return;
  platform::MainQueue::postAfter(1.0, [plugin, signal] { deleteTurnsOnMain(plugin, signal); });
}

bool PluginMarkerCluster::deleteTurn(const std::weak_ptr<PluginMarkerCluster>& plugin,
                                     const std::shared_ptr<DeleteSignal>& signal) {
  // Read before the list: the unload queues its markers before it sets the flag, so the
  // turn that ends the loop still posts the pass for them.
  const bool stopping = signal->stopFlag;
  auto self = plugin.lock();
  // Once the plugin is gone, the loop stops.
  if (!self) return false;
  bool any;
  {
    std::lock_guard guard(self->lock_);
    any = !self->deleteMarkers_.empty();
  }
  // The pass runs on the main queue because it takes markers off the map; the list was only
  // checked here, under lock_.
  if (any)
    platform::MainQueue::post([plugin] {
      if (auto self = plugin.lock()) self->deletePass();
    });
  // A stopping turn still posts its pass before it ends the loop.
  return !stopping;
}

void PluginMarkerCluster::deletePass() {
  auto store = objects();
  std::lock_guard guard(lock_);
  // The list as the pass finds it; what is queued meanwhile (a completion that runs as a
  // marker's animation ends) waits for the next pass.
  std::vector<std::string> pending;
  pending.swap(deleteMarkers_);
  queued_.clear();
  std::vector<std::string> kept;
  // Walked from the end and re-queued in reverse: with [A, B, C] where A and C are WORKING, kept
  // collects [C, A], and they go back as A, C.
  for (size_t i = pending.size(); i-- > 0;) {
    const std::string& markerId = pending[i];
    auto state = pluginMarkers_.find(markerId);
    // A marker whose icon is still loading is not taken now: DELETED makes its completion undo it,
    // and it waits in the queue for the next pass.
    if (state != pluginMarkers_.end() && state->second == kWorking) {
      state->second = kDeleted;
      kept.push_back(markerId);
      continue;
    }
    std::shared_ptr<Marker> marker;
    if (store) {
      // The marker leaves the store with its record and icon entry in one step: an icon still
      // loading for it then finds it gone and holds nothing.
      std::lock_guard monitor(PluginObjects::storeLock());
      marker = store->overlayForKey<Marker>(markerId);
      store->removeObjectForKey(markerId);
      dropRecordAndIcon(*store, markerId);
    }
    // Ids with no state are still taken out of the store.
    if (state != pluginMarkers_.end()) pluginMarkers_.erase(state);
    items_.erase(markerId);
    // Taken off the map after it has left the store; the pass runs on the main queue, as
    // retireMarker needs.
    if (marker) retireMarker(marker);
  }
  // The survivors in their old order, ahead of what came meanwhile.
  std::vector<std::string> later;
  later.swap(deleteMarkers_);
  queued_.clear();
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) queue(*it);
  // Survivors are queued ahead of what came in during the pass; repeats are skipped as in queue.
  for (const auto& markerId : later) queue(markerId);
}

// ---------------------------------------------------------------------------------------------
// remove:

void PluginMarkerCluster::remove(Command command) {
  std::string clusterId;
  if (auto id = command->argumentAtIndex(0); id && !id->is_null())
    clusterId = platform::describe(*id);
  {
    std::lock_guard guard(lock_);
    // Later redraws under this id no longer use the debug label.
    debugFlags_.erase(clusterId);
    // "<id>-": "markercluster_12" must spare "markercluster_123-...".
    const std::string prefix = clusterId + "-";
    // Only markers with a state are queued; markers whose icons are still loading are undone later
    // by their completions.
    for (auto& [markerId, state] : pluginMarkers_) {
      if (!markerId.starts_with(prefix)) continue;
      state = kDeleted;
      queue(markerId);
    }
  }
  deleteSignal_->deleteThreadLock.signal();
  // Answered at once; the markers leave on a later pass.
  sendOK(command);
}
