#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/foundation/XmlDocument.h"

// Turns one KML document's element tree into the plain dictionaries web content draws from.
// Each element becomes a node {"tagName": lower-cased name, its attributes...} with, by kind:
// "styleId" (style references, styles and style maps), "coordinates" (a list of {"lat",
// "lng"} texts), "children" and "styleIDs" (other elements with child elements) or "value"
// (the text of the others). Styles and style maps also land in `styleHolder`, schemas in
// `schemaHolder`; neither is kept among its parent's children. Texts stay as the document
// has them: untrimmed, numbers unparsed.
//
// One instance per document; instances of different documents may run in parallel.
class KmlParseClass {
 public:
  // The answer for a whole document: {"root": its root's node (null for none), "schemas",
  // "styles"}.
  static nlohmann::json parseDocument(const platform::XmlDocument& document);

  // Style id -> style record, schema id -> schema record.
  nlohmann::json styleHolder = nlohmann::json::object();
  nlohmann::json schemaHolder = nlohmann::json::object();

  // The node of `rootElement`, filling the holders on the way; nothing for no element.
  std::optional<nlohmann::json> parseXml(const platform::XmlDocument& document,
                                         platform::XmlElement rootElement);

  // An id for a style or schema that names none: "__<hash of the lower-cased tag><random>__".
  // The random part comes from the C library's generator, which nothing seeds.
  static std::string generatedId(const std::string& lowerTag);

  // The points of a coordinates text: tuples "lng,lat[,alt]" parted by white space (white
  // space right after a "," does not part them); other characters than digits, ",", ".",
  // "e", "E" and "-" are dropped, and a tuple without a "," gives no point.
  static nlohmann::json coordinatesOf(std::string_view text);

 private:
  nlohmann::json convert(platform::XmlElement element);
};
