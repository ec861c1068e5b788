/*
 * Defines kSourceDir from ORVANE_TREE_PATH; extern gives the const external linkage, so other
 * files can see it.
 */
#include "tests/support/SourceDir.h"

namespace testsupport {
extern const char* const kSourceDir = ORVANE_TREE_PATH;
}
