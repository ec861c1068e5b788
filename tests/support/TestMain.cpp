#include <gtest/gtest.h>

#include <clocale>

#include "platform/foundation/MainQueue.h"
#include "tests/support/EngineHome.h"

int main(int argc, char** argv) {
  // Texts are formatted in the "C" locale whatever the environment says.
  std::setlocale(LC_ALL, "C");
  platform::MainQueue::bindToCurrentThread();
  ::testing::InitGoogleTest(&argc, argv);
  // WebKit's data goes to a home of the program's own, removed once the engine has shut down.
  testsupport::EngineHome engineHome;
  return RUN_ALL_TESTS();
}
