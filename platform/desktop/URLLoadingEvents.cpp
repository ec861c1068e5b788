/*
 * Handles the trustCertificates control event. With no path it drops the extra authorities.
 * Otherwise it requires an absolute path to a regular file of at most 1 MB holding a PEM
 * certificate marker, and only then passes that path to the URL loading driver. Failures set error
 * and return an empty object, so the caller still learns the event was handled here.
 */
#include "platform/desktop/URLLoadingEvents.h"

#include <sys/stat.h>

#include "platform/foundation/FileUtil.h"
#include "platform/foundation/URLLoad.h"

namespace platform::desktop {
namespace {

constexpr off_t kMaxPemSize = 1024 * 1024;

}  // namespace

std::optional<nlohmann::json> handleURLLoadingEvent(const std::string& event,
                                                    const nlohmann::json& message,
                                                    std::string& error) {
  if (event != "trustCertificates") return std::nullopt;
  auto path = message.find("path");
  if (path == message.end() || path->is_null()) {
    URLLoadingDriver::setAdditionalTrustedCertificates(std::nullopt);
    return nlohmann::json{{"trusted", false}};
  }
  if (!path->is_string() || path->get<std::string>().rfind('/', 0) != 0) {
    error = "trustCertificates needs an absolute \"path\" of a PEM file";
    return nlohmann::json::object();
  }
  std::string file = path->get<std::string>();
  struct stat info {};
  // stat follows links, so a link to a regular file passes. The size is checked before reading,
  // which bounds the read.
  if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxPemSize) {
    error = "trustCertificates: not a regular file of at most 1 MB: " + file;
    return nlohmann::json::object();
  }
  auto text = FileUtil::readFile(file);
  if (!text || text->find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    error = "trustCertificates: no PEM certificate in " + file;
    return nlohmann::json::object();
  }
  URLLoadingDriver::setAdditionalTrustedCertificates(file);
  return nlohmann::json{{"trusted", true}};
}

}  // namespace platform::desktop
