// Property list bytes (XML or binary) through the reader: whatever the bytes, no crash, no hang
// and no sanitizer report. What parses can be written in both formats, and what is written
// goes through the reader again (texts that are not UTF-8 may not read back the same).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/foundation/PropertyList.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "property list fuzzer: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::optional<nlohmann::json> value = platform::PropertyList::parse(bytes);
  if (!value) return 0;
  for (auto format :
       {platform::PropertyList::Format::XML, platform::PropertyList::Format::Binary}) {
    std::optional<std::string> written = platform::PropertyList::serialize(*value, format);
    if (!written) fail("a value that was read cannot be written");
    platform::PropertyList::parse(*written);
  }
  return 0;
}
