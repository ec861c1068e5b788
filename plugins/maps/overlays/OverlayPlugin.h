#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/OVNPlugin.h"
#include "platform/maps/MapValues.h"
#include "platform/maps/Overlay.h"
#include "platform/ui/Color.h"
#include "plugins/maps/map/IPluginProtocol.h"
#include "plugins/maps/store/OverlayProperty.h"
#include "plugins/maps/store/PluginObjects.h"

class PluginMapViewController;

// What the map's overlay plugins for shapes share: the map controller they serve, the
// object store's key scheme, the option and argument readings, the order of their work,
// removal and unloading.
//
// One plugin serves every object of its type on one map. The map's loadPlugin: makes it
// plain (it observes no host notification) and runs create: on a thread of its own; the
// other actions come on the main thread and only post work. The map component's objects are
// made and changed on the main thread; records are built in operations of the map's
// executeQueue.
//
// The work of one object id runs in one serial order, create: included, so that two edits
// never overtake each other although the executeQueue runs up to 10 operations at once. Each
// record rewrite (read, copy, change, store) is one step under the store's lock, and paths
// and hole lists are copied and swapped rather than edited in place, so the map's tap test
// never sees half an edit.
class OverlayPlugin : public OVNPlugin, public IPluginProtocol, public IOverlayPlugin {
 public:
  // `type` is the lower-case type word ("circle").
  explicit OverlayPlugin(std::string type);
  ~OverlayPlugin() override;

  // Runs the base class's hook on the first call only.
  void pluginInitialize() override;
  bool initialized() const { return initialized_.load(); }

  // IPluginProtocol.
  void setPluginViewController(const std::shared_ptr<PluginMapViewController>& controller) override;
  // Takes this type's objects off the map, empties the map's object store (every key of a
  // snapshot goes, whichever plugin wrote it) and leaves the host registry. Work of this
  // plugin still under way stores nothing afterwards.
  void pluginUnload() override;

  // The map's controller; nothing once the map is gone (the controller owns its plugins).
  std::shared_ptr<PluginMapViewController> mapCtrl() const;
  const std::string& type() const { return type_; }

  // ----- Setters every shape has ([0] object id, [1] value) -----
  void setStrokeColor(Command command);
  void setStrokeWidth(Command command);
  // The integer reading; "zIndex" takes it as a float.
  void setZIndex(Command command);
  void setVisible(Command command);
  // Rewrites "isClickable" only, and answers from the executeQueue.
  void setClickable(Command command);
  // Takes the record and the object out of the store and the object off the map.
  void remove(Command command);

 protected:
  // ----- Order of work -----
  // A job calls `done` exactly once, when its last step has run; the next job of the same
  // object id starts then.
  using Done = std::function<void()>;
  using Job = std::function<void(Done done)>;
  void enqueue(const std::string& objectId, Job job);

  // `work` as an operation of the map's executeQueue (main thread only: it reaches the queue
  // through the controller), or as a block of the main operation queue. The first answers
  // false when the map is gone, and then runs nothing. A plugin with a queue of its own
  // puts the work there instead.
  virtual bool onExecuteQueue(std::function<void()> work);
  static void onMainOperationQueue(std::function<void()> work);
  // For a job's steps once the map may be gone: both refuse `command` with "The map has been
  // removed" and end the job then. The first answers the map's controller and store.
  struct MapForJob {
    std::shared_ptr<PluginMapViewController> ctrl;
    std::shared_ptr<PluginObjects> store;
  };
  std::optional<MapForJob> mapForJob(const Command& command, const Done& done);
  void onExecuteQueueOrRefuse(const Command& command, const Done& done, std::function<void()> work);

  // ----- The store -----
  // The map's object store; nothing once the map is gone.
  std::shared_ptr<PluginObjects> objects() const;
  // Stores the object and its record unless the plugin has been unloaded meanwhile
  // (answers false then); either may be left out.
  bool storeObject(const std::string& key, PluginObjects::Object object);
  // Rewrites the record under `recordKey` as one step: a copy of the stored record, changed
  // by `change`, replaces it. Answers false and stores nothing when there is no record (or
  // the plugin was unloaded).
  bool rewriteRecord(const std::string& recordKey,
                     const std::function<void(OverlayProperty&)>& change);
  // Whether `object` is still the one stored under `objectId`.
  bool isStored(const std::string& objectId,
                const std::shared_ptr<platform::Overlay>& object) const;
  // The record key of one of this plugin's object ids ("circle_a" -> "circle_property_a").
  std::optional<std::string> recordKeyFor(const std::string& objectId) const;

  // ----- Creation -----
  // The object id for create:'s id argument ([2]); nothing (and the command refused with
  // status 9) when the id is missing, null or neither a text nor a number.
  std::optional<std::string> createdObjectId(const Command& command);
  // The options dictionary ([1]); an empty one when it is not a dictionary.
  static nlohmann::json createOptions(const Command& command);
  // Takes `previous`, a shape an earlier create: stored under the same id, off the map.
  static void retire(const std::shared_ptr<platform::Overlay>& previous);
  // Answers create: with {"__pgmId": objectId}.
  void answerCreated(const Command& command, const std::string& objectId);

  // ----- Options (an option counts when present, not null and of its kind) -----
  static const nlohmann::json* option(const nlohmann::json& options, const char* key);
  static std::optional<double> numberOption(const nlohmann::json& options, const char* key);
  static std::optional<platform::Color> colorOption(const nlohmann::json& options, const char* key);
  // Hidden only when the option's "%@" text is exactly "0" (false, 0, 0.0, "0").
  static bool visibleOption(const nlohmann::json& options);
  // The boolean reading; NO when absent.
  static bool flagOption(const nlohmann::json& options, const char* key);
  // A float truncated to an integer (saturating).
  static std::optional<int> zIndexOption(const nlohmann::json& options);
  // The points of a list of {"lat", "lng"} dictionaries (a missing "lat" or "lng" reads 0);
  // nothing when it is not such a list.
  static std::optional<platform::MutablePath> pathOf(const nlohmann::json& list);
  static std::optional<platform::MutablePath> pathOption(const nlohmann::json& options,
                                                         const char* key);

  // ----- Arguments of the other actions -----
  // Each reading answers nothing after refusing the command with status 9 and a text.
  // The argument at `index` when it is present and `fits`; else the refusal says it must be
  // `what`.
  const nlohmann::json* argument(const Command& command, std::size_t index,
                                 bool (*fits)(const nlohmann::json&), const char* what);
  std::optional<std::string> objectIdArgument(const Command& command);
  std::optional<double> numberArgument(const Command& command, std::size_t index);
  std::optional<bool> flagArgument(const Command& command, std::size_t index);
  std::optional<int64_t> indexArgument(const Command& command, std::size_t index);
  // The integer reading, held to the range of an int.
  std::optional<int> zIndexArgument(const Command& command, std::size_t index);
  std::optional<platform::Color> colorArgument(const Command& command, std::size_t index);
  std::optional<platform::Coordinate> pointArgument(const Command& command, std::size_t index);
  std::optional<platform::MutablePath> pathArgument(const Command& command, std::size_t index);

  // ----- Answers -----
  void sendOK(const Command& command);
  void sendError(const Command& command, const std::string& message);

  // ----- Setters -----
  // What a setter's executeQueue step found.
  struct QueueStep {
    enum Outcome { Go, Gone, Refused } outcome = Go;
    std::string error;  // for Refused
    static QueueStep go() { return {}; }
    static QueueStep gone() { return {Gone, {}}; }
    static QueueStep refused(std::string text) { return {Refused, std::move(text)}; }
  };
  // rewriteRecord for a change that may refuse: nothing is stored then, nor when there is no
  // record (gone).
  QueueStep editRecord(const std::string& recordKey,
                       const std::function<QueueStep(OverlayProperty&)>& change);
  using QueueWork = std::function<QueueStep(PluginObjects& objects, const std::string& recordKey,
                                            const std::shared_ptr<platform::Overlay>& object)>;
  using MainWork = std::function<void(PluginMapViewController& ctrl, const std::string& recordKey,
                                      const std::shared_ptr<platform::Overlay>& object)>;
  // A main step for objects of kind T only (others are left alone).
  template <class T, class F>
  static MainWork on(F apply) {
    return [apply](PluginMapViewController& ctrl, const std::string& recordKey,
                   const std::shared_ptr<platform::Overlay>& object) {
      if (auto shape = std::dynamic_pointer_cast<T>(object)) apply(ctrl, recordKey, *shape);
    };
  }
  // The common setter: in its place in the object's order, an executeQueue step looks the
  // object up and runs `queue` (which may rewrite the record); then a main operation queue
  // step applies `main` to the object, still stored, and answers status 1. Without `main`
  // the queue step answers. An object id that names nothing of this plugin's is answered
  // status 1 and changes nothing; with `needsObject` false the record alone is enough.
  void runSetter(const Command& command, const std::string& objectId, QueueWork queue,
                 MainWork main, bool needsObject = true);
  // remove: in the object's order: on the main operation queue, the record and the object
  // leave the store and the object leaves the map; answers status 1. `viaExecuteQueue`
  // reaches the main step through an executeQueue operation first.
  void runRemove(const Command& command, bool viaExecuteQueue);
  // setFillColor: of the kinds that fill (circles, polygons).
  template <class T>
  void setFillColorOf(const Command& command) {
    auto objectId = objectIdArgument(command);
    if (!objectId) return;
    auto color = colorArgument(command, 1);
    if (!color) return;
    runSetter(command, *objectId, nullptr,
              on<T>([color](auto&, const auto&, T& shape) { shape.setFillColor(color); }));
  }
  // Queue steps that rewrite "isVisible" / "isClickable" (gone when there is no record).
  QueueWork visibilityStep(bool visible);
  QueueWork clickabilityStep(bool clickable);
  // Circles renew "zIndex" in setZIndex:'s main step, the others in its queue step.
  virtual bool zIndexInMainStep() const { return false; }
  // Polylines reach remove:'s main step through the executeQueue.
  virtual bool removesViaExecuteQueue() const { return false; }
  // Unloading: the object id a store key stands for whose object leaves the map (by default
  // the object of this plugin's records), and how such an object is retired.
  virtual std::optional<std::string> objectToUnload(const std::string& key) const;
  virtual void retireOnUnload(const std::shared_ptr<platform::Overlay>& object);
  // Draws the object on the map controller's map view, or on none.
  static void showOn(PluginMapViewController& ctrl, platform::Overlay& object, bool visible);

 private:
  void runNext(const std::string& objectId);

  // Starts the first waiting job of the object id, on the main thread.
  void start(const std::string& objectId, Job job);

  const std::string type_;
  std::weak_ptr<PluginMapViewController> mapCtrl_;
  // Taken from the controller when it is handed over: work on the executeQueue must not
  // hold the controller (the queue belongs to it and cannot end on one of its own threads).
  mutable std::mutex ctrlLock_;
  std::shared_ptr<PluginObjects> objects_;
  std::atomic<bool> initialized_{false};
  // Set under the store lock, so a step that stores under that lock sees it.
  bool unloaded_ = false;

  std::mutex jobsLock_;
  // The waiting jobs of each object id; the first one is running.
  std::unordered_map<std::string, std::deque<Job>> jobs_;
};
