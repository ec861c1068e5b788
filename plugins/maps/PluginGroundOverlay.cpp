/*
 * Implements page actions for ground overlays on a map. create parses its options on the calling
 * thread and then queues a job for the object id. That job builds, stores and shows the overlay on
 * the main thread, loads the image through setImage_, and writes the property record used for tap
 * testing only once the image has arrived. setImage_ picks the image source from the form of the
 * URL: download, inline base64, ovnfile, page-relative, file path or named image. Every branch
 * ends in exactly one call to its callback. downloadImageWithURL maps the page's origin and assets
 * paths onto the web folder before it falls back to a network download.
 */
#include "plugins/maps/PluginGroundOverlay.h"

#include <filesystem>
#include <memory>

#include "host/OVNViewController.h"
#include "host/bridge/OVNInvokedUrlCommand.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Url.h"
#include "platform/web/WebView.h"
#include "plugins/maps/OverlayImages.h"
#include "plugins/maps/PluginMapViewController.h"
#include "plugins/maps/PluginUtil.h"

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

// Narrows each coordinate to float before building the bounds.
platform::CoordinateBounds PluginGroundOverlay::boundsOf(const platform::MutablePath& path) {
  platform::MutablePath narrowed;
  for (const auto& c : path.coordinates()) {
    narrowed.addLatitude(static_cast<float>(c.latitude), static_cast<float>(c.longitude));
  }
  return platform::CoordinateBounds::fromPath(narrowed);
}

void PluginGroundOverlay::create(Command command) {
  auto objectId = createdObjectId(command);
  if (!objectId) return;
  const json options = createOptions(command);
  const auto path = pathOption(options, "bounds");
  // With no bounds option, the bounds come from an empty path.
  const auto bounds = boundsOf(path.value_or(platform::MutablePath{}));
  // A "url" that is no text counts as none.
  std::optional<std::string> url;
  // The url is checked only inside the job, so a missing url still creates and shows the overlay
  // before reporting the error.
  if (const json* u = option(options, "url"); u && u->is_string()) url = u->get<std::string>();
  const auto opacity = numberOption(options, "opacity");
  const auto bearing = numberOption(options, "bearing");
  std::optional<platform::Point> anchor;
  // Needs an array with at least two leading numbers; otherwise the centre anchor set below stays.
  if (const json* a = option(options, "anchor");
      a && a->is_array() && a->size() >= 2 && (*a)[0].is_number() && (*a)[1].is_number()) {
    anchor = platform::Point{static_cast<float>((*a)[0].get<double>()),
                             static_cast<float>((*a)[1].get<double>())};
  }
  const auto zIndex = zIndexOption(options);
  const bool visible = visibleOption(options);
  const bool clickable = flagOption(options, "clickable");

  auto self = std::static_pointer_cast<PluginGroundOverlay>(shared_from_this());
  enqueue(*objectId, [=](Done done) {
    platform::MainQueue::post([=] {
      auto map = self->mapForJob(command, done);
      if (!map) return;
      auto ctrl = map->ctrl;
      auto store = map->store;
      auto overlay = GroundOverlay::create(bounds);
      overlay->setTitle(*objectId);
      overlay->setAnchor({0.5, 0.5});
      if (zIndex) overlay->setZIndex(*zIndex);
      if (bearing) overlay->setBearing(static_cast<float>(*bearing));
      if (anchor) overlay->setAnchor(*anchor);
      // The overlay takes no taps itself; clickability lives in the property record written after
      // the image loads.
      overlay->setTappable(false);
      // Read before storeObject replaces it. When storing fails, the previous overlay is not
      // retired.
      auto previous = store->overlayForKey(*objectId);
      if (!self->storeObject(*objectId, overlay)) {
        self->sendError(command, "The map has been cleared");
        done();
        return;
      }
      retire(previous);
      showOn(*ctrl, *overlay, visible);
      // The image load and the record write run on the execute queue.
      self->onExecuteQueueOrRefuse(command, done, [=] {
        if (!url) {
          self->sendError(command, "Error: The url property is not specified.");
          done();
          return;
        }
        self->setImage_(overlay, *url, [=](bool loaded) {
          if (!loaded) {
            self->sendError(command, "");
            done();
            return;
          }
          // Here on the main thread, the image set.
          if (opacity && overlay->icon()) {
            overlay->setIcon(overlay->icon()->withAlpha(static_cast<float>(*opacity)));
          }
          auto record = std::make_shared<OverlayProperty>();
          record->bounds = overlay->bounds();
          record->isVisible = visible;
          record->isClickable = clickable;
          // Read back from the overlay, so the stored default counts when no zIndex was given.
          record->zIndex = static_cast<float>(overlay->zIndex());
          // An image that arrives after remove: or clear: writes no record.
          if (self->isStored(*objectId, overlay) &&
              self->storeObject(*self->recordKeyFor(*objectId), record)) {
            self->answerCreated(command, *objectId);
          } else {
            self->sendError(command, "The ground overlay has been removed");
          }
          done();
        });
      });
    });
  });
}

void PluginGroundOverlay::setImage(Command command) {
  auto objectId = objectIdArgument(command);
  if (!objectId) return;
  const auto& args = command->arguments();
  // A missing or null second argument answers OK and changes nothing.
  if (!args.is_array() || args.size() < 2 || args[1].is_null()) {
    sendOK(command);
    return;
  }
  const json* url = argument(
      command, 1, [](const json& v) { return v.is_string(); }, "a text");
  // A non-string argument yields null here, and the action stops.
  if (!url) return;
  const std::string text = url->get<std::string>();
  auto self = std::static_pointer_cast<PluginGroundOverlay>(shared_from_this());
  enqueue(*objectId, [=](Done done) {
    auto store = self->objects();
    // The overlay is looked up when the job runs. If it is null, the image still loads and OK is
    // sent, because setIcon skips a null overlay.
    auto overlay = store ? store->overlayForKey<GroundOverlay>(*objectId) : nullptr;
    self->onExecuteQueueOrRefuse(command, done, [=] {
      self->setImage_(overlay, text, [=](bool loaded) {
        if (loaded) {
          self->sendOK(command);
        } else {
          self->sendError(command, "");
        }
        done();
      });
    });
  });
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
              // The record's bounds are taken from the overlay after the change, so tap tests see
              // the bounds the overlay actually holds.
              self->rewriteRecord(key, [&g](OverlayProperty& r) { r.bounds = g.bounds(); });
            }));
}

void PluginGroundOverlay::setOpacity(Command command) {
  auto objectId = objectIdArgument(command);
  if (!objectId) return;
  auto opacity = numberArgument(command, 1);
  if (!opacity) return;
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

std::optional<std::string> PluginGroundOverlay::pageRelativeURL(const std::string& page,
                                                                const std::string& relative) {
  auto base = platform::Url::parse(page);
  // Returns nullopt if the page URL does not parse or the relative text does not resolve.
  if (!base) return std::nullopt;
  auto resolved = base->resolve(relative);
  if (!resolved) return std::nullopt;
  return resolved->absoluteString();
}

std::optional<std::string> PluginGroundOverlay::webFolderFile(const std::string& url,
                                                              bool& mapped) {
  // Stays true unless no rule below matches.
  mapped = true;
  // Told by a lowercase "assets/"; the folder's part ends after the last one in any case.
  if (url.find("assets/") != std::string::npos) {
    // The test above is case-sensitive, but the cut uses the last match in any case; 7 is the
    // length of "assets/". For example, "a/assets/img/x.png" passes "img/x.png".
    const auto at = platform::asciiLowercase(url).rfind("assets/");
    return overlayimages::webFolderFile(std::string_view(url).substr(at + 7), true);
  }
  for (std::string_view origin : {"http://localhost:8080", "vorna://localhost"}) {
    if (url.starts_with(origin)) {
      // Strips the origin and passes the rest with the flag false.
      return overlayimages::webFolderFile(std::string_view(url).substr(origin.size()), false);
    }
  }
  mapped = false;
  return std::nullopt;
}

void PluginGroundOverlay::setImage_(const std::shared_ptr<GroundOverlay>& overlay,
                                    const std::string& url, std::function<void(bool)> done) {
  auto self = std::static_pointer_cast<PluginGroundOverlay>(shared_from_this());
  // Posts to the main thread, sets the icon when there is an overlay, and reports true.
  auto setIcon = [overlay, done](std::shared_ptr<Image> image) {
    platform::MainQueue::post([overlay, done, image] {
      if (overlay) overlay->setIcon(image);
      done(true);
    });
  };
  auto download = [self, setIcon, done](const std::string& address) {
    self->downloadImageWithURL(address, [setIcon, done](bool ok, std::shared_ptr<Image> image) {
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
    download(url);
    return;
  }
  // Both markers are required; one without the other falls through to the path rules.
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
  if (contains(text, "ovnfile://")) {
    auto host = viewController();
    // The path is resolved against the host's web view, which may be null.
    auto path = PluginUtil::getAbsolutePathFromOVNFilePath(host ? host->webView() : nullptr, url);
    if (!path) {
      platform::log("(error)Can not convert '%@' to device full path.",
                    overlayimages::loggableURL(url));
      done(false);
      return;
    }
    text = *path;
  }
  // Text with no scheme is either relative, in which case it is resolved against the page URL and
  // downloaded, or absolute, in which case it becomes a file URL.
  if (!contains(text, "://")) {
    if (!text.starts_with("/")) {
      // Relative to the page, whose URL only the main thread reads.
      std::string page;
      // Blocks this thread until the main thread has read the URL.
      platform::MainQueue::sync([&] {
        auto host = self->viewController();
        auto webView =
            host ? std::dynamic_pointer_cast<platform::WebView>(host->webView()) : nullptr;
        if (webView) page = webView->url().value_or("");
      });
      auto address = pageRelativeURL(page, text);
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
    const std::string& url, std::function<void(bool, std::shared_ptr<Image>)> done) {
  // Runs on the execute queue. If the queue refuses the work, failure is reported at once.
  auto work = [url, done] {
    bool mapped = false;
    auto file = webFolderFile(url, mapped);
    std::string text = url;
    if (mapped) {
      if (!file || !isRegularFile(*file)) {
        // Logs the mapped path if there is one, otherwise a loggable form of the URL.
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
      // If the named lookup finds no image, control falls through to downloading the original url.
      if (auto image = Image::named(path)) {
        done(true, image);
        return;
      }
    }
    // Downloads the original url even when it was mapped. Success means a non-null image; the
    // second callback argument is ignored.
    overlayimages::downloadImage(url, {}, [done](std::shared_ptr<Image> image, bool) {
      done(static_cast<bool>(image), image);
    });
  };
  if (!onExecuteQueue(work)) done(false, nullptr);
}
