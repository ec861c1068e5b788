#pragma once

// How the overlay plugins name things in a map's object store. An overlay object id is the
// lower-case type word, "_" and the id web content chose ("circle_a"); its property record
// stands under the type word, "_property_" and the same id ("circle_property_a").
//
// Only the leading type word takes part in turning one into the other, so an id that holds
// "circle_" or "_property" itself ("a_circle_b", "x_property") keeps its own text.

#include <optional>
#include <string>

// "<type>_<id>".
std::string overlayObjectId(const std::string& type, const std::string& id);
// "<type>_property_<id>" for "<type>_<id>"; nothing when the object id does not begin with
// "<type>_".
std::optional<std::string> overlayRecordKey(const std::string& type, const std::string& objectId);
// "<type>_<id>" for "<type>_property_<id>" (whatever the type word); the key itself when
// "_property_" does not follow its first word.
std::string overlayObjectIdOfRecordKey(const std::string& recordKey);
