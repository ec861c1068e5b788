#pragma once

#include <string>

#include "platform/foundation/URLLoading.h"

namespace platform {

// An error reported by the web view: a load failure or a failed evaluation.
struct WebError {
  // The load was cancelled (a new navigation replaced it, or stopLoading()).
  static constexpr long kCancelled = -999;

  std::string domain;
  long code = 0;
  std::string localizedDescription;

  bool isCancelled() const { return code == kCancelled; }
};

}  // namespace platform
