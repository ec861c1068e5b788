/*
 * Handles the ground overlay commands, and most of its code runs image loads. create and setImage
 * each track an ImageLoad under the object id from the moment of the call. Their queued job opens
 * the load, then resolves the image on the execute queue through setImage_, which picks a
 * download, inline data, a file or a named image. A finished load goes through endLoad, which
 * closes it, untracks it, answers and calls done. remove and pluginUnload cancel tracked loads,
 * whose cancel step answers an error and ends the job instead; a load gets one of these two
 * endings, not both. The other setters go through runSetter.
 */
#include "plugins/maps/overlays/PluginGroundOverlay.h"

#include <filesystem>
#include <memory>

#include "host/OVNViewController.h"
#include "host/bridge/OVNInvokedUrlCommand.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Text.h"
#include "platform/web/WebView.h"
#include "plugins/maps/map/PluginMap.h"
#include "plugins/maps/map/PluginMapViewController.h"
#include "plugins/maps/map/PluginUtil.h"
#include "plugins/maps/overlays/OverlayImages.h"

using nlohmann::json;
using overlayimages::isRegularFile;
using platform::GroundOverlay;
using platform::Image;

namespace {

bool contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

void logMissingFile(const std::string& path) {
  platform::log("(error)There is no file at '%@'.", path);
}

}  // namespace

OVNPlugin::Action PluginGroundOverlay::actionFor(const std::string& name) {
  static const ActionTable<PluginGroundOverlay> table = {
      {"create", &PluginGroundOverlay::create},
      {"setImage", &PluginGroundOverlay::setImage},
      {"setBounds", &PluginGroundOverlay::setBounds},
      {"setOpacity", &PluginGroundOverlay::setOpacity},
      {"setBearing", &PluginGroundOverlay::setBearing},
      {"setZIndex", &PluginGroundOverlay::setZIndex},
      {"setVisible", &PluginGroundOverlay::setVisible},
      {"setClickable", &PluginGroundOverlay::setClickable},
      {"remove", &PluginGroundOverlay::remove},
  };
  if (auto action = bindAction(this, table, name)) return action;
  return OVNPlugin::actionFor(name);
}

platform::CoordinateBounds PluginGroundOverlay::boundsOf(const platform::MutablePath& path) {
  platform::MutablePath narrowed;
  for (const auto& c : path.coordinates()) {
    narrowed.addLatitude(static_cast<float>(c.latitude), static_cast<float>(c.longitude));
  }
  return platform::CoordinateBounds::fromPath(narrowed);
}

// ---------------------------------------------------------------------------------------------
// Image loads

// A load is open from its job's start until its answer, and cancelled at most once. A cancel
// stops what the load started (its download) and runs the job's own cancel step, which
// answers and ends the job; whatever the load brings later is then dropped.
class PluginGroundOverlay::ImageLoad {
 public:
  // Starts the job's part: `onCancel` runs on a later cancel, or at once (answering false)
  // when the cancel came first.
  bool open(std::function<void()> onCancel) {
    {
      // The flag is checked under the lock so that a cancel cannot slip in between the check and
      // storing the cancel step.
      std::lock_guard lock(lock_);
      if (!cancelled_) {
        onCancel_ = std::move(onCancel);
        return true;
      }
    }
    // Runs outside the lock, because the cancel step answers and calls done, and done may start
    // the id's next job.
    onCancel();
    return false;
  }
  // Ends the load: false when a cancel ended it first (the caller then answers nothing).
  bool close() {
    std::lock_guard lock(lock_);
    // A close after a cancel, or a second close, reports false, so only one ending answers.
    if (cancelled_ || closed_) return false;
    closed_ = true;
    onCancel_ = nullptr;
    stop_ = nullptr;
    return true;
  }
  bool isCancelled() const {
    std::lock_guard lock(lock_);
    return cancelled_;
  }
  // What stops the download under way; runs at once when the load is cancelled already.
  void setStop(std::function<void()> stop) {
    {
      std::lock_guard lock(lock_);
      if (!cancelled_) {
        // A stop that arrives after close is dropped, because the load is over.
        if (!closed_) stop_ = std::move(stop);
        return;
      }
    }
    // The load is already cancelled, so the download is stopped at once.
    stop();
  }
  void cancel() {
    std::function<void()> stop, onCancel;
    {
      std::lock_guard lock(lock_);
      // A cancel after close does nothing, so a load that has already finished keeps its answer.
      if (cancelled_ || closed_) return;
      cancelled_ = true;
      // Both steps are moved out so that each runs at most once, and outside the lock.
      stop = std::move(stop_);
      onCancel = std::move(onCancel_);
    }
    if (stop) stop();
    if (onCancel) onCancel();
  }

 private:
  mutable std::mutex lock_;
  bool cancelled_ = false;
  bool closed_ = false;
  std::function<void()> onCancel_;
  std::function<void()> stop_;
};

std::shared_ptr<PluginGroundOverlay::ImageLoad> PluginGroundOverlay::trackLoad(
    const std::string& objectId) {
  auto load = std::make_shared<ImageLoad>();
  std::lock_guard lock(loadsLock_);
  // An id may hold several loads at once, for example from a create and a setImage sent before the
  // first one ends.
  loads_[objectId].push_back(load);
  return load;
}

void PluginGroundOverlay::untrackLoad(const std::string& objectId,
                                      const std::shared_ptr<ImageLoad>& load) {
  std::lock_guard lock(loadsLock_);
  auto it = loads_.find(objectId);
  if (it == loads_.end()) return;
  std::erase(it->second, load);
  // Empty lists are erased, so loads_ only holds ids that have loads open.
  if (it->second.empty()) loads_.erase(it);
}

// With no id given, every id's loads are cancelled.
void PluginGroundOverlay::cancelLoads(const std::optional<std::string>& objectId) {
  std::vector<std::shared_ptr<ImageLoad>> cancelled;
  {
    std::lock_guard lock(loadsLock_);
    for (auto it = loads_.begin(); it != loads_.end();) {
      if (objectId && it->first != *objectId) {
        ++it;
        continue;
      }
      cancelled.insert(cancelled.end(), it->second.begin(), it->second.end());
      it = loads_.erase(it);
    }
  }
  // Outside the lock: a cancel answers and starts the id's next job.
  for (const auto& load : cancelled) load->cancel();
}

void PluginGroundOverlay::endLoad(const std::string& objectId,
                                  const std::shared_ptr<ImageLoad>& load, const Done& done,
                                  const std::function<void()>& answer) {
  // false means a cancel already answered and ended the job, so nothing more is sent.
  if (!load->close()) return;
  untrackLoad(objectId, load);
  answer();
  done();
}

bool PluginGroundOverlay::openLoad(const std::string& objectId,
                                   const std::shared_ptr<ImageLoad>& load, const Command& command,
                                   const Done& done) {
  auto self = std::static_pointer_cast<PluginGroundOverlay>(shared_from_this());
  // The cancel step untracks the load, answers with an error and ends the job.
  return load->open([self, objectId, load, command, done] {
    self->untrackLoad(objectId, load);
    self->sendError(command, "The ground overlay has been removed");
    done();
  });
}

// Empty when there is no host, the host's view is not a WebView, or the view has no URL.
std::string PluginGroundOverlay::pageURL() const {
  auto host = viewController();
  auto webView = host ? std::dynamic_pointer_cast<platform::WebView>(host->webView()) : nullptr;
  return webView ? webView->url().value_or("") : "";
}

// ---------------------------------------------------------------------------------------------
// Actions

void PluginGroundOverlay::create(Command command) {
  auto objectId = createdObjectId(command);
  if (!objectId) return;
  const json options = createOptions(command);
  const auto path = pathOption(options, "bounds");
  // Missing "bounds" gives bounds made from an empty path.
  const auto bounds = boundsOf(path.value_or(platform::MutablePath{}));
  // A "url" that is no text counts as none.
  std::optional<std::string> url;
  if (const json* u = option(options, "url"); u && u->is_string()) url = u->get<std::string>();
  const auto opacity = numberOption(options, "opacity");
  const auto bearing = numberOption(options, "bearing");
  std::optional<platform::Point> anchor;
  // An anchor needs an array whose first two entries are numbers; any later entries are ignored.
  if (const json* a = option(options, "anchor");
      a && a->is_array() && a->size() >= 2 && (*a)[0].is_number() && (*a)[1].is_number()) {
    anchor = platform::Point{static_cast<float>((*a)[0].get<double>()),
                             static_cast<float>((*a)[1].get<double>())};
  }
  const auto zIndex = zIndexOption(options);
  const bool visible = visibleOption(options);
  const bool clickable = flagOption(options, "clickable");

  auto self = std::static_pointer_cast<PluginGroundOverlay>(shared_from_this());
  // Known from the call on, so that a remove: that comes before the job starts cancels it.
  auto load = trackLoad(*objectId);
  enqueue(*objectId, [=](Done done) {
    // false means the load was cancelled before the job started, and its cancel step has already
    // answered.
    if (!self->openLoad(*objectId, load, command, done)) return;
    auto end = [=](std::function<void()> answer) {
      self->endLoad(*objectId, load, done, answer);
    };
    // A refusal goes through end, so after a cancel it sends nothing.
    auto refuse = [=](std::string message) {
      end([=] { self->sendError(command, message); });
    };
    platform::MainQueue::post([=] {
      // A cancel meanwhile answered already: nothing is made.
      if (load->isCancelled()) return;
      auto ctrl = self->mapCtrl();
      // No map controller or no object store counts as the map having been removed.
      if (!ctrl || !self->objects()) {
        refuse(PluginMap::kRemovedMessage);
        return;
      }
      auto store = self->objects();
      auto overlay = GroundOverlay::create(bounds);
      overlay->setTitle(*objectId);
      // The default anchor is the centre; an "anchor" option replaces it just below.
      overlay->setAnchor({0.5, 0.5});
      if (zIndex) overlay->setZIndex(*zIndex);
      if (bearing) overlay->setBearing(static_cast<float>(*bearing));
      if (anchor) overlay->setAnchor(*anchor);
      overlay->setTappable(false);
      auto previous = store->overlayForKey(*objectId);
      if (!self->storeObject(*objectId, overlay)) {
        refuse("The map has been cleared");
        return;
      }
      retire(previous);
      showOn(*ctrl, *overlay, visible);
      // Read on the main thread, before the execute-queue step that needs it for page-relative
      // URLs.
      const std::string page = self->pageURL();
      const bool queued = self->onExecuteQueue([=] {
        // Checked only in the execute step, after the overlay has been stored and shown.
        if (!url) {
          refuse("Error: The url property is not specified.");
          return;
        }
        self->setImage_(overlay, *url, page, load, [=](bool loaded) {
          if (!loaded) {
            refuse("");
            return;
          }
          // Here on the main thread, the image set.
          end([=] {
            // Opacity is applied as the alpha of the icon that was just set, not through
            // setOpacity, and only when an icon is there.
            if (opacity && overlay->icon()) {
              overlay->setIcon(overlay->icon()->withAlpha(static_cast<float>(*opacity)));
            }
            auto record = std::make_shared<OverlayProperty>();
            record->bounds = overlay->bounds();
            record->isVisible = visible;
            record->isClickable = clickable;
            record->zIndex = static_cast<float>(overlay->zIndex());
            // An image that arrives after remove: or clear: writes no record.
            if (self->isStored(*objectId, overlay) &&
                self->storeObject(*self->recordKeyFor(*objectId), record)) {
              self->answerCreated(command, *objectId);
            } else {
              self->sendError(command, "The ground overlay has been removed");
            }
          });
        });
      });
      // If the step could not be queued, the load ends with the map-removed error.
      if (!queued) refuse(PluginMap::kRemovedMessage);
    });
  });
}

void PluginGroundOverlay::setImage(Command command) {
  auto objectId = objectIdArgument(command);
  if (!objectId) return;
  const auto& args = command->arguments();
  // A missing or null image argument answers OK and changes nothing.
  if (!args.is_array() || args.size() < 2 || args[1].is_null()) {
    sendOK(command);
    return;
  }
  const json* url = argument(
      command, 1, [](const json& v) { return v.is_string(); }, "a text");
  if (!url) return;
  const std::string text = url->get<std::string>();
  const std::string page = pageURL();
  auto self = std::static_pointer_cast<PluginGroundOverlay>(shared_from_this());
  auto load = trackLoad(*objectId);
  enqueue(*objectId, [=](Done done) {
    if (!self->openLoad(*objectId, load, command, done)) return;
    auto end = [=](std::function<void()> answer) {
      self->endLoad(*objectId, load, done, answer);
    };
    auto store = self->objects();
    // The overlay may be null when nothing is stored under the id; setImage_ then loads the image
    // but sets it nowhere.
    auto overlay = store ? store->overlayForKey<GroundOverlay>(*objectId) : nullptr;
    const bool queued = self->onExecuteQueue([=] {
      self->setImage_(overlay, text, page, load, [=](bool loaded) {
        end([=] {
          if (loaded) {
            self->sendOK(command);
          } else {
            self->sendError(command, "");
          }
        });
      });
    });
    // If the step could not be queued, the load ends with the map-removed error.
    if (!queued) end([=] { self->sendError(command, PluginMap::kRemovedMessage); });
  });
}

void PluginGroundOverlay::remove(Command command) {
  // Loads for the id are cancelled before the base removal, so their jobs answer their own error.
  // An id that is not text cancels nothing.
  if (auto id = command->argumentAtIndex(0); id && id->is_string()) {
    cancelLoads(id->get<std::string>());
  }
  OverlayPlugin::remove(command);
}

void PluginGroundOverlay::pluginUnload() {
  OverlayPlugin::pluginUnload();
  // Loads still open after the base unload are all cancelled, for every id.
  cancelLoads(std::nullopt);
}

void PluginGroundOverlay::setBounds(Command command) {
  auto objectId = objectIdArgument(command);
  if (!objectId) return;
  auto path = pathArgument(command, 1);
  if (!path) return;
  const auto bounds = boundsOf(*path);
  auto self = std::static_pointer_cast<PluginGroundOverlay>(shared_from_this());
  runSetter(command, *objectId, nullptr,
            on<GroundOverlay>([self, bounds](auto&, const std::string& key, GroundOverlay& g) {
              g.setBounds(bounds);
              // The record takes the bounds back from the overlay, not the value that was passed
              // in.
              self->rewriteRecord(key, [&g](OverlayProperty& r) { r.bounds = g.bounds(); });
            }));
}

void PluginGroundOverlay::setOpacity(Command command) {
  auto objectId = objectIdArgument(command);
  if (!objectId) return;
  auto opacity = numberArgument(command, 1);
  if (!opacity) return;
  // Narrowed to float before it reaches the overlay.
  const float value = static_cast<float>(*opacity);
  runSetter(
      command, *objectId, nullptr,
      on<GroundOverlay>([value](auto&, const auto&, GroundOverlay& g) { g.setOpacity(value); }));
}

void PluginGroundOverlay::setBearing(Command command) {
  auto objectId = objectIdArgument(command);
  if (!objectId) return;
  auto bearing = numberArgument(command, 1);
  if (!bearing) return;
  const float value = static_cast<float>(*bearing);
  runSetter(
      command, *objectId, nullptr,
      on<GroundOverlay>([value](auto&, const auto&, GroundOverlay& g) { g.setBearing(value); }));
}

std::optional<std::string> PluginGroundOverlay::webFolderFile(const std::string& url,
                                                              bool& mapped) {
  return overlayimages::localWebFile(url, mapped);
}

void PluginGroundOverlay::setImage_(const std::shared_ptr<GroundOverlay>& overlay,
                                    const std::string& url, const std::string& page,
                                    const std::shared_ptr<ImageLoad>& load,
                                    std::function<void(bool)> done) {
  auto self = std::static_pointer_cast<PluginGroundOverlay>(shared_from_this());
  // The icon is always set on the main queue, whichever thread the image was ready on.
  auto setIcon = [overlay, load, done](std::shared_ptr<Image> image) {
    platform::MainQueue::post([overlay, load, done, image] {
      // A cancelled load sets nothing: its overlay may be off the map already.
      if (load->isCancelled()) return;
      // A null overlay still reports success, so setImage on a missing overlay answers OK.
      if (overlay) overlay->setIcon(image);
      done(true);
    });
  };
  auto download = [self, load, setIcon, done](const std::string& address) {
    self->downloadImageWithURL(address, load,
                               [setIcon, done](bool ok, std::shared_ptr<Image> image) {
                                 if (ok && image) {
                                   setIcon(std::move(image));
                                 } else {
                                   done(false);
                                 }
                               });
  };

  // The page's own origin goes the way of a download too, which maps it onto the web folder;
  // the named-image lookup would find nothing for it.
  if (url.starts_with("http") || url.starts_with("vorna://localhost")) {
    // The "http" prefix also covers "https".
    download(url);
    return;
  }
  // Both markers may appear anywhere in the text, not only at its start.
  if (contains(url, "data:image/") && contains(url, ";base64,")) {
    // Data that does not decode is a failed load, not an empty success.
    if (auto image = overlayimages::inlineImage(url)) {
      setIcon(image);
    } else {
      done(false);
    }
    return;
  }
  std::string text = url;
  // An ovnfile URL is turned into a device path, which the steps below then handle as a plain
  // path.
  if (contains(text, "ovnfile://")) {
    auto host = viewController();
    auto path = PluginUtil::getAbsolutePathFromOVNFilePath(host ? host->webView() : nullptr, url);
    if (!path) {
      platform::log("(error)Can not convert '%@' to device full path.",
                    overlayimages::loggableURL(url));
      done(false);
      return;
    }
    text = *path;
  }
  if (!contains(text, "://")) {
    if (!text.starts_with("/")) {
      // Relative to the page, whose URL the main thread read before this step.
      auto address = overlayimages::pageRelativeURL(page, text);
      if (!address) {
        done(false);
        return;
      }
      download(*address);
      return;
    }
    text = "file://" + text;
  }
  if (contains(text, "file://")) {
    text = replaceAll(text, "file://", "");
    if (!isRegularFile(text)) {
      logMissingFile(text);
      done(false);
      return;
    }
  }
  // A name that finds no image is a failed load, not an empty success.
  if (auto image = Image::named(text)) {
    setIcon(image);
  } else {
    done(false);
  }
}

void PluginGroundOverlay::downloadImageWithURL(
    const std::string& url, const std::shared_ptr<ImageLoad>& load,
    std::function<void(bool, std::shared_ptr<Image>)> done) {
  // Runs on the execute queue. It maps web-folder URLs to files and loads local files directly;
  // anything else is downloaded.
  auto work = [url, load, done] {
    // A load cancelled before this step starts reports failure without touching any file.
    if (load->isCancelled()) {
      done(false, nullptr);
      return;
    }
    bool mapped = false;
    auto file = webFolderFile(url, mapped);
    std::string text = url;
    // mapped means the URL points into the web folder, so a missing file there fails instead of
    // being downloaded.
    if (mapped) {
      if (!file || !isRegularFile(*file)) {
        logMissingFile(file.value_or(overlayimages::loggableURL(url)));
        done(false, nullptr);
        return;
      }
      text = *file;
    }
    if (text.starts_with("file://") || text.starts_with("/")) {
      std::string path = replaceAll(text, "file://", "");
      if (!path.starts_with("/")) path = "/" + path;
      if (!isRegularFile(path)) {
        logMissingFile(path);
        done(false, nullptr);
        return;
      }
      // If no image is found under the path, the code falls through to a download of the original
      // URL.
      if (auto image = Image::named(path)) {
        done(true, image);
        return;
      }
    }
    // The download's stop is kept so that a cancel can end it; if the load is already cancelled,
    // setStop stops it at once. A null image counts as failure.
    load->setStop(
        overlayimages::downloadImage(url, {}, [done](std::shared_ptr<Image> image, bool) {
          done(static_cast<bool>(image), image);
        }));
  };
  // A step that cannot be queued reports failure through done.
  if (!onExecuteQueue(work)) done(false, nullptr);
}
