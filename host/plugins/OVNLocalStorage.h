#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/OVNPlugin.h"
#include "platform/foundation/NotificationCenter.h"

inline const std::string kOVNLocalStorageErrorDomain = "kOVNLocalStorageErrorDomain";

// An error of a storage copy: the backup's own (domain above, code 1: the source is missing)
// or the file system's.
struct OVNLocalStorageError {
  std::string domain;
  long code = 0;
  std::string localizedDescription;
};

// One storage item of the web view: where it lives, where its backup lives, its label.
class OVNBackupInfo {
 public:
  std::string original;
  std::string backup;
  std::string label;

  // Modification dates: true only when the first is later (or the second has none).
  static bool file_isNewerThanFile(const std::string& first, const std::string& second);
  // As above for files or folders; a folder is newer when any entry in it is newer than its
  // counterpart at the same relative path.
  static bool item_isNewerThanItem(const std::string& first, const std::string& second);
  bool shouldBackup() const { return item_isNewerThanItem(original, backup); }
  bool shouldRestore() const { return item_isNewerThanItem(backup, original); }
};

// Keeps the page's local storage and databases safe: backs them up when the
// application resigns active or terminates, restores newer backups when a page starts
// loading, and offers both to the page as the actions "backup" and "restore".
class OVNLocalStorage : public OVNPlugin {
 public:
  ~OVNLocalStorage() override;

  static std::vector<OVNBackupInfo> createBackupInfoWithTargetDir(const std::string& targetDir,
                                                                  const std::string& backupDir,
                                                                  bool targetDirNests,
                                                                  bool backupDirNests, bool rename);
  // The plugin's items: the web view's storage under Library/WebKit, backed up into
  // Documents/Backups (excluded from backups unless the mode is "cloud").
  static std::vector<OVNBackupInfo> createBackupInfoWithCloudBackup(bool cloudBackup);
  // Marks a folder as excluded from backups (or not); answers success.
  static bool addSkipBackupAttributeToItemAtURL(const std::string& path, bool skip);
  // Copies a file or folder over another, keeping the previous target until the copy has
  // succeeded. Modification dates travel with the copy; SQLite databases are copied through
  // SQLite (consistent even while open) and their journal files stay behind.
  static bool copyFrom(const std::string& src, const std::string& dest,
                       OVNLocalStorageError* error);
  // Puts a backup back into the live storage: a file over its counterpart, a folder file by
  // file, each only where the backup is newer. A database is written through SQLite, so one
  // the web view has open stays whole.
  static bool restoreFrom(const std::string& backup, const std::string& original,
                          OVNLocalStorageError* error);

  // Start-up fix-up, run once before the web view exists.
  static void __fixupDatabaseLocationsWithBackupType(const std::string& backupType);
  static void __verifyAndFixDatabaseLocations();
  static bool __verifyAndFixDatabaseLocationsWithAppPlistDict(nlohmann::json& appPlistDict,
                                                              const std::string& homePath);
  static void __restoreLegacyDatabaseLocationsWithBackupType(const std::string& backupType);

  void pluginInitialize() override;
  Action actionFor(const std::string& name) override;
  // Both run with a command from the page or with none.
  void backup(Command command);
  void restore(Command command);
  bool shouldBackup() const;
  bool shouldRestore() const;
  void onResignActive();
  void onAppTerminate() override;
  void onReset() override;

  const std::vector<OVNBackupInfo>& backupInfo() const { return backupInfo_; }

 private:
  void copyItems(Command command, bool toBackup);

  std::vector<OVNBackupInfo> backupInfo_;
  platform::ObservationToken resignObserver_;
};

// Registers the class operation "__fixupDatabaseLocationsWithBackupType" (argument: the
// mode as a string) that the host view controller calls by name.
void registerLocalStorageOperations();
