#include "platform/ui/View.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(ViewTest, Placeholder) {}

}  // namespace
}  // namespace platform
