#include "host/plugins/OVNLocalStorage.h"

#include <filesystem>
#include <random>
#include <system_error>

#include "host/bridge/OVNCommandDelegate.h"
#include "host/bridge/OVNInvokedUrlCommand.h"
#include "host/bridge/OVNPluginResult.h"
#include "host/config/OrvanePreferences.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/FileUtil.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Values.h"
#include "platform/ui/Application.h"

namespace fs = std::filesystem;

namespace {

// A backup on the background queue and a restore on the main thread work on the same
// files: one at a time.
std::mutex& copyMutex() {
  static std::mutex mutex;
  return mutex;
}

struct StorageItem {
  const char* label;
  const char* storageName;
  const char* backupName;
};

constexpr StorageItem kItems[] = {
    {"localStorage database", "file__0.localstorage", "localstorage.appdata.db"},
    {"websql main database", "Databases.db", "websqlmain.appdata.db"},
    {"websql databases", "file__0", "websqldbs.appdata.db"},
};

constexpr const char* kNestedFolder = "WebKit/LocalStorage";

// Where this app's web view really keeps the page's storage, under the web context's data
// folder Library/WebKit: local storage as one database per origin (with its journal files) in
// "localstorage", IndexedDB per origin under "databases/indexeddb", and the Web SQL tracker
// "Databases.db" in "databases" (WebKitGTK no longer offers Web SQL, so it is normally absent
// and the item is skipped). Whole folders travel, so every origin's files stay together.
constexpr const char* kWebViewDataFolder = "WebKit";
constexpr const char* kWebViewStoragePaths[] = {"localstorage", "databases/Databases.db",
                                                "databases/indexeddb"};

// The marker that backup tools on this platform honour for a folder (the Cache Directory
// Tagging convention).
constexpr const char* kBackupExclusionTag = "CACHEDIR.TAG";
constexpr const char* kBackupExclusionTagText =
    "Signature: 8a477f597d28d25d6c3fe3e3bbf5cdcb\n"
    "# This folder is excluded from backups.\n";

std::string join(const std::string& folder, const std::string& name) {
  return (fs::path(folder) / name).string();
}

// The three items at the web view's storage, backed up under their backup names.
std::vector<OVNBackupInfo> webViewStorageItems(const std::string& backupDir) {
  std::string data = join(platform::Sandbox::libraryDirectory(), kWebViewDataFolder);
  std::vector<OVNBackupInfo> items;
  for (size_t i = 0; i < std::size(kItems); ++i) {
    items.push_back({join(data, kWebViewStoragePaths[i]), join(backupDir, kItems[i].backupName),
                     kItems[i].label});
  }
  return items;
}

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

bool isFolder(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(fs::status(path, ec));
}

std::string uuidString() {
  std::random_device device;
  std::uniform_int_distribution<int> nibble(0, 15);
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) text += '-';
    text += kHex[nibble(device)];
  }
  return text;
}

OVNLocalStorageError fileSystemError(const std::error_code& ec, const std::string& path) {
  return {"NSCocoaErrorDomain", ec.value(), platform::format("%@: %@", path, ec.message())};
}

// Copies a file or folder (not over an existing target), keeping modification dates so a
// fresh copy is not newer than its source.
bool copyItem(const std::string& src, const std::string& dest, std::error_code& ec) {
  fs::file_status status = fs::symlink_status(src, ec);
  if (ec) return false;
  if (fs::is_symlink(status)) {
    fs::copy_symlink(src, dest, ec);
    return !ec;
  }
  if (fs::is_directory(status)) {
    fs::create_directory(dest, ec);
    if (ec) return false;
    for (const fs::directory_entry& entry : fs::directory_iterator(src, ec)) {
      if (!copyItem(entry.path().string(), join(dest, entry.path().filename().string()), ec)) {
        return false;
      }
    }
    if (ec) return false;
  } else {
    fs::copy_file(src, dest, fs::copy_options::none, ec);
    if (ec) return false;
  }
  if (std::optional<double> time = platform::FileUtil::modificationTime(src)) {
    platform::FileUtil::setModificationTime(dest, *time);
  }
  return true;
}

void setError(OVNLocalStorageError* slot, OVNLocalStorageError error) {
  if (slot) *slot = std::move(error);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// OVNBackupInfo

bool OVNBackupInfo::file_isNewerThanFile(const std::string& first, const std::string& second) {
  std::optional<double> firstDate = platform::FileUtil::modificationTime(first);
  std::optional<double> secondDate = platform::FileUtil::modificationTime(second);
  if (!firstDate) return false;
  if (!secondDate) return true;
  return *firstDate > *secondDate;
}

bool OVNBackupInfo::item_isNewerThanItem(const std::string& first, const std::string& second) {
  if (!exists(first)) return false;
  if (isFolder(first) && isFolder(second)) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(first, ec), end; !ec && it != end; it.increment(ec)) {
      fs::path relative = it->path().lexically_relative(first);
      if (file_isNewerThanFile(it->path().string(), (fs::path(second) / relative).string())) {
        return true;
      }
    }
    return false;
  }
  return file_isNewerThanFile(first, second);
}

// ---------------------------------------------------------------------------------------------
// Items and copies

OVNLocalStorage::~OVNLocalStorage() = default;

std::vector<OVNBackupInfo> OVNLocalStorage::createBackupInfoWithTargetDir(
    const std::string& targetDir, const std::string& backupDir, bool targetDirNests,
    bool backupDirNests, bool rename) {
  std::string original = targetDirNests ? join(targetDir, kNestedFolder) : targetDir;
  std::string backup = backupDirNests ? join(backupDir, kNestedFolder) : backupDir;
  std::vector<OVNBackupInfo> items;
  for (const StorageItem& item : kItems) {
    items.push_back({join(original, item.storageName),
                     join(backup, rename ? item.backupName : item.storageName), item.label});
  }
  return items;
}

std::vector<OVNBackupInfo> OVNLocalStorage::createBackupInfoWithCloudBackup(bool cloudBackup) {
  std::string backups = join(platform::Sandbox::documentsDirectory(), "Backups");
  std::error_code ec;
  fs::create_directories(backups, ec);
  addSkipBackupAttributeToItemAtURL(backups, !cloudBackup);
  return webViewStorageItems(backups);
}

bool OVNLocalStorage::addSkipBackupAttributeToItemAtURL(const std::string& path, bool skip) {
  std::string tag = join(path, kBackupExclusionTag);
  std::string error;
  bool ok = true;
  if (!isFolder(path)) {
    ok = false;
    error = "not a folder";
  } else if (skip) {
    ok = platform::FileUtil::writeAtomically(tag, kBackupExclusionTagText, 0644, &error);
  } else {
    std::error_code ec;
    fs::remove(tag, ec);
    if (ec) {
      ok = false;
      error = ec.message();
    }
  }
  if (!ok) {
    platform::log("Error excluding %@ from backup %@", fs::path(path).filename().string(), error);
  }
  return ok;
}

bool OVNLocalStorage::copyFrom(const std::string& src, const std::string& dest,
                               OVNLocalStorageError* error) {
  if (!exists(src)) {
    setError(error,
             {kOVNLocalStorageErrorDomain, 1, platform::format("%@ file does not exist.", src)});
    return false;
  }
  std::string temp = join(platform::Sandbox::temporaryDirectory(), uuidString() + ".bak");
  std::error_code ec;
  if (exists(dest)) {
    if (!copyItem(dest, temp, ec)) {
      setError(error, fileSystemError(ec, dest));
      fs::remove_all(temp, ec);
      return false;
    }
    fs::remove_all(dest, ec);
    if (ec) {
      setError(error, fileSystemError(ec, dest));
      return false;
    }
  } else {
    fs::create_directories(fs::path(dest).parent_path(), ec);
    if (ec) {
      setError(error, fileSystemError(ec, dest));
      return false;
    }
  }
  if (copyItem(src, dest, ec)) {
    fs::remove_all(temp, ec);
    return true;
  }
  setError(error, fileSystemError(ec, dest));
  std::error_code ignored;
  fs::remove_all(dest, ignored);
  if (exists(temp)) copyItem(temp, dest, ignored);
  fs::remove_all(temp, ignored);
  return false;
}

// ---------------------------------------------------------------------------------------------
// Start-up fix-up

void OVNLocalStorage::__fixupDatabaseLocationsWithBackupType(const std::string& backupType) {
  __verifyAndFixDatabaseLocations();
  __restoreLegacyDatabaseLocationsWithBackupType(backupType);
}

bool OVNLocalStorage::__verifyAndFixDatabaseLocationsWithAppPlistDict(
    nlohmann::json& appPlistDict, const std::string& bundlePath) {
  if (!appPlistDict.is_object()) return false;
  std::string base = fs::path(bundlePath).parent_path().string();
  bool changed = false;
  for (const char* key : {"WebKitLocalStorageDatabasePathPreferenceKey", "WebDatabaseDirectory"}) {
    auto it = appPlistDict.find(key);
    if (it == appPlistDict.end() || !it->is_string()) continue;
    if (it->get<std::string>().rfind(base, 0) == 0) continue;
    std::string caches = join(base, "Library/Caches");
    *it = isFolder(caches) ? caches : join(base, "Library/WebKit");
    changed = true;
  }
  return changed;
}

void OVNLocalStorage::__verifyAndFixDatabaseLocations() {
  std::shared_ptr<platform::Bundle> bundle = platform::Bundle::mainBundle();
  if (!bundle) return;
  std::string base = fs::path(bundle->bundlePath()).parent_path().string();
  std::string plistPath =
      join(base, platform::format("Library/Preferences/%@.plist", bundle->bundleIdentifier()));
  std::optional<nlohmann::json> dict = platform::PropertyList::readFile(plistPath);
  if (!dict) return;
  if (!__verifyAndFixDatabaseLocationsWithAppPlistDict(*dict, bundle->bundlePath())) return;
  bool written =
      platform::PropertyList::writeFile(plistPath, *dict, platform::PropertyList::Format::Binary);
  platform::UserDefaults::standard()->synchronize();
  platform::log("Fix applied for database locations?: %@", written ? "YES" : "NO");
}

void OVNLocalStorage::__restoreLegacyDatabaseLocationsWithBackupType(
    const std::string& backupType) {
  bool cloud = backupType == "cloud";
  std::string library = platform::Sandbox::libraryDirectory();
  std::string documents = platform::Sandbox::documentsDirectory();
  std::string caches = platform::Sandbox::cachesDirectory();
  std::vector<OVNBackupInfo> items;
  if (cloud) {
    platform::log(
        "\n\nStarted backup to iCloud! Please be careful.\n"
        "Your application might be rejected by the platform's review if you store too much "
        "data.\n"
        "For more information please read the platform's Data Storage Guidelines.\n"
        "To disable web storage backup to iCloud, set the BackupWebStorage preference to "
        "\"local\" in the \"config.xml\" file.\n\n");
    // The plugin's own backups go back into the web view's storage, where they came from.
    items = webViewStorageItems(join(documents, "Backups"));
    std::vector<OVNBackupInfo> more =
        createBackupInfoWithTargetDir(library, caches, true, false, false);
    items.insert(items.end(), more.begin(), more.end());
  } else {
    items = createBackupInfoWithTargetDir(caches, library, false, true, false);
  }

  for (const OVNBackupInfo& info : items) {
    if (!exists(info.backup)) continue;
    // The legacy copy is the only one left when the restore fails: it stays until a copy
    // succeeded.
    bool restored = true;
    if (info.shouldRestore()) {
      platform::log("Restoring old webstorage backup. From: '%@' To: '%@'.", info.backup,
                    info.original);
      restored = copyFrom(info.backup, info.original, nullptr);
    }
    if (!restored) continue;
    platform::log("Removing old webstorage backup: '%@'.", info.backup);
    std::error_code ec;
    fs::remove_all(info.backup, ec);
  }
  platform::UserDefaults::standard()->setObject(cloud, "WebKitStoreWebDataForBackup");
}

// ---------------------------------------------------------------------------------------------
// Plugin

void OVNLocalStorage::pluginInitialize() {
  std::weak_ptr<OVNPlugin> weakSelf = weak_from_this();
  resignObserver_ = platform::observe(
      platform::kApplicationWillResignActiveNotification, nullptr,
      [weakSelf](const platform::Notification&) {
        if (auto self = std::static_pointer_cast<OVNLocalStorage>(weakSelf.lock())) {
          self->onResignActive();
        }
      });
  std::shared_ptr<OVNCommandDelegate> delegate = commandDelegate();
  std::optional<nlohmann::json> settings = delegate ? delegate->settings() : std::nullopt;
  bool cloud = false;
  if (settings && settings->is_object()) {
    auto it = settings->find("backupwebstorage");
    cloud = it != settings->end() && it->is_string() && it->get<std::string>() == "cloud";
  }
  backupInfo_ = createBackupInfoWithCloudBackup(cloud);
}

OVNPlugin::Action OVNLocalStorage::actionFor(const std::string& name) {
  static const ActionTable<OVNLocalStorage> table = {{"backup", &OVNLocalStorage::backup},
                                                     {"restore", &OVNLocalStorage::restore}};
  if (auto action = bindAction(this, table, name)) return action;
  return OVNPlugin::actionFor(name);
}

bool OVNLocalStorage::shouldBackup() const {
  for (const OVNBackupInfo& info : backupInfo_) {
    if (info.shouldBackup()) return true;
  }
  return false;
}

bool OVNLocalStorage::shouldRestore() const {
  for (const OVNBackupInfo& info : backupInfo_) {
    if (info.shouldRestore()) return true;
  }
  return false;
}

void OVNLocalStorage::backup(Command command) {
  copyItems(std::move(command), true);
}

void OVNLocalStorage::restore(Command command) {
  copyItems(std::move(command), false);
}

void OVNLocalStorage::copyItems(Command command, bool toBackup) {
  std::optional<std::string> callbackId = command ? command->callbackId() : std::nullopt;
  std::shared_ptr<OVNCommandDelegate> delegate = commandDelegate();
  std::lock_guard lock(copyMutex());
  for (const OVNBackupInfo& info : backupInfo_) {
    if (!(toBackup ? info.shouldBackup() : info.shouldRestore())) continue;
    OVNLocalStorageError error;
    bool ok = toBackup ? copyFrom(info.original, info.backup, &error)
                       : copyFrom(info.backup, info.original, &error);
    // A backup without a page to answer stays quiet; a restore always says what it did.
    if (toBackup && !callbackId) continue;
    std::string message =
        ok ? platform::format(toBackup ? "Backed up: %@" : "Restored: %@", info.label)
           : platform::format(toBackup ? "Error in OVNLocalStorage (%@) backup: %@"
                                       : "Error in OVNLocalStorage (%@) restore: %@",
                              info.label, error.localizedDescription);
    platform::log(message);
    if (callbackId && delegate) {
      delegate->sendPluginResult(OVNPluginResult::resultWithStatusMessageAsString(
                                     ok ? OVNCommandStatusOK : OVNCommandStatusError, message),
                                 callbackId);
    }
  }
}

void OVNLocalStorage::onResignActive() {
  std::shared_ptr<platform::Bundle> bundle = platform::Bundle::mainBundle();
  bool exitsOnSuspend =
      bundle &&
      platform::boolValue(bundle->objectForInfoDictionaryKey("UIApplicationExitsOnSuspend"));
  platform::Application& app = platform::Application::shared();
  if (exitsOnSuspend) {
    backup(nullptr);
    return;
  }
  if (!app.isMultitaskingSupported()) return;
  std::shared_ptr<OVNCommandDelegate> delegate = commandDelegate();
  if (!delegate) return;

  // Ended exactly once, on the main thread, by whichever comes first: the expiry or the end
  // of the backup.
  auto task =
      std::make_shared<platform::BackgroundTaskIdentifier>(platform::kBackgroundTaskInvalid);
  auto endTask = [task] {
    if (*task == platform::kBackgroundTaskInvalid) return;
    platform::Application::shared().endBackgroundTask(*task);
    *task = platform::kBackgroundTaskInvalid;
  };
  *task = app.beginBackgroundTask([endTask] {
    endTask();
    platform::log("Background task to backup WebSQL/LocalStorage expired.");
  });
  std::weak_ptr<OVNPlugin> weakSelf = weak_from_this();
  delegate->runInBackground([weakSelf, endTask] {
    if (auto self = std::static_pointer_cast<OVNLocalStorage>(weakSelf.lock())) {
      self->backup(nullptr);
    }
    platform::MainQueue::post(endTask);
  });
}

void OVNLocalStorage::onAppTerminate() {
  onResignActive();
}

void OVNLocalStorage::onReset() {
  restore(nullptr);
}

void registerLocalStorageOperations() {
  platform::ClassRegistry::shared().registerOperation(
      "OVNLocalStorage", "__fixupDatabaseLocationsWithBackupType",
      [](const nlohmann::json& argument) -> nlohmann::json {
        OVNLocalStorage::__fixupDatabaseLocationsWithBackupType(
            argument.is_string() ? argument.get<std::string>() : "cloud");
        return nullptr;
      });
}
