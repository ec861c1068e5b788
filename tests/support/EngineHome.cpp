#include "tests/support/EngineHome.h"

#include <glib-object.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/foundation/MainQueue.h"

struct _WebKitWebContext;

namespace platform {
// Weak: resolves only in programs that link the web engine, and pulls nothing in elsewhere.
[[gnu::weak]] _WebKitWebContext* sharedWebContext();
}  // namespace platform

namespace testsupport {

namespace {

namespace fs = std::filesystem;

// Whether a child of this process is one of WebKit's (network or web content) processes.
bool engineProcessRunning() {
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream children(task.path() / "children");
    std::string pid;
    while (children >> pid) {
      std::ifstream comm("/proc/" + pid + "/comm");
      std::string name;
      if (std::getline(comm, name) && name.starts_with("WebKit")) return true;
    }
  }
  return false;
}

}  // namespace

EngineHome::EngineHome() {
  if (!platform::sharedWebContext) return;
  home_ = std::make_unique<platform::ScopedTestHome>();
  platform::sharedWebContext();
  // Tests set homes of their own; between them no home is set, as in any other program.
  platform::Sandbox::setHome("");
}

EngineHome::~EngineHome() {
  if (!home_) return;
  // The program is ending: the context's only remaining owner is the engine's static. Letting
  // it go ends the network process; the loop reaps WebKit's children.
  gpointer context = platform::sharedWebContext();
  g_object_add_weak_pointer(G_OBJECT(context), &context);
  g_object_unref(context);
  if (!context) platform::MainQueue::runUntil([] { return !engineProcessRunning(); }, 30.0);
  home_.reset();
}

}  // namespace testsupport
