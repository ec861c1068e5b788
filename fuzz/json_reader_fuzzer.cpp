// The quick JSON reader against nlohmann's parser, whatever the text: when the quick reader
// reads a text, nlohmann must read it too, to the same value with the same kinds of numbers.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/foundation/JsonReader.h"
#include "tests/support/SameJson.h"

using nlohmann::json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  json quick;
  nlohmann::detail::json_sax_dom_parser<json> builder(quick, false);
  if (!platform::readJsonQuickly(text, builder)) return 0;
  json reference = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (reference.is_discarded() || !testsupport::sameJson(quick, reference)) {
    std::fprintf(stderr, "the quick reader read %s, nlohmann %s\n", quick.dump().c_str(),
                 reference.is_discarded() ? "nothing" : reference.dump().c_str());
    std::abort();
  }
  return 0;
}
