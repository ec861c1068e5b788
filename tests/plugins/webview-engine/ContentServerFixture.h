#pragma once

#include <string>

#include "tests/support/SourceDir.h"

// The bundle the content server's tests serve.
inline const std::string kBundle =
    std::string(ORVANE_SOURCE_DIR) + "/tests/fixtures/content-server/bundle";
