#include "host/plugins/OVNLocalStorage.h"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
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

// SQLite keeps writes not yet in a database in its "-wal" file, with "-shm" and "-journal"
// beside it. They belong to the open database they sit next to: they are never compared or
// copied on their own, since a log laid beside another database would corrupt it.
bool isJournal(const fs::path& path) {
  const std::string name = path.filename().string();
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    if (name.ends_with(suffix)) return true;
  }
  return false;
}

bool isDatabase(const std::string& path) {
  static constexpr char kHeader[] = "SQLite format 3";  // with its closing NUL: 16 bytes
  char head[sizeof kHeader] = {};
  std::ifstream in(path, std::ios::binary);
  return in.read(head, sizeof head) && std::equal(head, head + sizeof head, kHeader);
}

// When an item last changed: for a database, its write-ahead log counts too, since writes
// stay there until a checkpoint.
std::optional<double> writeTime(const std::string& path) {
  std::optional<double> time = platform::FileUtil::modificationTime(path);
  if (!time) return time;
  if (std::optional<double> log = platform::FileUtil::modificationTime(path + "-wal")) {
    time = std::max(*time, *log);
  }
  return time;
}

// Copies a database through SQLite's backup API: a consistent picture of it, the writes still
// in its log included, even while the web view has it open. Over an existing database the
// copy is written through that database's own journal, so a connection that has it open, or
// its log, never sees a half-replaced file.
bool copyDatabase(const std::string& src, const std::string& dest, std::error_code& ec) {
  sqlite3* from = nullptr;
  sqlite3* to = nullptr;
  // Read-write, though only read: the last connection to close folds its log back, so none
  // is left beside a backup to look newer than it is.
  int rc = sqlite3_open_v2(src.c_str(), &from, SQLITE_OPEN_READWRITE, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_open_v2(dest.c_str(), &to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  }
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(from, 5000);
    sqlite3_busy_timeout(to, 5000);
    sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
    if (!backup) {
      rc = sqlite3_errcode(to);
    } else {
      // The source may be busy for a moment with a write of the web view: wait for it.
      for (int tries = 0; tries < 100; ++tries) {
        rc = sqlite3_backup_step(backup, -1);
        if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
        sqlite3_sleep(50);
      }
      int finished = sqlite3_backup_finish(backup);
      if (rc == SQLITE_DONE) rc = finished;
    }
  }
  sqlite3_close_v2(from);
  sqlite3_close_v2(to);
  if (rc != SQLITE_OK && rc != SQLITE_DONE) {
    ec = std::make_error_code(std::errc::io_error);
    return false;
  }
  return true;
}

// Copies a file or folder (not over an existing target), keeping the time of the last write
// so a fresh copy is not newer than its source. Databases are copied whole and consistent,
// journals are left behind.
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
      if (isJournal(entry.path())) continue;
      if (!copyItem(entry.path().string(), join(dest, entry.path().filename().string()), ec)) {
        return false;
      }
    }
    if (ec) return false;
  } else if (fs::is_regular_file(status) && isDatabase(src)) {
    if (!copyDatabase(src, dest, ec)) return false;
  } else {
    fs::copy_file(src, dest, fs::copy_options::none, ec);
    if (ec) return false;
  }
  if (std::optional<double> time = writeTime(src)) {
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
  std::optional<double> firstDate = writeTime(first);
  std::optional<double> secondDate = writeTime(second);
  if (!firstDate) return false;
  if (!secondDate) return true;
  return *firstDate > *secondDate;
}

bool OVNBackupInfo::item_isNewerThanItem(const std::string& first, const std::string& second) {
  if (!exists(first)) return false;
  if (isFolder(first) && isFolder(second)) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(first, ec), end; !ec && it != end; it.increment(ec)) {
      // Files decide, not folders; a log that a clean close removed on one side says nothing
      // about which side is newer.
      if (it->is_directory(ec) || isJournal(it->path())) continue;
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

bool OVNLocalStorage::restoreFrom(const std::string& backup, const std::string& original,
                                  OVNLocalStorageError* error) {
  if (!exists(backup)) return copyFrom(backup, original, error);
  // One file of the backup over its live counterpart.
  auto restoreFile = [error](const std::string& src, const std::string& dest) {
    std::error_code ec;
    if (isDatabase(src) && isDatabase(dest)) {
      if (!copyDatabase(src, dest, ec)) {
        setError(error, fileSystemError(ec, dest));
        return false;
      }
      return true;
    }
    // A log left beside a missing or foreign file must not meet the database put there.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) fs::remove(dest + suffix, ec);
    return copyFrom(src, dest, error);
  };
  if (!isFolder(backup) || !isFolder(original)) {
    return isFolder(backup) ? copyFrom(backup, original, error) : restoreFile(backup, original);
  }
  // Folder by folder, only what the backup holds newer: a live database that is as new or
  // newer, and everything the backup does not hold, stays as it is.
  std::error_code ec;
  for (fs::recursive_directory_iterator it(backup, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec) || isJournal(it->path())) continue;
    std::string target = (fs::path(original) / it->path().lexically_relative(backup)).string();
    if (!OVNBackupInfo::file_isNewerThanFile(it->path().string(), target)) continue;
    if (!restoreFile(it->path().string(), target)) return false;
  }
  if (ec) {
    setError(error, fileSystemError(ec, backup));
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Start-up fix-up

void OVNLocalStorage::__fixupDatabaseLocationsWithBackupType(const std::string& backupType) {
  __verifyAndFixDatabaseLocations();
  __restoreLegacyDatabaseLocationsWithBackupType(backupType);
}

bool OVNLocalStorage::__verifyAndFixDatabaseLocationsWithAppPlistDict(nlohmann::json& appPlistDict,
                                                                      const std::string& homePath) {
  if (!appPlistDict.is_object() || homePath.empty()) return false;
  const std::string& base = homePath;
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

namespace {

// A bundle identifier names a file in the app's preferences folder: only a plain name (letters,
// digits, ".", "-", "_"; not "." or "..") may, never a path.
bool isPlainName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
  });
}

}  // namespace

void OVNLocalStorage::__verifyAndFixDatabaseLocations() {
  std::shared_ptr<platform::Bundle> bundle = platform::Bundle::mainBundle();
  if (!bundle) return;
  // The app's own preferences, in its home: never a file beside the bundle or elsewhere.
  const std::string home = platform::Sandbox::home();
  const std::string identifier = bundle->bundleIdentifier().value_or("");
  if (home.empty() || !isPlainName(identifier)) return;
  std::string plistPath = join(platform::Sandbox::preferencesDirectory(), identifier + ".plist");
  std::optional<nlohmann::json> dict = platform::PropertyList::readFile(plistPath);
  if (!dict || !dict->is_object()) return;
  const nlohmann::json before = *dict;
  if (!__verifyAndFixDatabaseLocationsWithAppPlistDict(*dict, home)) return;
  // Only the values set above are written: every other value keeps its type.
  std::map<std::string, std::string> fixed;
  for (const auto& [key, value] : dict->items()) {
    if (value.is_string() && before[key] != value) fixed[key] = value.get<std::string>();
  }
  bool written = platform::PropertyList::setStringsInFile(plistPath, fixed);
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
                       : restoreFrom(info.backup, info.original, &error);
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
