/*
 * Converts a parsed KML document into JSON by walking its elements recursively. parseDocument
 * makes one parser per document, converts the root element and returns the node tree together with
 * the style and schema records that `convert` collected on the way. Elements without their own id
 * get one from generatedId. Coordinate texts are split into points by coordinatesOf, using a
 * Unicode-aware white space test that works on UTF-8 bytes.
 */
#include "plugins/maps/kml/KmlParseClass.h"

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

#include "platform/foundation/Format.h"
#include "platform/foundation/Text.h"

using nlohmann::json;

namespace {

// The length of the white space character at `at` (Unicode's White_Space property), or 0.
std::size_t whiteSpaceAt(std::string_view text, std::size_t at) {
  // Bytes past the end read as 0, so a multi-byte sequence cut off by the end of the text never
  // matches.
  const auto byte = [&](std::size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
  };
  const unsigned b0 = byte(at);
  // ASCII space, plus tab through carriage return (tab, line feed, vertical tab, form feed,
  // carriage return).
  if (b0 == ' ' || (b0 >= '\t' && b0 <= '\r')) return 1;
  if (b0 < 0x80) return 0;
  const unsigned b1 = byte(at + 1);
  if (b0 == 0xC2) return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;  // U+0085, U+00A0
  const unsigned b2 = byte(at + 2);
  if (b0 == 0xE1) return (b1 == 0x9A && b2 == 0x80) ? 3 : 0;  // U+1680
  if (b0 == 0xE2) {
    if (b1 == 0x80 && (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) {
      return 3;  // U+2000-200A, U+2028, U+2029, U+202F
    }
    return (b1 == 0x81 && b2 == 0x9F) ? 3 : 0;  // U+205F
  }
  if (b0 == 0xE3) return (b1 == 0x80 && b2 == 0x80) ? 3 : 0;  // U+3000
  return 0;
}

// Anything else, such as "+" or letters other than e and E, is dropped from the tuple: "1.5x,2" is
// read as "1.5,2".
bool keptInNumber(char c) {
  return (c >= '0' && c <= '9') || c == ',' || c == '.' || c == 'e' || c == 'E' || c == '-';
}

// The point of one tuple (already stripped to the characters kept): "lng,lat[,...]".
void addPoint(json& points, const std::string& tuple) {
  // "-122.08,37.42,0" gives lng "-122.08" and lat "37.42"; the altitude is ignored, and both
  // values stay text.
  const auto first = tuple.find(',');
  if (first == std::string::npos) return;
  const auto second = tuple.find(',', first + 1);
  json point = json::object();
  point["lat"] =
      tuple.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  point["lng"] = tuple.substr(0, first);
  points.push_back(std::move(point));
}

}  // namespace

std::string KmlParseClass::generatedId(const std::string& lowerTag) {
  const auto hash = static_cast<int64_t>(std::hash<std::string>{}(lowerTag));
  // The product wraps in 32 bits and is read back as signed.
  const uint32_t random = static_cast<uint32_t>(std::rand()) * 2147483647u;
  return platform::format("__%ld%d__", static_cast<long>(hash), static_cast<int32_t>(random));
}

json KmlParseClass::coordinatesOf(std::string_view text) {
  json points = json::array();
  std::string tuple;
  // Keeps "1, 2" as one tuple "1,2": white space right after a comma is skipped without ending the
  // tuple.
  bool afterComma = false;
  std::size_t at = 0;
  while (at < text.size()) {
    if (const std::size_t space = whiteSpaceAt(text, at)) {
      at += space;
      if (afterComma) continue;
      if (!tuple.empty()) addPoint(points, tuple);
      tuple.clear();
      continue;
    }
    const char c = text[at++];
    // Every character that is not white space resets this flag, including dropped ones.
    afterComma = c == ',';
    if (keptInNumber(c)) tuple += c;
  }
  // The last tuple has no white space after it, so it is added here: "1,2 3,4" gives two points.
  if (!tuple.empty()) addPoint(points, tuple);
  return points;
}

json KmlParseClass::parseDocument(const platform::XmlDocument& document) {
  KmlParseClass parser;
  auto root = parser.parseXml(document, document.rootElement());
  // A document without a root still returns both holders.
  return {{"root", root ? std::move(*root) : json(nullptr)},
          {"schemas", std::move(parser.schemaHolder)},
          {"styles", std::move(parser.styleHolder)}};
}

std::optional<json> KmlParseClass::parseXml(const platform::XmlDocument& /*document*/,
                                            platform::XmlElement rootElement) {
  if (!rootElement) return std::nullopt;
  return convert(rootElement);
}

json KmlParseClass::convert(platform::XmlElement element) {
  // Tags are lower-cased before they are compared, so "styleUrl" and "StyleUrl" are treated alike;
  // attributes are copied as they are.
  const std::string tag = platform::lowercase(element.name());
  json node = json::object();
  node["tagName"] = tag;
  for (const auto& [name, value] : element.attributes()) node[std::string(name)] = value;

  if (tag == "styleurl") {
    // The raw text of the reference, untrimmed, becomes the id.
    node["styleId"] = element.text();
    return node;
  }

  if (tag == "style" || tag == "stylemap") {
    const auto id = element.attribute("id");
    // An empty id counts as missing here, unlike for schemas, which keep an empty id.
    const std::string styleId = id && !id->empty() ? std::string(*id) : generatedId(tag);
    node["styleId"] = styleId;
    json record = json::object();
    json children = json::array();
    for (auto child = element.firstChild(); child; child = child.nextSibling()) {
      json childNode = convert(child);
      // Leaf children become fields of the style record, keyed by tag, so a later leaf with the
      // same tag overwrites an earlier one; nested elements go under "children".
      if (childNode.contains("value")) {
        record[childNode["tagName"].get<std::string>()] = std::move(childNode["value"]);
      } else {
        children.push_back(std::move(childNode));
      }
    }
    if (!children.empty()) record["children"] = std::move(children);
    // A second style with the same id replaces the first.
    styleHolder[styleId] = std::move(record);
    return node;
  }

  if (tag == "schema") {
    const auto id = element.attribute("id");
    const std::string schemaId = id ? std::string(*id) : generatedId(tag);
    json record = json::object();
    // A schema without a name has none, rather than a null one.
    if (const auto name = element.attribute("name")) record["name"] = *name;
    json children = json::array();
    for (auto child = element.firstChild(); child; child = child.nextSibling()) {
      children.push_back(convert(child));
    }
    if (!children.empty()) record["children"] = std::move(children);
    schemaHolder[schemaId] = std::move(record);
    return node;
  }

  if (tag == "coordinates") {
    node["coordinates"] = coordinatesOf(element.text());
    return node;
  }

  auto child = element.firstChild();
  if (!child) {
    node["value"] = element.text();
    return node;
  }
  json children = json::array();
  json styleIDs;
  for (; child; child = child.nextSibling()) {
    json childNode = convert(child);
    // A child with a "styleId" (a reference, style or style map) is listed only in "styleIDs";
    // schema children are left out because they live in schemaHolder.
    if (auto styleId = childNode.find("styleId"); styleId != childNode.end()) {
      if (styleIDs.is_null()) styleIDs = json::array();
      styleIDs.push_back(std::move(*styleId));
    } else if (childNode["tagName"] != "schema") {
      children.push_back(std::move(childNode));
    }
  }
  // "children" is always present here, even when every child went elsewhere.
  node["children"] = std::move(children);
  if (!styleIDs.is_null()) node["styleIDs"] = std::move(styleIDs);
  return node;
}
