#include <gtest/gtest.h>

#include <clocale>

#include "platform/foundation/MainQueue.h"

int main(int argc, char** argv) {
  // Texts are formatted in the "C" locale whatever the environment says.
  std::setlocale(LC_ALL, "C");
  platform::MainQueue::bindToCurrentThread();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
