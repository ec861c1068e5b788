#pragma once

// Shared pieces of the file plugin's tests: a thread-safe recording command delegate (answers
// come from background queues and the photo library's queue), a small fixture tree in a fresh
// home, and a file plugin made over it.

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/bridge/OVNCommandDelegate.h"
#include "host/bridge/OVNInvokedUrlCommand.h"
#include "host/bridge/OVNPluginResult.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileUtil.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/URLProtocol.h"
#include "platform/media/PhotoLibraryDriver.h"
#include "plugins/file/OVNFile.h"
#include "plugins/file/OVNLocalFilesystem.h"

namespace filetest {

namespace fs = std::filesystem;

struct Sent {
  int status;
  std::optional<nlohmann::json> message;
  std::optional<std::string> callbackId;
};

class SafeDelegate : public OVNCommandDelegate {
 public:
  std::optional<std::string> pathForResource(const std::string&) override { return std::nullopt; }
  std::shared_ptr<OVNPlugin> getCommandInstance(const std::string&) override { return nullptr; }
  void sendPluginResult(std::shared_ptr<const OVNPluginResult> result,
                        const std::optional<std::string>& callbackId) override {
    std::lock_guard lock(mutex_);
    sent_.push_back({static_cast<int>(result->status()), result->message(), callbackId});
    changed_.notify_all();
  }
  void evalJs(const std::string&) override {}
  void evalJs(const std::string&, bool) override {}
  // Background work runs at once, on the caller's thread.
  void runInBackground(std::function<void()> block) override { block(); }
  std::optional<std::string> userAgent() override { return std::nullopt; }
  std::optional<nlohmann::json> settings() override { return nlohmann::json::object(); }
  OVNUrlTransformer urlTransformer() const override { return transformer; }
  void setUrlTransformer(OVNUrlTransformer value) override { transformer = std::move(value); }

  // The answer with this callback id, waiting (up to 10 s) for it to come.
  std::optional<Sent> answerFor(const std::string& callbackId) {
    std::unique_lock lock(mutex_);
    std::optional<Sent> found;
    changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      for (const Sent& sent : sent_) {
        if (sent.callbackId == callbackId) found = sent;
      }
      return found.has_value();
    });
    return found;
  }
  size_t count() {
    std::lock_guard lock(mutex_);
    return sent_.size();
  }

  OVNUrlTransformer transformer;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Sent> sent_;
};

inline void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string readFile(const fs::path& path) {
  return platform::FileUtil::readFile(path.string()).value_or("<missing>");
}

// A fresh home with a bundle, and a file plugin over it answering to a SafeDelegate.
class FilePluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::PhotoLibraryDriver::clear();
    OVNFile::resetProcessWideInstance();
    platform::URLProtocolRegistry::reset();
    registerFileClasses();
    bundle_ = fs::path(home_.path()) / "App.app";
    writeFile(bundle_ / "www" / "index.html", "<p>hi</p>");
    writeFile(bundle_ / "Info.plist",
              "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
              "<string>TestApp</string></dict></plist>");
    ASSERT_TRUE(platform::Bundle::setMainBundlePath(bundle_.string()));
    docs_ = platform::Sandbox::documentsDirectory();
    plugin_ = makePlugin();
  }
  void TearDown() override {
    platform::Bundle::setMainBundlePath("");
    OVNFile::resetProcessWideInstance();
    platform::PhotoLibraryDriver::clear();
  }

  std::shared_ptr<OVNFile> makePlugin() {
    auto plugin = std::make_shared<OVNFile>();
    plugin->setCommandDelegate(delegate_);
    plugin->pluginInitialize();
    return plugin;
  }

  // Runs the action and answers what it sent to its callback id.
  Sent call(const std::string& action, nlohmann::json arguments) {
    std::string id = "File" + std::to_string(++calls_);
    auto command =
        std::make_shared<const OVNInvokedUrlCommand>(std::move(arguments), id, "File", action);
    auto bound = plugin_->actionFor(action);
    EXPECT_TRUE(static_cast<bool>(bound)) << action;
    if (bound) bound(command);
    auto answer = delegate_->answerFor(id);
    EXPECT_TRUE(answer.has_value()) << action << " answered nothing";
    return answer.value_or(Sent{-1, std::nullopt, std::nullopt});
  }

  static std::string url(const std::string& fsName, const std::string& path) {
    return "ovnfile://localhost/" + fsName + path;
  }

  platform::ScopedTestHome home_;
  fs::path bundle_;
  std::string docs_;
  std::shared_ptr<SafeDelegate> delegate_ = std::make_shared<SafeDelegate>();
  std::shared_ptr<OVNFile> plugin_;
  int calls_ = 0;
};

// A file system whose reads and writes throw, as an allocation that fails would.
class ThrowingFilesystem : public OVNLocalFilesystem {
 public:
  using OVNLocalFilesystem::OVNLocalFilesystem;
  void readFileAtURL(const OVNFilesystemURL&, int64_t, int64_t, ReadCallback) override {
    throw std::bad_alloc();
  }
  Answer writeToFileAtURL(const OVNFilesystemURL&, std::span<const uint8_t>, bool) override {
    throw std::bad_alloc();
  }
};

inline nlohmann::json ioError(int code) {
  return nlohmann::json(code);
}

}  // namespace filetest
