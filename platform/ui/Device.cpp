/*
 * Keeps the process-wide device: a replaceable profile with its screen scale mirrored into an
 * atomic, and orientation changes that post a notification only while generation is on. It also
 * makes and keeps a per-installation vendor identifier in the home's Library, cached per Library
 * directory, and compares dotted version texts numerically.
 */
#include "platform/ui/Device.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>
#include <vector>

#include <glib.h>

#include "platform/foundation/FileUtil.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Sandbox.h"

namespace platform {

Device& Device::current() {
  // Created on the first call and shared for the rest of the process.
  static Device device;
  return device;
}

void Device::setProfile(DeviceProfile profile) {
  profile_ = std::move(profile);
  // Mirrored so that screenScale() can be read off the main thread without touching profile_.
  screenScale_.store(profile_.screenScale, std::memory_order_relaxed);
}

namespace {

// Whether `text` is a UUID as identifierForVendor writes it: 8-4-4-4-12 upper-case hex digits.
bool isVendorIdentifier(const std::string& text) {
  // 36 characters are 32 hex digits plus four dashes.
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = text[i];
    // Lower-case hex is rejected, so a kept file written in lower case is replaced by a new
    // identifier.
    if (dash ? c != '-' : !(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F')))
      return false;
  }
  return true;
}

}  // namespace

std::string Device::identifierForVendor() const {
  if (!profile_.identifierForVendor.empty()) return profile_.identifierForVendor;
  const std::string library = Sandbox::libraryDirectory();
  // With no home there is nothing to read or write.
  if (library.empty()) return {};
  // Cached per Library path; switching to another home reads or makes that home's identifier.
  if (library == installationLibrary_) return installationIdentifier_;
  const std::string path = library + "/.identifierForVendor";
  std::string identifier;
  // Contents that fail the check, such as a trailing newline making them 37 characters, are
  // replaced.
  if (auto kept = FileUtil::readFile(path); kept && isVendorIdentifier(*kept)) {
    identifier = *kept;
  } else {
    gchar* random = g_uuid_string_random();
    identifier = random;
    g_free(random);
    // Upper-cased so that the check above accepts the kept file on the next run.
    std::transform(identifier.begin(), identifier.end(), identifier.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // Kept for the next run; should the write fail, this run still answers the same one.
    FileUtil::writeAtomically(path, identifier);
  }
  installationLibrary_ = library;
  installationIdentifier_ = identifier;
  return identifier;
}

void Device::setOrientation(DeviceOrientation orientation) {
  // Setting the current orientation again posts nothing.
  if (profile_.orientation == orientation) return;
  profile_.orientation = orientation;
  if (!isGeneratingDeviceOrientationNotifications()) return;
  NotificationCenter::defaultCenter().post(kDeviceOrientationDidChangeNotification, this);
}

int Device::compareVersions(const std::string& a, const std::string& b) {
  auto parts = [](const std::string& text) {
    std::vector<long> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, '.')) out.push_back(std::strtol(item.c_str(), nullptr, 10));
    return out;
  };
  auto pa = parts(a), pb = parts(b);
  // "13.4" against "13.10" compares 4 with 10 and gives -1; "1.0" against "1" pads the missing
  // part with 0 and gives 0.
  for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    long x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace platform
