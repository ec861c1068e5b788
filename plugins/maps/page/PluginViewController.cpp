/*
 * Holds the per-map controller's state and the one path by which native code sends script to the
 * page. The constructor reads the main screen's bounds and scale, makes a fresh object store and a
 * work queue. Plugins, divId and executeQueue sit behind their own mutexes, and their getters
 * return copies taken under the lock. The destructor makes sure the work queue is not destroyed on
 * one of its own threads.
 */
#include "plugins/maps/page/PluginViewController.h"

#include "host/OVNPlugin.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/Screen.h"
#include "platform/web/WebView.h"

std::shared_ptr<PluginViewController> PluginViewController::initWithOptions(
    const nlohmann::json& /*options*/) {
  return std::make_shared<PluginViewController>();
}

PluginViewController::PluginViewController()
    : screenSize_(platform::Screen::main().bounds()),
      screenScale_(platform::Screen::main().scale()),
      objects_(std::make_shared<PluginObjects>()),
      executeQueue_(std::make_shared<platform::OperationQueue>()) {
  // Up to 10 operations of this map run at once on its queue.
  executeQueue_->setMaxConcurrentOperationCount(10);
}

PluginViewController::~PluginViewController() {
  // The queue's destructor waits for its threads: an operation of its own that let go of
  // the controller last must not wait for itself.
  if (!platform::MainQueue::isMainThread()) {
    // The empty task only carries the queue, so that if it held the last reference, the queue's
    // destructor runs on the main thread after the task ends rather than on this thread.
    platform::MainQueue::post([queue = std::move(executeQueue_)] {});
  }
}

void PluginViewController::execJS(const std::string& script) {
  auto webView = std::dynamic_pointer_cast<platform::WebView>(webView_);
  if (!webView) return;
  // setTimeout with 0 defers the script to a later turn of the page's event loop, so it runs after
  // the current page script returns.
  webView->evaluateJavaScript(platform::format("setTimeout(function(){%@}, 0);", script));
}

// Returns a copy taken under the lock, so callers can iterate it without holding pluginsLock_
// while another thread replaces the table.
PluginViewController::PluginTable PluginViewController::plugins() const {
  std::lock_guard lock(pluginsLock_);
  return plugins_;
}

void PluginViewController::setPlugins(PluginTable plugins) {
  std::lock_guard lock(pluginsLock_);
  plugins_ = std::move(plugins);
}

std::optional<std::string> PluginViewController::divId() const {
  std::lock_guard lock(fieldsLock_);
  return divId_;
}

void PluginViewController::setDivId(std::optional<std::string> value) {
  std::lock_guard lock(fieldsLock_);
  divId_ = std::move(value);
}

std::shared_ptr<platform::OperationQueue> PluginViewController::executeQueue() const {
  std::lock_guard lock(fieldsLock_);
  return executeQueue_;
}

void PluginViewController::setExecuteQueue(std::shared_ptr<platform::OperationQueue> queue) {
  std::lock_guard lock(fieldsLock_);
  executeQueue_ = std::move(queue);
}
