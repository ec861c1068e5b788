/*
 * Presents the photo library as the read-only "assets-library" file system. Entries and URLs are
 * built from full paths as text only. Every operation that would change, create or list anything
 * answers at once with a fixed error. Reads and metadata look the asset up through PhotoLibrary
 * and answer from its result or failure block. An "ovnfile" URL is turned into an assets-library
 * URL by cutting a fixed prefix from its text.
 */
#include "plugins/file/OVNAssetLibraryFilesystem.h"

#include <algorithm>
#include <new>
#include <utility>

#include "platform/foundation/Log.h"
#include "platform/media/PhotoLibrary.h"
#include "plugins/file/OVNLocalFilesystem.h"

using json = nlohmann::json;

namespace {

// This is the text cut from an ovnfile URL; whatever follows it becomes the path of the
// assets-library URL.
constexpr std::string_view kLocalPrefix = "ovnfile://localhost/assets-library";

OVNFileSystem::Answer malformed(const std::string& text) {
  return OVNPluginResult::resultWithStatusMessageAsString(OVNCommandStatusMalformedUrl, text);
}

}  // namespace

std::shared_ptr<OVNAssetLibraryFilesystem> OVNAssetLibraryFilesystem::create(std::string name) {
  auto made = std::make_shared<OVNAssetLibraryFilesystem>();
  made->setName(std::move(name));
  return made;
}

std::string OVNAssetLibraryFilesystem::assetLibraryURLForLocalURL(const OVNFilesystemURL& url) {
  // A file-system URL with no parsed URL gives an empty string, which names no asset.
  if (!url.url()) return "";
  const std::string& text = url.url()->absoluteString();
  if (url.url()->scheme() == "ovnfile") {
    return "assets-library:/" +
           (text.size() > kLocalPrefix.size() ? text.substr(kLocalPrefix.size()) : std::string());
  }
  // A URL of any other scheme is used as it is, assumed to be an assets-library URL already.
  return text;
}

std::optional<std::string> OVNAssetLibraryFilesystem::getMimeTypeFromPath(const std::string& path) {
  return OVNLocalFilesystem::getMimeTypeFromPath(path);
}

json OVNAssetLibraryFilesystem::makeEntryForPath(const std::string& fullPath, bool isDir) {
  std::string path = fullPath;
  // Only fullPath gets the directory slash. The name and nativeURL come from the path as given,
  // and nativeURL passes through the URL transformer.
  if (isDir && !path.ends_with('/')) path += "/";
  return {{"isFile", !isDir},
          {"isDirectory", isDir},
          {"name", OVNFileSystem::lastPathComponent(fullPath)},
          {"fullPath", path},
          {"filesystemName", name()},
          {"nativeURL", transformedURL("assets-library:/" + fullPath)}};
}

std::optional<json> OVNAssetLibraryFilesystem::makeEntryForLocalURL(const OVNFilesystemURL& url) {
  // Every item is described as a file. A URL without a full path gives an entry for the empty
  // path.
  return makeEntryForPath(url.fullPath().value_or(""), false);
}

OVNFileSystem::Answer OVNAssetLibraryFilesystem::entryForLocalURI(const OVNFilesystemURL& url) {
  // The dereference holds because makeEntryForLocalURL here always returns an entry.
  return ok(*makeEntryForLocalURL(url));
}

OVNFileSystem::Answer OVNAssetLibraryFilesystem::getFileForURL(const OVNFilesystemURL&,
                                                               const std::string&, const json&) {
  return malformed("getFile not supported for assets-library URLs.");
}

OVNFileSystem::Answer OVNAssetLibraryFilesystem::getParentForURL(const OVNFilesystemURL&) {
  return ioError(OVNFileErrorNotReadable);
}

OVNFileSystem::Answer OVNAssetLibraryFilesystem::setMetadataForURL(const OVNFilesystemURL&,
                                                                   const json&) {
  return metadataRefused(kMetadataRefusedMessage);
}

OVNFileSystem::Answer OVNAssetLibraryFilesystem::removeFileAtURL(const OVNFilesystemURL&) {
  return ioError(OVNFileErrorInvalidModification);
}

OVNFileSystem::Answer OVNAssetLibraryFilesystem::recursiveRemoveFileAtURL(const OVNFilesystemURL&) {
  return malformed("removeRecursively not supported for assets-library URLs.");
}

OVNFileSystem::Answer OVNAssetLibraryFilesystem::readEntriesAtURL(const OVNFilesystemURL&) {
  return malformed("readEntries not supported for assets-library URLs.");
}

OVNFileSystem::Answer OVNAssetLibraryFilesystem::truncateFileAtURL(const OVNFilesystemURL&,
                                                                   uint64_t) {
  return ioError(OVNFileErrorNoModificationAllowed);
}

OVNFileSystem::Answer OVNAssetLibraryFilesystem::writeToFileAtURL(const OVNFilesystemURL&,
                                                                  std::span<const uint8_t>, bool) {
  return ioError(OVNFileErrorNoModificationAllowed);
}

void OVNAssetLibraryFilesystem::copyFileToURL(const OVNFilesystemURL&, const std::string&,
                                              const std::shared_ptr<OVNFileSystem>&,
                                              const OVNFilesystemURL&, bool,
                                              AnswerCallback callback) {
  if (callback) callback(ioError(OVNFileErrorInvalidModification));
}

void OVNAssetLibraryFilesystem::readFileAtURL(const OVNFilesystemURL& localURL, int64_t start,
                                              int64_t end, ReadCallback callback) {
  // Both blocks share one completion, taken by the first that answers: a failure reported
  // after the result block threw does not answer twice.
  auto shared = std::make_shared<ReadCallback>(std::move(callback));
  // std::exchange empties the shared slot, so only the first of the two blocks to call this
  // reaches the caller; later calls find nothing.
  auto answer = [shared](std::optional<Bytes> data, std::optional<std::string> mime, int code) {
    ReadCallback callback = std::exchange(*shared, nullptr);
    if (callback) callback(std::move(data), std::move(mime), code);
  };
  platform::PhotoLibrary::create()->assetForURL(
      assetLibraryURLForLocalURL(localURL),
      [answer, start, end](std::shared_ptr<const platform::PhotoAsset> asset) {
        // A missing asset and an asset with no default representation both answer NotFound.
        if (!asset || !asset->defaultRepresentation()) {
          answer(std::nullopt, std::nullopt, OVNFileErrorNotFound);
          return;
        }
        const auto& representation = *asset->defaultRepresentation();
        // A negative start counts as 0, and an end not past the start means the rest of the item.
        // For example, start 100, end 50 and size 1000 read 900 bytes; start 0 and end 200 read
        // 200.
        int64_t from = std::max<int64_t>(start, 0);
        int64_t length = from < end ? end - from : representation.size();
        int64_t available = std::max<int64_t>(representation.size() - from, 0);
        // The cap is checked on the bytes that would actually be read, before anything is
        // allocated, so an oversized request is answered NotReadable.
        if (std::min(length, available) > kMaxReadBytes) {
          answer(std::nullopt, std::nullopt, OVNFileErrorNotReadable);
          return;
        }
        Bytes data;
        try {
          // Failing to allocate is answered as an unreadable file, not thrown past the photo
          // library's block.
          data.resize(static_cast<size_t>(std::min(length, available)));
        } catch (const std::bad_alloc&) {
          answer(std::nullopt, std::nullopt, OVNFileErrorNotReadable);
          return;
        }
        // The buffer is trimmed to the count getBytes reports, so a short read returns only the
        // bytes that were filled.
        data.resize(representation.getBytes(data.data(), from, data.size()));
        answer(std::move(data), platform::preferredMIMETypeForUTI(representation.UTI()), 0);
      },
      [answer](const platform::PhotoLibraryError& failure) {
        // The failure is logged and answered as a security error with no data.
        platform::log("Error: %@", failure.localizedDescription);
        answer(std::nullopt, std::nullopt, OVNFileErrorSecurity);
      });
}

void OVNAssetLibraryFilesystem::getFileMetadataForURL(const OVNFilesystemURL& localURL,
                                                      AnswerCallback callback) {
  auto shared = std::make_shared<AnswerCallback>(std::move(callback));
  // Copied into the block, because the local URL is not kept until the look-up answers.
  std::string fullPath = localURL.fullPath().value_or("");
  platform::PhotoLibrary::create()->assetForURL(
      assetLibraryURLForLocalURL(localURL),
      [shared, fullPath](std::shared_ptr<const platform::PhotoAsset> asset) {
        // A caller that passed no callback gets no look-up answer.
        if (!*shared) return;
        if (!asset || !asset->defaultRepresentation()) {
          (*shared)(ioError(OVNFileErrorNotFound));
          return;
        }
        const auto& representation = *asset->defaultRepresentation();
        json record = {{"size", representation.size()},
                       {"fullPath", fullPath},
                       {"name", representation.filename()},
                       {"lastModifiedDate", asset->date() ? *asset->date() * 1000.0 : 0.0}};
        // A name of no known type leaves "type" out rather than claiming one.
        if (auto type = getMimeTypeFromPath(representation.filename())) record["type"] = *type;
        (*shared)(ok(std::move(record)));
      },
      [shared](const platform::PhotoLibraryError& failure) {
        // A library failure is answered as an I/O error carrying its localized description.
        if (*shared) {
          (*shared)(OVNPluginResult::resultWithStatusMessageAsString(OVNCommandStatusIOError,
                                                                     failure.localizedDescription));
        }
      });
}
