// KML bytes through the element-tree reader, the conversion and the answer's JSON text:
// whatever the bytes, no crash, no hang and no sanitizer report. A document the reader
// refuses gives no answer; one it takes gives {"root", "schemas", "styles"} whose points are
// pairs of texts.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/foundation/XmlDocument.h"
#include "plugins/maps/kml/KmlParseClass.h"

namespace {

using nlohmann::json;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "kml fuzzer: %s\n", what);
  std::abort();
}

void checkPoints(const json& node) {
  if (!node.is_object()) fail("a node that is no dictionary");
  if (node.value("tagName", json()) == "coordinates" && node.contains("coordinates")) {
    const json& points = node["coordinates"];
    if (!points.is_array()) fail("coordinates that are no list");
    for (const json& point : points) {
      if (point.size() != 2 || !point["lat"].is_string() || !point["lng"].is_string()) {
        fail("a point that is not two texts");
      }
    }
  }
  if (auto children = node.find("children"); children != node.end() && children->is_array()) {
    for (const json& child : *children) checkPoints(child);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto document =
      platform::XmlDocument::fromData(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!document) return 0;
  const json answer = KmlParseClass::parseDocument(*document);
  if (!answer["root"].is_object() || !answer["schemas"].is_object() ||
      !answer["styles"].is_object()) {
    fail("an answer without its three parts");
  }
  checkPoints(answer["root"]);
  // As the bridge writes it: text that is not UTF-8 is replaced, never thrown over.
  const std::string text = answer.dump(-1, ' ', false, json::error_handler_t::replace);
  if (text.empty()) fail("an empty answer");
  return 0;
}
