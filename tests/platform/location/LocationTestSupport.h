#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/foundation/Bundle.h"

// The main bundle for one test: a fresh folder whose Info.plist holds the given keys (plist
// XML), removed again at the end.
class ScopedInfoBundle {
 public:
  ScopedInfoBundle() {
    dir_ = std::filesystem::temp_directory_path() /
           ("orvane-location-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    setKeys("");
  }
  ~ScopedInfoBundle() {
    platform::Bundle::setMainBundlePath("");
    std::filesystem::remove_all(dir_);
  }
  void setKeys(const std::string& keys) {
    std::ofstream(dir_ / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" << keys
        << "</dict></plist>";
    platform::Bundle::setMainBundlePath(dir_.string());
  }
  const std::filesystem::path& path() const { return dir_; }

 private:
  std::filesystem::path dir_;
};
