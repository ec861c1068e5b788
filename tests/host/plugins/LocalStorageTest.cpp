/*
 * Checks the plugin that copies the web view's storage (localStorage, the WebSQL main database and
 * the databases folder) to and from a Backups folder under Documents. Items are compared by
 * modification time, and a folder counts as newer when any file inside it is. The newer side is
 * copied over the other, and copies keep their dates. A failed item keeps its old target while the
 * other items go on, and an open WAL database is backed up as its committed state. Static routines
 * move storage from legacy places and repoint preference paths into the app's home.
 */
#include "host/plugins/OVNLocalStorage.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "host/bridge/OVNInvokedUrlCommand.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileUtil.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"
#include "tests/support/RecordingCommandDelegate.h"
#include "tests/support/SourceDir.h"

namespace fs = std::filesystem;

namespace {

using testsupport::RecordingCommandDelegate;

const std::string kFixtures = std::string(ORVANE_SOURCE_DIR) + "/tests/fixtures/plugins/webstorage";
// Two modification times; only their order, kOld before kNew, matters to the plugin's comparisons.
constexpr double kOld = 1'600'000'000;
constexpr double kNew = 1'700'000'000;

// Puts a fixture item at `path` with every entry dated `time`.
void place(const std::string& fixture, const std::string& path, double time) {
  // For a folder, every entry inside is redated too, because the plugin compares the dates of
  // files within a folder. The item itself is dated last, after the copy has touched it.
  fs::create_directories(fs::path(path).parent_path());
  fs::copy(kFixtures + "/" + fixture, path, fs::copy_options::recursive);
  if (fs::is_directory(path)) {
    for (const auto& entry : fs::recursive_directory_iterator(path)) {
      platform::FileUtil::setModificationTime(entry.path().string(), time);
    }
  }
  platform::FileUtil::setModificationTime(path, time);
}

std::string contents(const std::string& path) {
  // An absent file reads as "<missing>", so it shows plainly in a failed comparison instead of as
  // an empty string.
  return platform::FileUtil::readFile(path).value_or("<missing>");
}

class LocalStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Shared background-task state is cleared around each test. The "local" backup setting is in
    // place before pluginInitialize, so the plugin starts in local mode.
    platform::Application::shared().reset();
    delegate->settingsValue = {{"backupwebstorage", "local"}};
    plugin->setCommandDelegate(delegate);
    plugin->pluginInitialize();
  }
  void TearDown() override { platform::Application::shared().reset(); }

  // The web view's own storage folder.
  std::string webkit(const std::string& name) const {
    return platform::Sandbox::libraryDirectory() + "/WebKit/" + name;
  }
  std::string backups(const std::string& name) const {
    return platform::Sandbox::documentsDirectory() + "/Backups/" + name;
  }
  OVNPlugin::Command command(const char* action) const {
    // No arguments, and callback id "LocalStorage1", which replies are matched against.
    return std::make_shared<OVNInvokedUrlCommand>(nlohmann::json::array(), "LocalStorage1",
                                                  "LocalStorage", action);
  }

  platform::ScopedTestHome home;
  std::shared_ptr<RecordingCommandDelegate> delegate = std::make_shared<RecordingCommandDelegate>();
  std::shared_ptr<OVNLocalStorage> plugin = std::make_shared<OVNLocalStorage>();
};

TEST_F(LocalStorageTest, ItemsAreTheWebViewsStorageBackedUpUnderTheirBackupNames) {
  const auto& items = plugin->backupInfo();
  // The three items, in this order. Replies and log lines follow the same order.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].label, "localStorage database");
  EXPECT_EQ(items[0].original, webkit("localstorage"));
  EXPECT_EQ(items[0].backup, backups("localstorage.appdata.db"));
  EXPECT_EQ(items[1].label, "websql main database");
  EXPECT_EQ(items[1].original, webkit("databases/Databases.db"));
  EXPECT_EQ(items[1].backup, backups("websqlmain.appdata.db"));
  EXPECT_EQ(items[2].label, "websql databases");
  EXPECT_EQ(items[2].original, webkit("databases/indexeddb"));
  EXPECT_EQ(items[2].backup, backups("websqldbs.appdata.db"));
}

TEST_F(LocalStorageTest, BackupAndRestoreCarryEveryOriginsFiles) {
  place("WebKit/localstorage", webkit("localstorage"), kNew);
  place("WebKit/databases/indexeddb", webkit("databases/indexeddb"), kNew);
  plugin->backup(command("backup"));
  // Only two of the three items exist, so the backup sends one reply per item present.
  ASSERT_EQ(delegate->sent.size(), 2u);
  EXPECT_EQ(delegate->sent[1].message, nlohmann::json("Backed up: websql databases"));

  // The storage is lost (a new install); the backup brings every file back.
  fs::remove_all(platform::Sandbox::libraryDirectory() + "/WebKit");
  // The restore adds one reply for each of the two backed-up items.
  plugin->restore(command("restore"));
  EXPECT_EQ(contents(webkit("localstorage/vorna_localhost_0.localstorage")), "local storage v1\n");
  // A journal belongs to the open database it lay beside: it is never carried on its own.
  EXPECT_FALSE(fs::exists(webkit("localstorage/vorna_localhost_0.localstorage-wal")));
  EXPECT_EQ(contents(webkit("databases/indexeddb/v1/vorna_localhost_0/695306D7E5ED69CD/"
                            "IndexedDB.sqlite3")),
            "indexeddb v1\n");
  ASSERT_EQ(delegate->sent.size(), 4u);
  EXPECT_EQ(delegate->sent[2].message, nlohmann::json("Restored: localStorage database"));
  EXPECT_EQ(delegate->sent[3].message, nlohmann::json("Restored: websql databases"));
  // Dates travel with the copies: nothing is newer on either side now.
  EXPECT_FALSE(plugin->shouldBackup());
  EXPECT_FALSE(plugin->shouldRestore());
}

// A database as the web view keeps it: write-ahead logging, one connection held open.
class Database {
 public:
  explicit Database(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
    run("PRAGMA journal_mode=WAL; CREATE TABLE IF NOT EXISTS t(k TEXT PRIMARY KEY, v TEXT)");
  }
  ~Database() { close(); }
  void run(const std::string& sql) {
    // Every statement must succeed; the SQL is printed with any failure.
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }
  void set(const std::string& value) {
    // Keeps one row, under key 'k', whose value is replaced on each call.
    run("INSERT OR REPLACE INTO t VALUES('k', '" + value + "')");
  }
  void close() {
    // The handle is cleared, so the destructor does nothing after an explicit close().
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
  }
  // The value as a fresh reader sees it; "<none>" when the file holds no such table.
  static std::string read(const std::string& path) {
    sqlite3* db = nullptr;
    std::string value = "<none>";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT v FROM t WHERE k='k'", -1, &statement, nullptr) ==
              SQLITE_OK &&
          sqlite3_step(statement) == SQLITE_ROW) {
        value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      }
      sqlite3_finalize(statement);
    }
    // sqlite3_close and sqlite3_finalize accept null, so failed opens and prepares still reach
    // these calls.
    sqlite3_close(db);
    return value;
  }

 private:
  sqlite3* db_ = nullptr;
};

// The web view writes, a backup is taken while its database is open (mid-write even), the web
// view writes more and closes cleanly, and the next start restores: the live data stays.
TEST_F(LocalStorageTest, ABackupOfAnOpenDatabaseNeverTurnsBackTheLiveOne) {
  const std::string live = webkit("localstorage/vorna_localhost_0.localstorage");
  const std::string copy = backups("localstorage.appdata.db/vorna_localhost_0.localstorage");
  Database page(live);
  page.set("one");
  // The open transaction leaves an uncommitted write in the log at the moment the backup runs.
  page.run("BEGIN; INSERT OR REPLACE INTO t VALUES('k', 'half-written')");
  ASSERT_TRUE(fs::exists(live + "-wal"));
  plugin->backup(nullptr);
  // The copy must stand alone, with no -wal or -shm file beside it.
  EXPECT_FALSE(fs::exists(copy + "-wal"));
  EXPECT_FALSE(fs::exists(copy + "-shm"));
  EXPECT_EQ(Database::read(copy), "one");  // the committed state, logged writes included

  page.run("COMMIT");
  page.set("two " + std::string(8000, 'x'));
  page.close();  // a clean close folds the log into the database and removes it
  ASSERT_FALSE(fs::exists(live + "-wal"));
  // A log in the backup that the live side no longer has (as a raw copy of an open database
  // would carry) does not make the backup newer.
  platform::FileUtil::setModificationTime(copy, kOld);
  platform::FileUtil::setModificationTime(live, kNew);
  platform::FileUtil::writeAtomically(copy + "-shm", "stale index");
  platform::FileUtil::setModificationTime(copy + "-shm", kOld);
  EXPECT_FALSE(plugin->shouldRestore());
  // onReset takes the restore path; the live value must still begin with "two".
  plugin->onReset();
  EXPECT_EQ(Database::read(live).substr(0, 3), "two");
}

// All three backups are dated kNew. Live a is dated later, so it stays. Live b is older, so its
// backup replaces it even while b holds a connection with writes in its log. Live c is missing, so
// its backup is simply restored.
TEST_F(LocalStorageTest, ARestoreBringsBackOnlyOlderOrMissingDatabases) {
  const std::string folder = webkit("localstorage/");
  const std::string backup = backups("localstorage.appdata.db/");
  for (const char* name : {"a.localstorage", "b.localstorage", "c.localstorage"}) {
    // Each temporary Database closes at the end of its statement, so the backups are plain files
    // with no log beside them.
    Database(backup + name).set(std::string("backup of ") + name);
    platform::FileUtil::setModificationTime(backup + name, kNew);
  }
  {
    Database a(folder + "a.localstorage");  // newer than its backup: stays
    a.set("live a");
    Database b(folder + "b.localstorage");  // older, and open with writes in its log
    b.set("live b");
    platform::FileUtil::setModificationTime(folder + "a.localstorage", kNew + 10);
    platform::FileUtil::setModificationTime(folder + "a.localstorage-wal", kNew + 10);
    platform::FileUtil::setModificationTime(folder + "b.localstorage", kOld);
    platform::FileUtil::setModificationTime(folder + "b.localstorage-wal", kOld);
    ASSERT_TRUE(plugin->shouldRestore());
    plugin->restore(nullptr);
    b.set("written after the restore");  // the open connection goes on over a whole database
  }
  EXPECT_EQ(Database::read(folder + "a.localstorage"), "live a");
  EXPECT_EQ(Database::read(folder + "b.localstorage"), "written after the restore");
  EXPECT_EQ(Database::read(folder + "c.localstorage"), "backup of c.localstorage");
}

TEST_F(LocalStorageTest, LocalModeExcludesTheBackupFolderAndCloudModeDoesNot) {
  // In local mode the Backups folder carries a CACHEDIR.TAG; switching to cloud backup removes it.
  EXPECT_TRUE(fs::exists(backups("CACHEDIR.TAG")));
  OVNLocalStorage::createBackupInfoWithCloudBackup(true);
  EXPECT_FALSE(fs::exists(backups("CACHEDIR.TAG")));
}

// One row: each side's date, with nullopt meaning the side is absent, and whether a backup and a
// restore are due.
struct DatesCase {
  std::optional<double> original;
  std::optional<double> backup;
  bool backsUp;
  bool restores;
};

class LocalStorageDates : public LocalStorageTest,
                          public ::testing::WithParamInterface<DatesCase> {};

// Whichever side is newer is due to be copied over the other. Equal dates, or both sides absent,
// mean neither is due. A backup is then run anyway; when none is due, nothing is copied, replied
// or logged.
TEST_P(LocalStorageDates, NewerSideWins) {
  const DatesCase& c = GetParam();
  if (c.original) place("WebKit/localstorage", webkit("localstorage"), *c.original);
  if (c.backup) place("Databases.db", backups("localstorage.appdata.db"), *c.backup);
  EXPECT_EQ(plugin->shouldBackup(), c.backsUp);
  EXPECT_EQ(plugin->shouldRestore(), c.restores);

  platform::LogCapture capture(true);
  plugin->backup(command("backup"));
  if (c.backsUp) {
    EXPECT_EQ(contents(backups("localstorage.appdata.db/vorna_localhost_0.localstorage")),
              "local storage v1\n");
    // The copy keeps its date, so it is not newer than its source.
    EXPECT_EQ(platform::FileUtil::modificationTime(backups("localstorage.appdata.db")), c.original);
    ASSERT_EQ(delegate->sent.size(), 1u);
    EXPECT_EQ(delegate->sent[0].status, 1);
    EXPECT_EQ(delegate->sent[0].message, nlohmann::json("Backed up: localStorage database"));
    EXPECT_EQ(delegate->sent[0].callbackId, "LocalStorage1");
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"Backed up: localStorage database"});
  } else {
    EXPECT_TRUE(delegate->sent.empty());
    EXPECT_TRUE(capture.lines().empty());
  }
}

// A newer live side backs up, a newer backup restores, equal dates do nothing, and a missing side
// loses to the side that is present.
INSTANTIATE_TEST_SUITE_P(Table, LocalStorageDates,
                         ::testing::Values(DatesCase{kNew, kOld, true, false},
                                           DatesCase{kOld, kNew, false, true},
                                           DatesCase{kOld, kOld, false, false},
                                           DatesCase{kNew, std::nullopt, true, false},
                                           DatesCase{std::nullopt, kNew, false, true},
                                           DatesCase{std::nullopt, std::nullopt, false, false}));

// The backup's content differs from the live file's, so reading the live file shows the restore
// happened; the item is logged but no reply is sent.
TEST_F(LocalStorageTest, RestoreWithoutCommandLogsButSendsNothing) {
  place("Databases.db", webkit("databases/Databases.db"), kOld);
  place("file__0.localstorage", backups("websqlmain.appdata.db"), kNew);
  platform::LogCapture capture(true);
  plugin->onReset();
  EXPECT_EQ(contents(webkit("databases/Databases.db")), "local storage v1\n");
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"Restored: websql main database"});
  EXPECT_TRUE(delegate->sent.empty());
}

// Both sides start with equal dates, so no backup is due. Redating one live file to kNew makes the
// whole folder newer. The backup then replaces the folder whole, so stale.db, which exists only in
// the backup, disappears.
TEST_F(LocalStorageTest, FolderItemIsNewerWhenOneFileInsideIsAndIsReplacedWhole) {
  place("WebKit/databases/indexeddb", webkit("databases/indexeddb"), kOld);
  place("WebKit/databases/indexeddb", backups("websqldbs.appdata.db"), kOld);
  EXPECT_FALSE(plugin->shouldBackup());
  platform::FileUtil::writeAtomically(backups("websqldbs.appdata.db/stale.db"), "stale");
  platform::FileUtil::setModificationTime(backups("websqldbs.appdata.db/stale.db"), kOld);
  platform::FileUtil::setModificationTime(backups("websqldbs.appdata.db"), kOld);
  const std::string database = "v1/vorna_localhost_0/695306D7E5ED69CD/IndexedDB.sqlite3";
  platform::FileUtil::setModificationTime(webkit("databases/indexeddb/" + database), kNew);
  EXPECT_TRUE(plugin->shouldBackup());
  plugin->backup(command("backup"));
  EXPECT_FALSE(fs::exists(backups("websqldbs.appdata.db/stale.db")));
  EXPECT_EQ(contents(backups("websqldbs.appdata.db/" + database)), "indexeddb v1\n");
  ASSERT_EQ(delegate->sent.size(), 1u);
  EXPECT_EQ(delegate->sent[0].message, nlohmann::json("Backed up: websql databases"));
}

// The FIFO at the localStorage path has the newer date, so its backup is attempted and fails. Its
// previous backup keeps the Databases.db fixture content, and the error reply names that item. The
// main database still backs up, and nothing is left in the temporary directory.
TEST_F(LocalStorageTest, FailedCopyKeepsThePreviousTargetAndReportsOnlyItsOwnItem) {
  // A named pipe cannot be copied: the first item fails, the second still succeeds.
  fs::create_directories(webkit("databases"));
  ASSERT_EQ(::mkfifo(webkit("localstorage").c_str(), 0600), 0);
  platform::FileUtil::setModificationTime(webkit("localstorage"), kNew);
  place("Databases.db", backups("localstorage.appdata.db"), kOld);
  place("Databases.db", webkit("databases/Databases.db"), kNew);
  platform::LogCapture capture(true);
  plugin->backup(command("backup"));
  EXPECT_EQ(contents(backups("localstorage.appdata.db")), "databases v1\n");
  EXPECT_EQ(contents(backups("websqlmain.appdata.db")), "databases v1\n");
  ASSERT_EQ(delegate->sent.size(), 2u);
  EXPECT_EQ(delegate->sent[0].status, 9);
  EXPECT_EQ(delegate->sent[0].message.value().get<std::string>().rfind(
                "Error in OVNLocalStorage (localStorage database) backup: ", 0),
            0u);
  EXPECT_EQ(delegate->sent[1].status, 1);
  EXPECT_EQ(delegate->sent[1].message, nlohmann::json("Backed up: websql main database"));
  EXPECT_TRUE(fs::is_empty(platform::Sandbox::temporaryDirectory()));
}

TEST_F(LocalStorageTest, CopyOfAMissingSourceNamesIt) {
  OVNLocalStorageError error;
  // A missing source fails with the plugin's error domain, code 1, and a message naming the path.
  EXPECT_FALSE(OVNLocalStorage::copyFrom(webkit("nothing"), backups("x"), &error));
  EXPECT_EQ(error.domain, "kOVNLocalStorageErrorDomain");
  EXPECT_EQ(error.code, 1);
  EXPECT_EQ(error.localizedDescription, webkit("nothing") + " file does not exist.");
}

// The resign-active notification begins one background task and hands the backup to the delegate's
// background runner rather than copying at once. Running that closure does the copy; the task ends
// once the main queue drains.
TEST_F(LocalStorageTest, ResignActiveBacksUpInTheBackgroundUnderOneTask) {
  place("WebKit/localstorage", webkit("localstorage"), kNew);
  auto& app = platform::Application::shared();
  platform::NotificationCenter::defaultCenter().post(
      platform::kApplicationWillResignActiveNotification);
  EXPECT_EQ(app.activeBackgroundTaskCount(), 1u);
  ASSERT_EQ(delegate->background.size(), 1u);
  EXPECT_FALSE(fs::exists(backups("localstorage.appdata.db")));
  delegate->background[0]();
  EXPECT_EQ(contents(backups("localstorage.appdata.db/vorna_localhost_0.localstorage")),
            "local storage v1\n");
  platform::MainQueue::runUntilIdle();
  EXPECT_EQ(app.activeBackgroundTaskCount(), 0u);
}

// Termination begins a backup task as well. When the application expires it, the task is ended and
// logged once. The backup finishing late must not end the unrelated task begun meanwhile, which
// stays active.
TEST_F(LocalStorageTest, ExpiredTaskIsEndedOnceAndLogged) {
  auto& app = platform::Application::shared();
  platform::LogCapture capture(true);
  plugin->onAppTerminate();
  ASSERT_EQ(app.activeBackgroundTaskCount(), 1u);
  app.expireBackgroundTasks();
  EXPECT_EQ(app.activeBackgroundTaskCount(), 0u);
  EXPECT_EQ(capture.count("Background task to backup WebSQL/LocalStorage expired."), 1u);
  // A second task begun meanwhile is not ended by the late finish of the first backup.
  auto other = app.beginBackgroundTask([] {});
  delegate->background[0]();
  platform::MainQueue::runUntilIdle();
  EXPECT_EQ(app.activeBackgroundTaskCount(), 1u);
  app.endBackgroundTask(other);
}

// With UIApplicationExitsOnSuspend true in Info.plist, resigning active backs up at once. No
// background task is begun and nothing is handed to the delegate.
TEST(LocalStorageExitsOnSuspend, BacksUpAtOnceOnTheMainThread) {
  platform::ScopedTestHome home;
  std::string bundle = home.path() + "/App.app";
  fs::create_directories(bundle);
  platform::FileUtil::writeAtomically(
      bundle + "/Info.plist",
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>UIApplicationExitsOnSuspend</key>"
      "<true/></dict></plist>");
  ASSERT_TRUE(platform::Bundle::setMainBundlePath(bundle));
  auto delegate = std::make_shared<RecordingCommandDelegate>();
  auto plugin = std::make_shared<OVNLocalStorage>();
  plugin->setCommandDelegate(delegate);
  plugin->pluginInitialize();
  place("WebKit/localstorage", platform::Sandbox::libraryDirectory() + "/WebKit/localstorage",
        kNew);
  plugin->onResignActive();
  EXPECT_TRUE(delegate->background.empty());
  EXPECT_EQ(platform::Application::shared().activeBackgroundTaskCount(), 0u);
  EXPECT_EQ(contents(platform::Sandbox::documentsDirectory() +
                     "/Backups/localstorage.appdata.db/vorna_localhost_0.localstorage"),
            "local storage v1\n");
  // No fixture teardown covers this test, so it clears the bundle path itself.
  platform::Bundle::setMainBundlePath("");
}

// The start-up fix-up.
class LegacyLocationsTest : public ::testing::Test {
 protected:
  std::string library(const std::string& name) const {
    return platform::Sandbox::libraryDirectory() + "/" + name;
  }
  platform::ScopedTestHome home;
};

TEST_F(LegacyLocationsTest, LocalModeMovesNestedStorageIntoCaches) {
  place("file__0.localstorage", library("WebKit/LocalStorage/file__0.localstorage"), kNew);
  place("Databases.db", library("Caches/file__0.localstorage"), kOld);
  place("Databases.db", library("WebKit/LocalStorage/Databases.db"), kOld);
  place("file__0.localstorage", library("Caches/Databases.db"), kNew);
  platform::LogCapture capture(true);
  OVNLocalStorage::__fixupDatabaseLocationsWithBackupType("local");
  EXPECT_EQ(contents(library("Caches/file__0.localstorage")), "local storage v1\n");
  EXPECT_EQ(contents(library("Caches/Databases.db")), "local storage v1\n");
  EXPECT_FALSE(fs::exists(library("WebKit/LocalStorage/file__0.localstorage")));
  EXPECT_FALSE(fs::exists(library("WebKit/LocalStorage/Databases.db")));
  std::string nested = library("WebKit/LocalStorage/");
  std::string caches = library("Caches/");
  EXPECT_EQ(capture.lines(),
            (std::vector<std::string>{
                "Restoring old webstorage backup. From: '" + nested +
                    "file__0.localstorage' To: '" + caches + "file__0.localstorage'.",
                "Removing old webstorage backup: '" + nested + "file__0.localstorage'.",
                "Removing old webstorage backup: '" + nested + "Databases.db'."}));
  EXPECT_EQ(platform::UserDefaults::standard()->objectForKey("WebKitStoreWebDataForBackup"),
            nlohmann::json(false));
}

// In cloud mode the plugin's backups are removed whether they are restored or not. Storage kept in
// Caches moves into the nested folder, and WebKitStoreWebDataForBackup is set to true. The first
// logged line is the cloud-backup warning.
TEST_F(LegacyLocationsTest, CloudModeTakesThePluginsBackupsBackIntoTheWebViewsStorage) {
  std::string backups = platform::Sandbox::documentsDirectory() + "/Backups/";
  // A newer backup replaces the storage; an older one is only removed.
  place("Databases.db", library("WebKit/localstorage"), kOld);
  place("WebKit/localstorage", backups + "localstorage.appdata.db", kNew);
  place("WebKit/databases/indexeddb", library("WebKit/databases/indexeddb"), kNew);
  place("WebKit/databases/indexeddb", backups + "websqldbs.appdata.db", kOld);
  place("file__0", library("Caches/file__0"), kNew);
  platform::LogCapture capture(true);
  OVNLocalStorage::__fixupDatabaseLocationsWithBackupType("cloud");
  EXPECT_EQ(capture.lines().front().rfind("\n\nStarted backup to iCloud! Please be careful.", 0),
            0u);
  EXPECT_EQ(contents(library("WebKit/localstorage/vorna_localhost_0.localstorage")),
            "local storage v1\n");
  EXPECT_EQ(
      contents(library(
          "WebKit/databases/indexeddb/v1/vorna_localhost_0/695306D7E5ED69CD/IndexedDB.sqlite3")),
      "indexeddb v1\n");
  EXPECT_FALSE(fs::exists(backups + "localstorage.appdata.db"));
  EXPECT_FALSE(fs::exists(backups + "websqldbs.appdata.db"));
  EXPECT_TRUE(capture.contains("Restoring old webstorage backup. From: '" + backups +
                               "localstorage.appdata.db' To: '" + library("WebKit/localstorage") +
                               "'."));
  EXPECT_FALSE(capture.containsSubstring("From: '" + backups + "websqldbs.appdata.db'"));
  // Storage kept in Caches by the other mode moves into the nested folder.
  EXPECT_EQ(contents(library("WebKit/LocalStorage/file__0/0000000000000001.db")), "db one\n");
  EXPECT_FALSE(fs::exists(library("Caches/file__0")));
  EXPECT_EQ(platform::UserDefaults::standard()->objectForKey("WebKitStoreWebDataForBackup"),
            nlohmann::json(true));
}

// A legacy FIFO cannot be copied, so it stays in place and no removal is logged.
TEST_F(LegacyLocationsTest, LegacyCopyStaysWhenItsRestoreFails) {
  std::string legacy = library("WebKit/LocalStorage/file__0.localstorage");
  fs::create_directories(fs::path(legacy).parent_path());
  ASSERT_EQ(::mkfifo(legacy.c_str(), 0600), 0);
  platform::FileUtil::setModificationTime(legacy, kNew);
  platform::LogCapture capture(true);
  OVNLocalStorage::__fixupDatabaseLocationsWithBackupType("local");
  EXPECT_TRUE(fs::exists(fs::symlink_status(legacy)));
  EXPECT_FALSE(capture.containsSubstring("Removing old webstorage backup"));
}

// The preferences file named by the bundle identifier is touched only if it exists. The first call
// finds none, so it logs nothing and creates nothing. Once the file holds a path from another
// container, that path is rewritten to start under the home, and one line is logged.
TEST(DatabaseLocationsTest, PreferencesFileIsRewrittenOnlyWhenItExistsAndNeedsIt) {
  platform::ScopedTestHome home;
  std::string bundle = home.path() + "/App.app";
  fs::create_directories(bundle);
  platform::FileUtil::writeAtomically(
      bundle + "/Info.plist",
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
      "<string>org.fennor.storage</string></dict></plist>");
  ASSERT_TRUE(platform::Bundle::setMainBundlePath(bundle));
  std::string preferences = home.path() + "/Library/Preferences/org.fennor.storage.plist";
  {
    platform::LogCapture capture(true);
    OVNLocalStorage::__verifyAndFixDatabaseLocations();
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_FALSE(fs::exists(preferences));
  }
  fs::create_directories(home.path() + "/Library/Preferences");
  ASSERT_TRUE(platform::PropertyList::writeFile(
      preferences, {{"WebDatabaseDirectory", "/old/container/Library/Caches"}},
      platform::PropertyList::Format::XML));
  platform::LogCapture capture(true);
  OVNLocalStorage::__verifyAndFixDatabaseLocations();
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"Fix applied for database locations?: YES"});
  std::optional<nlohmann::json> written = platform::PropertyList::readFile(preferences);
  ASSERT_TRUE(written);
  EXPECT_EQ((*written)["WebDatabaseDirectory"].get<std::string>().rfind(home.path(), 0), 0u);
  platform::Bundle::setMainBundlePath("");
}

// A location value outside the home is pointed at the home's Library/Caches, and one already
// inside stays. The unrelated key keeps its outside path. The result says whether anything
// changed, so a second pass gives false.
TEST(DatabaseLocationsTest, ValuesOutsideTheContainerPointIntoIt) {
  platform::ScopedTestHome home;
  std::string bundle = home.path() + "/App.app";
  fs::create_directories(home.path() + "/Library/Caches");
  nlohmann::json dict = {{"WebKitLocalStorageDatabasePathPreferenceKey", "/old/container/x"},
                         {"WebDatabaseDirectory", home.path() + "/Library/Caches"},
                         {"Other", "/elsewhere"}};
  EXPECT_TRUE(OVNLocalStorage::__verifyAndFixDatabaseLocationsWithAppPlistDict(dict, home.path()));
  EXPECT_EQ(dict["WebKitLocalStorageDatabasePathPreferenceKey"], home.path() + "/Library/Caches");
  EXPECT_EQ(dict["WebDatabaseDirectory"], home.path() + "/Library/Caches");
  EXPECT_EQ(dict["Other"], "/elsewhere");
  EXPECT_FALSE(OVNLocalStorage::__verifyAndFixDatabaseLocationsWithAppPlistDict(dict, home.path()));
}

// Sample preferences holding a date and an integer besides the path, so a rewrite can be checked
// for keeping value types.
const char* kPreferences =
    "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
    "<key>WebDatabaseDirectory</key><string>/old/container/Library/Caches</string>"
    "<key>Installed</key><date>2024-05-01T10:00:00Z</date>"
    "<key>Count</key><integer>3</integer></dict></plist>";

// The preferences file is the app's own, in its home; the identifier cannot lead elsewhere.
TEST(DatabaseLocationsTest, OnlyTheAppsOwnPreferencesAreReadAndTheirTypesKept) {
  platform::ScopedTestHome home;
  const fs::path root = home.path() + "-outside";
  const fs::path bundle = root / "bundles" / "App.app";
  fs::create_directories(bundle);
  // Writes an Info.plist carrying the given identifier and makes its bundle the main one.
  auto identify = [&](const std::string& identifier) {
    platform::FileUtil::writeAtomically(
        (bundle / "Info.plist").string(),
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
        "<string>" +
            identifier + "</string></dict></plist>");
    ASSERT_TRUE(platform::Bundle::setMainBundlePath(bundle.string()));
  };
  // Beside the bundle, and where "../" steps would lead from there: neither is touched.
  const fs::path beside = root / "bundles/Library/Preferences/org.fennor.storage.plist";
  const fs::path victim = root / "victim/target.plist";
  for (const fs::path& file : {beside, victim}) {
    fs::create_directories(file.parent_path());
    platform::FileUtil::writeAtomically(file.string(), kPreferences);
  }
  // Both the identifier with ../ steps and the plain one are tried while the home has no
  // preferences file. The file beside the bundle and the file the steps point to must both stay
  // unchanged, and nothing is logged.
  identify("../../../victim/target");
  platform::LogCapture quiet(true);
  OVNLocalStorage::__verifyAndFixDatabaseLocations();
  identify("org.fennor.storage");
  OVNLocalStorage::__verifyAndFixDatabaseLocations();
  EXPECT_TRUE(quiet.lines().empty());
  EXPECT_EQ(contents(beside.string()), kPreferences);
  EXPECT_EQ(contents(victim.string()), kPreferences);

  const std::string own = home.path() + "/Library/Preferences/org.fennor.storage.plist";
  fs::create_directories(fs::path(own).parent_path());
  platform::FileUtil::writeAtomically(own, kPreferences);
  // Now that the home holds the file, it is rewritten: the path moves under the home, while the
  // date and integer entries keep their types.
  OVNLocalStorage::__verifyAndFixDatabaseLocations();
  EXPECT_EQ(quiet.lines(), std::vector<std::string>{"Fix applied for database locations?: YES"});
  const std::string written = contents(own);
  EXPECT_NE(written.find("<date>2024-05-01T10:00:00Z</date>"), std::string::npos) << written;
  EXPECT_NE(written.find("<integer>3</integer>"), std::string::npos) << written;
  EXPECT_NE(written.find("<string>" + home.path() + "/Library/"), std::string::npos) << written;
  platform::Bundle::setMainBundlePath("");
  // root lies outside the scoped home, so it is removed here.
  fs::remove_all(root);
}

}  // namespace
