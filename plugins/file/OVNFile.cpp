/*
 * Implements the File plugin. At start it registers the named file systems: temporary, persistent
 * as a setting chooses, assets-library, and the extras from a list. Each gets the command
 * delegate's URL transformer, and local ones also get a guard on registered roots. Most actions
 * resolve their URL argument to a file-system URL and the registered file system of that name,
 * pass the work to it and send its answer under the command's callback id. Copy and move run in
 * the background, and metadata answers when the file system calls back. Initialisation publishes
 * one instance process-wide, so other code can resolve file-system URLs through the class
 * registry.
 */
#include "plugins/file/OVNFile.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "host/OVNViewController.h"
#include "host/bridge/OVNCommandDelegate.h"
#include "host/bridge/OVNInvokedUrlCommand.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/FileUtil.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/Values.h"
#include "platform/web/WebView.h"
#include "plugins/file/OVNAssetLibraryFilesystem.h"
#include "plugins/file/OVNFilesystemURLProtocol.h"
#include "plugins/file/OVNLocalFilesystem.h"

using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// This list is used when the host's settings give no "iosextrafilesystems".
constexpr const char* kDefaultExtraFilesystems =
    "library,library-nosync,documents,documents-nosync,cache,bundle,root";

// This state is shared by every instance: the published plugin and whether it belongs to the
// host's view controller.
struct ProcessWide {
  std::mutex mutex;
  std::shared_ptr<OVNFile> instance;
  bool hasViewController = false;
};

ProcessWide& processWide() {
  // It is allocated on first use and never deleted, so no static destructor runs for it at exit.
  static ProcessWide* state = new ProcessWide;
  return *state;
}

std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool createDirectories(const std::string& path, std::string* error = nullptr) {
  std::error_code code;
  fs::create_directories(path, code);
  if (code && error) *error = code.message();
  // A directory that already exists counts as success, because create_directories reports no error
  // for it. Any other failure fills `error` when one is given.
  return !code && fs::is_directory(path);
}

// Whether `path` is `root` or lies below it (whole components).
bool isAtOrBelow(const std::string& root, const std::string& path) {
  // Whole components only: with root "/a/b", "/a/b/c" is below it and "/a/bc" is not. Root "/"
  // holds every absolute path.
  if (path == root) return true;
  if (root == "/") return !path.empty() && path.front() == '/';
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
         path[root.size()] == '/';
}

// A text argument (a URL, a name, a path). One holding a NUL counts as none: the system
// calls would see it cut there and act on another name than the one answered.
std::optional<std::string> textArgument(const OVNPlugin::Command& command, size_t index) {
  auto value = command->argumentAtIndex(index);
  if (!value || !value->is_string()) return std::nullopt;
  const std::string& text = value->get_ref<const std::string&>();
  if (text.find('\0') != std::string::npos) return std::nullopt;
  return text;
}

int64_t numberArgument(const OVNPlugin::Command& command, size_t index) {
  // An argument that is missing or not a number counts as 0.
  return platform::integerValue(command->argumentAtIndex(index), 0);
}

}  // namespace

// Registry ---------------------------------------------------------------------------------

std::shared_ptr<OVNFile> OVNFile::processWideInstance() {
  std::lock_guard lock(processWide().mutex);
  // Empty until an instance has finished pluginInitialize, and again after a reset.
  return processWide().instance;
}

void OVNFile::resetProcessWideInstance() {
  std::lock_guard lock(processWide().mutex);
  processWide().instance.reset();
  processWide().hasViewController = false;
}

void OVNFile::publishAsProcessWide() {
  // Only an instance whose view controller is the host's own counts as the host instance.
  bool hostInstance = std::dynamic_pointer_cast<OVNViewController>(viewController()) != nullptr;
  auto self = std::static_pointer_cast<OVNFile>(shared_from_this());
  std::lock_guard lock(processWide().mutex);
  // A helper instance (no host view controller, default preferences) must not take the
  // place of the host's own "File": loads would then miss its configured file systems.
  if (!hostInstance && processWide().instance && processWide().hasViewController) return;
  // Otherwise the newer instance replaces the published one, including one host instance replacing
  // another.
  processWide().instance = std::move(self);
  processWide().hasViewController = hostInstance;
}

std::vector<std::shared_ptr<OVNFileSystem>> OVNFile::fileSystems() const {
  std::lock_guard lock(mutex_);
  return fileSystems_;
}

void OVNFile::registerFilesystem(const std::shared_ptr<OVNFileSystem>& fs) {
  if (!fs) return;
  // A weak reference, so the file system's closures do not keep the plugin alive. Once the plugin
  // is gone, the transformer returns URLs unchanged and the root guard answers false.
  std::weak_ptr<OVNFile> weakSelf = std::static_pointer_cast<OVNFile>(shared_from_this());
  if (commandDelegate()) {
    // The transformer is only installed when a delegate exists now. Its delegate and transformer
    // are looked up at each call, and a URL is returned unchanged when either is missing.
    fs->setUrlTransformer([weakSelf](const std::string& url) {
      auto self = weakSelf.lock();
      auto delegate = self ? self->commandDelegate() : nullptr;
      OVNUrlTransformer transformer = delegate ? delegate->urlTransformer() : nullptr;
      return transformer ? transformer(url) : url;
    });
  }
  if (auto local = std::dynamic_pointer_cast<OVNLocalFilesystem>(fs)) {
    // The guard answers whether the path is a registered local root or a folder above one.
    local->setRootGuard([weakSelf](const std::string& path) {
      auto self = weakSelf.lock();
      return self && self->holdsFileSystemRoot(path);
    });
  }
  std::lock_guard lock(mutex_);
  // Registration order is the type index requestFileSystem uses, and it also breaks ties when
  // several file systems match.
  fileSystems_.push_back(fs);
}

bool OVNFile::holdsFileSystemRoot(const std::string& devicePath) const {
  for (const auto& fs : fileSystems()) {
    auto local = std::dynamic_pointer_cast<OVNLocalFilesystem>(fs);
    // The argument order asks whether a root lies at or below devicePath: "/var/app" holds a root
    // at "/var/app/Documents".
    if (local && isAtOrBelow(devicePath, local->fsRoot())) return true;
  }
  return false;
}

bool OVNFile::insideRegisteredRoot(const std::string& devicePath) const {
  for (const auto& fs : fileSystems()) {
    auto local = std::dynamic_pointer_cast<OVNLocalFilesystem>(fs);
    if (local && platform::FileUtil::confine(local->fsRoot(), devicePath)) return true;
  }
  return false;
}

std::shared_ptr<OVNFileSystem> OVNFile::fileSystemByName(const std::string& name) const {
  for (const auto& fs : fileSystems()) {
    // When names repeat, the first registered file system of that name is used.
    if (fs->name() == name) return fs;
  }
  return nullptr;
}

std::shared_ptr<OVNFileSystem> OVNFile::filesystemForURL(const OVNFilesystemURL& localURI) const {
  if (!localURI.fileSystemName()) return nullptr;
  // A URL with no file-system name belongs to none.
  return fileSystemByName(*localURI.fileSystemName());
}

std::optional<OVNFilesystemURL> OVNFile::fileSystemURLforArg(const std::string& urlArg) const {
  if (urlArg.starts_with("file://")) {
    auto url = platform::Url::parse(urlArg);
    auto path = url ? url->filePath() : std::nullopt;
    // A file URL that does not parse, has no path or has a NUL in its path resolves to nothing.
    if (!path || path->find('\0') != std::string::npos) return std::nullopt;
    // Links resolved, so a path through a link names the file system it really lies in.
    std::error_code code;
    // weakly_canonical resolves the links of the part that exists and keeps a missing tail as
    // written, so a file not yet created still resolves.
    fs::path resolved = fs::weakly_canonical(*path, code);
    if (code) return std::nullopt;
    return fileSystemURLforLocalPath(withoutTrailingSlash(resolved.string()));
  }
  // Any other text is read as a file-system URL as it is.
  return OVNFilesystemURL::fileSystemURLWithString(urlArg);
}

std::optional<OVNFilesystemURL> OVNFile::fileSystemURLforLocalPath(
    const std::string& localPath) const {
  std::optional<OVNFilesystemURL> best;
  for (const auto& fs : fileSystems()) {
    auto url = fs->URLforFilesystemPath(localPath);
    // A file system that cannot express the path, or gives a URL without a full path, is passed
    // over.
    if (!url || !url->fullPath()) continue;
    // The shortest full path comes from the deepest root; the first wins a tie.
    if (!best || url->fullPath()->size() < best->fullPath()->size()) best = std::move(url);
  }
  return best;
}

std::optional<std::string> OVNFile::filesystemPathForURL(const OVNFilesystemURL& localURI) const {
  if (!localURI.fileSystemName()) return std::nullopt;
  for (const auto& fs : fileSystems()) {
    if (fs->name() != *localURI.fileSystemName()) continue;
    // Each file system of the URL's name is asked in turn, and the first one giving a path
    // answers.
    if (auto path = fs->filesystemPathForURL(localURI)) return path;
  }
  return std::nullopt;
}

std::optional<std::string> OVNFile::filesystemPathForURL(const json& fileSystemURL) {
  // A record must be an object with a string "url"; anything else resolves to nothing.
  if (!fileSystemURL.is_object()) return std::nullopt;
  auto url = fileSystemURL.find("url");
  if (url == fileSystemURL.end() || !url->is_string()) return std::nullopt;
  return filesystemPathForURL(OVNFilesystemURL::fileSystemURLWithString(url->get<std::string>()));
}

std::optional<json> OVNFile::makeEntryForPath(const std::string& fullPath,
                                              const std::string& fsName, bool isDirectory) const {
  auto fs = fileSystemByName(fsName);
  if (!fs) return std::nullopt;
  return fs->makeEntryForPath(fullPath, isDirectory);
}

std::optional<json> OVNFile::makeEntryForLocalURL(const OVNFilesystemURL& localURL) const {
  auto fs = filesystemForURL(localURL);
  if (!fs) return std::nullopt;
  return fs->makeEntryForLocalURL(localURL);
}

std::optional<json> OVNFile::makeEntryForURL(const platform::Url& url) const {
  auto local = fileSystemURLforArg(url.absoluteString());
  if (!local) return std::nullopt;
  return makeEntryForLocalURL(*local);
}

// Initialisation ---------------------------------------------------------------------------

void OVNFile::pluginInitialize() {
  // The URL protocol is registered first, before any file system exists.
  OVNFilesystemURLProtocol::registerClass();
  {
    std::lock_guard lock(mutex_);
    // The list is emptied, so initialising again does not register every file system twice.
    fileSystems_.clear();
  }
  appLibraryPath_ = platform::Sandbox::libraryDirectory() + "/files";
  appTempPath_ = withoutTrailingSlash(platform::Sandbox::temporaryDirectory());
  rootDocsPath_ = platform::Sandbox::documentsDirectory();

  auto controller = std::dynamic_pointer_cast<OVNViewController>(viewController());
  auto setting = [&](const char* key) -> std::optional<std::string> {
    if (!controller) return std::nullopt;
    const json& settings = controller->settings();
    auto it = settings.find(key);
    if (it == settings.end() || !it->is_string()) return std::nullopt;
    // Setting values are lowercased, so "Library" and "library" match alike.
    return platform::asciiLowercase(it->get<std::string>());
  };
  std::string location = setting("iospersistentfilelocation").value_or("compatibility");

  std::string error;
  // The temporary folder is created if it is missing; the file system is only registered when that
  // succeeds.
  if (createDirectories(appTempPath_, &error)) {
    registerFilesystem(OVNLocalFilesystem::create("temporary", appTempPath_));
  } else {
    platform::log("Unable to create temporary directory: %@", error);
  }
  if (location == "library") {
    if (createDirectories(appLibraryPath_, &error)) {
      registerFilesystem(OVNLocalFilesystem::create("persistent", appLibraryPath_));
    } else {
      platform::log("Unable to create library directory: %@", error);
    }
  } else if (location == "compatibility") {
    // In compatibility mode persistent files live in the Documents folder, which is used without
    // being created.
    registerFilesystem(OVNLocalFilesystem::create("persistent", rootDocsPath_));
  } else {
    // A configuration the plugin cannot work with stops its own start, not the shell's.
    platform::log(
        "File plugin configuration error: Please set iosPersistentFileLocation in config.xml to "
        "one of \"library\" (for new applications) or \"compatibility\" (for compatibility with "
        "previous versions)");
    // Returning here leaves only the temporary file system registered: no assets-library, extras
    // or admission, and the instance is not published.
    return;
  }
  registerFilesystem(OVNAssetLibraryFilesystem::create("assets-library"));

  std::vector<std::string> extras;
  std::string list = setting("iosextrafilesystems").value_or(kDefaultExtraFilesystems);
  // The list is split at every comma with nothing trimmed. "cache,bundle" gives two names, while
  // an empty item ("a,,b") or a space around a name gives a name that is logged as unrecognized.
  for (size_t pos = 0;;) {
    size_t comma = list.find(',', pos);
    extras.push_back(
        list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  std::string library = platform::Sandbox::libraryDirectory();
  std::string documents = platform::Sandbox::documentsDirectory();
  const std::vector<std::pair<std::string, std::string>> roots = {
      {"library", library},
      {"library-nosync", library + "/NoCloud"},
      {"documents", documents},
      {"documents-nosync", documents + "/NoCloud"},
      {"cache", platform::Sandbox::cachesDirectory()},
      {"bundle",
       platform::Bundle::mainBundle() ? platform::Bundle::mainBundle()->bundlePath() : ""},
      // The app's home: the phone's sandbox bounds "/", nothing here would.
      {"root", platform::Sandbox::home()},
  };
  auto rootOf = [&](const std::string& name) -> std::optional<std::string> {
    for (const auto& [known, root] : roots) {
      if (known == name) return root;
    }
    return std::nullopt;
  };
  auto listed = [&](const std::string& name) {
    return std::find(extras.begin(), extras.end(), name) != extras.end();
  };
  // The no-sync folders are created and excluded from backup only when their file system is
  // listed.
  for (const char* name : {"library-nosync", "documents-nosync"}) {
    if (!listed(name)) continue;
    // rootOf always finds these two names, since both are in the table above.
    std::string root = *rootOf(name);
    createDirectories(root);
    platform::FileUtil::setExcludedFromBackup(root, true);
  }
  std::vector<std::string> registered;
  for (const std::string& name : extras) {
    // A name listed twice is registered once.
    if (std::find(registered.begin(), registered.end(), name) != registered.end()) continue;
    if (auto root = rootOf(name)) {
      // Without a home or bundle there is no folder to root it at.
      if (root->empty()) continue;
      registerFilesystem(OVNLocalFilesystem::create(name, *root, name == "bundle"));
      registered.push_back(name);
    } else {
      platform::log("Unrecognized extra filesystem identifier: %@", name);
    }
  }
  admitLoadsFromAppPages(controller);
  publishAsProcessWide();
}

void OVNFile::admitLoadsFromAppPages(const std::shared_ptr<OVNViewController>& controller) {
  // Without a host view controller, no admission rule is set on any web view.
  if (!controller) return;
  // The page's ovnfile loads are answered only while it is one of the app's own: the phone's
  // web view never loaded them at all, so no other page may read files through them.
  auto web = std::dynamic_pointer_cast<platform::WebView>(controller->webView());
  if (!web) return;
  std::weak_ptr<OVNViewController> weakController = controller;
  // The admission is checked on each request: once the host is gone, or its page is not one of the
  // app's own, the load is refused.
  web->setURLProtocolAdmission([weakController](const platform::URLRequest&) {
    auto host = weakController.lock();
    return host && host->isAppOwnPage();
  });
}

// Actions ----------------------------------------------------------------------------------

OVNPlugin::Action OVNFile::actionFor(const std::string& name) {
  static const ActionTable<OVNFile> table = {
      {"requestFileSystem", &OVNFile::requestFileSystem},
      {"requestAllFileSystems", &OVNFile::requestAllFileSystems},
      {"requestAllPaths", &OVNFile::requestAllPaths},
      {"resolveLocalFileSystemURI", &OVNFile::resolveLocalFileSystemURI},
      {"getFile", &OVNFile::getFile},
      {"getDirectory", &OVNFile::getDirectory},
      {"getParent", &OVNFile::getParent},
      {"setMetadata", &OVNFile::setMetadata},
      {"remove", &OVNFile::remove},
      {"removeRecursively", &OVNFile::removeRecursively},
      {"copyTo", &OVNFile::copyTo},
      {"moveTo", &OVNFile::moveTo},
      {"getFileMetadata", &OVNFile::getFileMetadata},
      {"readEntries", &OVNFile::readEntries},
      {"testFileExists", &OVNFile::testFileExists},
      {"testDirectoryExists", &OVNFile::testDirectoryExists},
      {"getFreeDiskSpace", &OVNFile::getFreeDiskSpace},
      {"_getLocalFilesystemPath", &OVNFile::_getLocalFilesystemPath},
      {"readAsText", &OVNFile::readAsText},
      {"readAsDataURL", &OVNFile::readAsDataURL},
      {"readAsArrayBuffer", &OVNFile::readAsArrayBuffer},
      {"readAsBinaryString", &OVNFile::readAsBinaryString},
      {"write", &OVNFile::write},
      {"truncate", &OVNFile::truncate},
  };
  // Names not in the table go to the base plugin.
  if (auto action = bindAction(this, table, name)) return action;
  return OVNPlugin::actionFor(name);
}

void OVNFile::send(std::shared_ptr<const OVNPluginResult> result, const Command& command) const {
  // Without a command delegate the result is dropped.
  if (auto delegate = commandDelegate())
    delegate->sendPluginResult(std::move(result), command->callbackId());
}

void OVNFile::inBackground(const Command& command, int failureCode,
                           std::function<void()> block) const {
  std::weak_ptr<const OVNFile> weakSelf =
      std::static_pointer_cast<const OVNFile>(shared_from_this());
  // While the plugin lives, an exception from the block is logged and answered with an I/O error
  // of failureCode. After the plugin is gone, the block runs without that guard.
  auto guarded = [weakSelf, command, failureCode, block = std::move(block)] {
    if (auto self = weakSelf.lock()) {
      self->answeringOnThrow(command, failureCode, block);
    } else {
      block();  // answers nothing: its plugin is gone
    }
  };
  // Without a delegate the work runs at once, on the calling thread.
  if (auto delegate = commandDelegate()) {
    delegate->runInBackground(std::move(guarded));
  } else {
    guarded();
  }
}

void OVNFile::answeringOnThrow(const Command& command, int failureCode,
                               const std::function<void()>& work) const {
  try {
    work();
    return;
  } catch (const std::exception& e) {
    platform::log("File action %@ failed: %@", command->methodName(), std::string(e.what()));
  } catch (...) {
    platform::log("File action %@ failed", command->methodName());
  }
  // Reached only after a throw. The command is answered with the action's own failure code.
  send(OVNFileSystem::ioError(failureCode), command);
}

std::optional<OVNFile::Target> OVNFile::targetAt(const Command& command, size_t index) const {
  auto text = textArgument(command, index);
  std::optional<OVNFilesystemURL> url = text ? fileSystemURLforArg(*text) : std::nullopt;
  auto fs = url ? filesystemForURL(*url) : nullptr;
  if (!fs) {
    // An argument that is not text, does not resolve, or names no registered file system is
    // answered NotFound here, so callers only return.
    send(OVNFileSystem::ioError(OVNFileErrorNotFound), command);
    return std::nullopt;
  }
  return Target{std::move(*url), std::move(fs)};
}

void OVNFile::requestFileSystem(Command command) {
  int64_t type = numberArgument(command, 0);
  auto size = static_cast<uint64_t>(numberArgument(command, 1));
  auto systems = fileSystems();
  // A negative type turns into a huge unsigned value and is refused like any index past the list.
  // For example, type -1 or type 9 with 8 file systems answers NotFound.
  if (static_cast<uint64_t>(type) >= systems.size()) {
    platform::log("No filesystem of type requested");
    send(OVNFileSystem::error(OVNFileErrorNotFound), command);
    return;
  }
  struct statvfs info;
  // The requested size is compared with the free space of the Documents volume. For example, 10
  // free blocks of 4096 bytes give 40960, so a size of 50000 answers QuotaExceeded. If statvfs
  // fails, no check is made.
  if (::statvfs(rootDocsPath_.c_str(), &info) == 0 &&
      static_cast<uint64_t>(info.f_bavail) * info.f_frsize < size) {
    send(OVNFileSystem::ioError(OVNFileErrorQuotaExceeded), command);
    return;
  }
  const auto& fs = systems[static_cast<size_t>(type)];
  // The answer is the file system's name and an entry for its root folder.
  send(OVNFileSystem::ok({{"name", fs->name()}, {"root", fs->makeEntryForPath("/", true)}}),
       command);
}

void OVNFile::requestAllFileSystems(Command command) {
  json entries = json::array();
  for (const auto& fs : fileSystems()) entries.push_back(fs->makeEntryForPath("/", true));
  send(OVNFileSystem::ok(std::move(entries)), command);
}

void OVNFile::requestAllPaths(Command command) {
  std::string library = platform::Sandbox::libraryDirectory();
  // Each call makes sure both folders exist and marks NoCloud excluded from backup, before their
  // URLs are answered.
  createDirectories(library + "/Cloud");
  createDirectories(library + "/NoCloud");
  platform::FileUtil::setExcludedFromBackup(library + "/NoCloud", true);
  auto fileURL = [](const std::string& path) {
    return platform::Url::fileURLWithPath(path, true).absoluteString();
  };
  auto bundle = platform::Bundle::mainBundle();
  json paths = {
      {"applicationDirectory", fileURL(bundle ? bundle->bundlePath() : "")},
      {"applicationStorageDirectory", fileURL(fs::path(library).parent_path().string())},
      {"dataDirectory", fileURL(library + "/NoCloud")},
      {"syncedDataDirectory", fileURL(library + "/Cloud")},
      {"documentsDirectory", fileURL(platform::Sandbox::documentsDirectory())},
      {"cacheDirectory", fileURL(platform::Sandbox::cachesDirectory())},
      {"tempDirectory", fileURL(platform::Sandbox::temporaryDirectory())},
  };
  send(OVNFileSystem::ok(std::move(paths)), command);
}

void OVNFile::resolveLocalFileSystemURI(Command command) {
  auto text = textArgument(command, 0);
  if (!text) {
    send(OVNFileSystem::ioError(OVNFileErrorNotFound), command);
    return;
  }
  // Decoded and encoded again, so characters written unescaped (spaces) become escapes.
  std::string decoded = platform::percentDecode(*text).value_or(*text);
  // Text that does not decode is encoded as given. For example, ".../persistent/my file.txt" and
  // ".../persistent/my%20file.txt" both resolve to "my%20file.txt".
  auto url =
      fileSystemURLforArg(platform::percentEncode(decoded, platform::UrlCharacterSet::UrlText));
  auto fs = url ? filesystemForURL(*url) : nullptr;
  if (!fs) {
    // An unresolvable URL here is answered as an encoding error, unlike targetAt's NotFound.
    send(OVNFileSystem::error(OVNFileErrorEncoding), command);
    return;
  }
  send(fs->entryForLocalURI(*url), command);
}

void OVNFile::getFile(Command command) {
  auto target = targetAt(command, 0);
  if (!target) return;
  auto path = textArgument(command, 1);
  if (!path) {
    send(OVNFileSystem::ioError(OVNFileErrorEncoding), command);
    return;
  }
  // Options default to null when the third argument is absent.
  json options = command->argumentAtIndex(2, json(nullptr));
  send(target->fs->getFileForURL(target->url, *path, options), command);
}

void OVNFile::getDirectory(Command command) {
  json arguments = command->arguments();
  // Options that are not an object are replaced by one. getDir is then set, and the request goes
  // through getFile as a new command under the same callback id.
  json options = arguments.size() > 2 && arguments[2].is_object() ? arguments[2] : json::object();
  options["getDir"] = 1;
  if (arguments.size() > 2) {
    arguments[2] = options;
  } else {
    arguments.push_back(options);
  }
  getFile(std::make_shared<const OVNInvokedUrlCommand>(
      arguments, command->callbackId(), command->className(), command->methodName()));
}

void OVNFile::getParent(Command command) {
  if (auto target = targetAt(command, 0)) send(target->fs->getParentForURL(target->url), command);
}

void OVNFile::setMetadata(Command command) {
  auto target = targetAt(command, 0);
  if (!target) return;
  json options = command->argumentAtIndex(1, json(nullptr));
  send(target->fs->setMetadataForURL(target->url, options), command);
}

void OVNFile::remove(Command command) {
  auto target = targetAt(command, 0);
  if (!target) return;
  // An empty or missing full path is refused before the file system sees it.
  if (target->url.fullPath().value_or("").empty()) {
    send(OVNFileSystem::ioError(OVNFileErrorNoModificationAllowed), command);
    return;
  }
  send(target->fs->removeFileAtURL(target->url), command);
}

void OVNFile::removeRecursively(Command command) {
  auto target = targetAt(command, 0);
  if (!target) return;
  // The same refusal as remove applies before the recursive removal is asked for.
  if (target->url.fullPath().value_or("").empty()) {
    send(OVNFileSystem::ioError(OVNFileErrorNoModificationAllowed), command);
    return;
  }
  send(target->fs->recursiveRemoveFileAtURL(target->url), command);
}

void OVNFile::copyTo(Command command) {
  doCopyMove(command, true);
}
void OVNFile::moveTo(Command command) {
  doCopyMove(command, false);
}

void OVNFile::doCopyMove(const Command& command, bool isCopy) {
  auto source = targetAt(command, 0);
  if (!source) return;
  auto destination = targetAt(command, 1);
  if (!destination) return;
  std::optional<std::string> newName;
  // A third argument that is present but not text leaves no name, and it is answered as an
  // encoding error below. With no third argument, the source's last path component is used.
  if (command->arguments().size() >= 3) {
    newName = textArgument(command, 2);
  } else if (source->url.url()) {
    newName = source->url.url()->lastPathComponent();
  }
  // A name holding ':' is refused.
  if (!newName || newName->find(':') != std::string::npos) {
    send(OVNFileSystem::ioError(OVNFileErrorEncoding), command);
    return;
  }
  std::weak_ptr<OVNFile> weakSelf = std::static_pointer_cast<OVNFile>(shared_from_this());
  // An exception in the background answers Abort. The file system's answer is sent only while the
  // plugin still exists.
  inBackground(command, OVNFileErrorAbort,
               [weakSelf, command, source = std::move(*source),
                destination = std::move(*destination), newName = std::move(*newName), isCopy] {
                 destination.fs->copyFileToURL(destination.url, newName, source.fs, source.url,
                                               isCopy,
                                               [weakSelf, command](OVNFileSystem::Answer result) {
                                                 if (auto self = weakSelf.lock())
                                                   self->send(result, command);
                                               });
               });
}

void OVNFile::getFileMetadata(Command command) {
  auto target = targetAt(command, 0);
  if (!target) return;
  std::weak_ptr<OVNFile> weakSelf = std::static_pointer_cast<OVNFile>(shared_from_this());
  // The answer comes whenever the file system calls back, possibly on another queue.
  target->fs->getFileMetadataForURL(target->url, [weakSelf, command](OVNFileSystem::Answer result) {
    if (auto self = weakSelf.lock()) self->send(result, command);
  });
}

void OVNFile::readEntries(Command command) {
  if (auto target = targetAt(command, 0)) send(target->fs->readEntriesAtURL(target->url), command);
}

void OVNFile::testFileExists(Command command) {
  auto path = textArgument(command, 0);
  struct stat st;
  // Only a path inside a registered local root is looked at, and the answer is 1 or 0, never an
  // error. stat follows links, so a link to an existing file counts as existing.
  bool exists = path && insideRegisteredRoot(*path) && ::stat(path->c_str(), &st) == 0;
  send(OVNPluginResult::resultWithStatusMessageAsInt(OVNCommandStatusOK, exists ? 1 : 0), command);
}

void OVNFile::testDirectoryExists(Command command) {
  auto path = textArgument(command, 0);
  struct stat st;
  bool exists =
      path && insideRegisteredRoot(*path) && ::stat(path->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  send(OVNPluginResult::resultWithStatusMessageAsInt(OVNCommandStatusOK, exists ? 1 : 0), command);
}

void OVNFile::getFreeDiskSpace(Command command) {
  struct statvfs info;
  unsigned long long free = 0;
  // Free space is measured on the Documents volume, in blocks available to the app times the block
  // size. A failed statvfs answers "0".
  if (::statvfs(rootDocsPath_.c_str(), &info) == 0) {
    free = static_cast<unsigned long long>(info.f_bavail) * info.f_frsize;
  }
  // The count is sent as decimal text rather than a number.
  send(OVNPluginResult::resultWithStatusMessageAsString(OVNCommandStatusOK,
                                                        platform::format("%qu", free)),
       command);
}

void OVNFile::_getLocalFilesystemPath(Command command) {
  auto text = textArgument(command, 0);
  auto url = text ? fileSystemURLforArg(*text) : std::nullopt;
  // The URL is resolved through the registered file systems of its name; failing anywhere answers
  // an error status with a fixed message.
  auto path = url ? filesystemPathForURL(*url) : std::nullopt;
  if (!path) {
    send(OVNPluginResult::resultWithStatusMessageAsString(OVNCommandStatusError,
                                                          "Cannot resolve URL to a file"),
         command);
    return;
  }
  send(OVNPluginResult::resultWithStatusMessageAsString(OVNCommandStatusOK, *path), command);
}

// Classes by name --------------------------------------------------------------------------

void registerFileClasses() {
  registerPluginClass<OVNFile>("OVNFile");
  platform::ClassRegistry::shared().registerOperation(
      "OVNFilesystemURL", "fileSystemURLWithString:", [](const json& argument) {
        // A non-string argument gives a record whose three fields are all null.
        if (!argument.is_string()) {
          return json{{"url", nullptr}, {"fileSystemName", nullptr}, {"fullPath", nullptr}};
        }
        return OVNFilesystemURL::fileSystemURLWithString(argument.get<std::string>()).record();
      });
  // The local path of a file-system URL record as the host's own file plugin resolves it
  // (under the app's preferences); null when there is none or it resolves nothing. Code that
  // does not link the plugin (the map helpers) asks this instead of preparing its own.
  platform::ClassRegistry::shared().registerOperation(
      "OVNFile", "filesystemPathForURL:", [](const json& record) -> json {
        auto plugin = OVNFile::processWideInstance();
        // When no instance is published, or the record resolves nothing, the operation answers
        // null.
        auto path = plugin ? plugin->filesystemPathForURL(record) : std::nullopt;
        return path ? json(*path) : json(nullptr);
      });
}
