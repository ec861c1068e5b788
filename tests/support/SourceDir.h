#pragma once

// The source tree the tests were built from, for their fixtures. Its path is compiled into one
// file of the test main only: no other test object depends on where the tree lies, so a fresh
// clone reuses the test objects that ccache keeps from any other clone.
namespace testsupport {
extern const char* const kSourceDir;
}

#define ORVANE_SOURCE_DIR (::testsupport::kSourceDir)
