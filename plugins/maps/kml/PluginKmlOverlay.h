#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "host/OVNPlugin.h"
#include "platform/foundation/XmlDocument.h"
#include "plugins/maps/map/IPluginProtocol.h"

class PluginMapViewController;

// KML layers: loads a KML document for web content and answers it converted into plain
// dictionaries ({"root", "schemas", "styles"}); web content draws the layer itself with the
// other overlay plugins. Nothing is drawn or stored on the native side.
//
// Sources: "http(s)://" addresses (over the one URL loading layer: http(s) only, redirects
// too, certificates verified, at most kMaximumBytes), the local origins mapped onto the web
// folder, file paths inside the app's own folders, "file://" and "ovnfile://" addresses, and
// names of resources inside the application bundle. Relative addresses are taken from the
// page. Whatever a local address says, it never leaves the folder it belongs to.
class PluginKmlOverlay : public OVNPlugin, public IPluginProtocol, public IOverlayPlugin {
 public:
  // The largest remote document loaded.
  static constexpr std::size_t kMaximumBytes = 64 * 1024 * 1024;

  Action actionFor(const std::string& name) override;

  void pluginInitialize() override;
  bool initialized() const { return initialized_.load(); }

  // IPluginProtocol.
  void setPluginViewController(const std::shared_ptr<PluginMapViewController>& controller) override;
  // Nothing to undo: a layer keeps nothing.
  void pluginUnload() override {}
  std::shared_ptr<PluginMapViewController> mapCtrl() const;

  // [0] type word, [1] {"url"}, [2] web content's id (not used). Resolves the address on
  // the main thread, loads and converts in the map's executeQueue, answers status 1 with the
  // converted document or status 9 with a text.
  void create(Command command) override;

  // Loads and converts the document at a resolved address; `completion` hears success and
  // the answer, or failure and the error text. Runs on the caller's thread, or, for remote
  // documents, on the transfer's.
  using Completion = std::function<void(bool ok, nlohmann::json result)>;
  static void loadKml(const std::string& url, Completion completion);

  // The answer for a document: {"root", "schemas", "styles"}.
  static nlohmann::json parseXmlDocument(const platform::XmlDocument& document);

  // ----- Where a document comes from -----
  // The address of the layer's "url" as loading takes it, or the error text. `page` is the
  // page's address (relative addresses are resolved against it); `ovnFilePath` converts an
  // "ovnfile://" address to a file path (nothing when it cannot).
  struct Resolved {
    std::optional<std::string> url;
    std::string error;
  };
  static Resolved resolveURL(
      const std::string& url, const std::optional<std::string>& page,
      const std::function<std::optional<std::string>(const std::string&)>& ovnFilePath);

  // What loading reads for a resolved address: a remote address as it is, or a file (the
  // local origins in the web folder, paths in the app's folders, names in the bundle);
  // nothing when it names no place it may read.
  struct Source {
    bool remote = false;
    std::string location;  // address or file path
  };
  static std::optional<Source> sourceOf(const std::string& url);

 private:
  // The page's current address; main thread.
  std::optional<std::string> pageURL() const;
  void answer(const Command& command, bool ok, nlohmann::json result);

  mutable std::mutex ctrlLock_;
  std::weak_ptr<PluginMapViewController> mapCtrl_;
  std::atomic<bool> initialized_{false};
};
