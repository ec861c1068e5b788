#pragma once

#include "host/OVNPlugin.h"

// Writes log lines for the page: logLevel(level, message). Never answers.
class OVNLogger : public OVNPlugin {
 public:
  Action actionFor(const std::string& name) override;
  void logLevel(Command command);
};
