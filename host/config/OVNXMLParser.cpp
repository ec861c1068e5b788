#include "host/config/OVNXMLParser.h"

#include <pugixml.hpp>

#include <sys/stat.h>

#include <set>

#include "platform/foundation/FileUtil.h"

std::unique_ptr<OVNXMLParser> OVNXMLParser::createWithContentsOfFile(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  std::optional<std::string> content = platform::FileUtil::readFile(path);
  if (!content) return nullptr;
  return std::make_unique<OVNXMLParser>(std::move(*content));
}

OVNXMLParser::OVNXMLParser(std::string data) : data_(std::move(data)) {}

void OVNXMLParser::locate(std::ptrdiff_t offset) {
  if (offset < 0) offset = 0;
  if (static_cast<size_t>(offset) > data_.size())
    offset = static_cast<std::ptrdiff_t>(data_.size());
  line_ = 1;
  column_ = 1;
  for (std::ptrdiff_t i = 0; i < offset; ++i) {
    if (data_[static_cast<size_t>(i)] == '\n') {
      ++line_;
      column_ = 1;
    } else {
      ++column_;
    }
  }
}

namespace {

// pugixml accepts an element that repeats an attribute; a well-formed document does not.
// Walks without recursion: nesting depth is the document's to choose.
pugi::xml_node firstRepeatedAttribute(const pugi::xml_node& root) {
  for (pugi::xml_node node = root.first_child(); node;) {
    if (node.type() == pugi::node_element) {
      std::set<std::string> names;
      for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        if (!names.insert(a.name()).second) return node;
      }
    }
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node != root && !node.next_sibling()) node = node.parent();
    if (node == root) break;
    node = node.next_sibling();
  }
  return {};
}

OVNXMLParserDelegate::Attributes attributesOf(const pugi::xml_node& node) {
  OVNXMLParserDelegate::Attributes attributes;
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
    attributes.emplace(a.name(), a.value());
  }
  return attributes;
}

// Reports element starts and ends in document order, without recursion.
void walk(OVNXMLParser& parser, OVNXMLParserDelegate& delegate, const pugi::xml_node& root) {
  auto nextElement = [](pugi::xml_node node) {
    while (node && node.type() != pugi::node_element) node = node.next_sibling();
    return node;
  };
  pugi::xml_node node = nextElement(root.first_child());
  while (node) {
    delegate.didStartElement(parser, node.name(), attributesOf(node));
    if (pugi::xml_node child = nextElement(node.first_child())) {
      node = child;
      continue;
    }
    // Close this element and every ancestor that has no further element.
    while (true) {
      delegate.didEndElement(parser, node.name());
      if (pugi::xml_node sibling = nextElement(node.next_sibling())) {
        node = sibling;
        break;
      }
      node = node.parent();
      if (node == root) {
        node = {};
        break;
      }
    }
  }
}

}  // namespace

bool OVNXMLParser::parse() {
  pugi::xml_document document;
  // Entities and character references are expanded; no text is reported, so whitespace
  // handling does not matter. The whole buffer is copied: data_ stays intact for locate().
  const unsigned options = pugi::parse_default | pugi::parse_ws_pcdata_single;
  pugi::xml_parse_result result = document.load_buffer(data_.data(), data_.size(), options);
  std::string error;
  std::ptrdiff_t offset = 0;
  if (!result) {
    error = result.description();
    offset = result.offset;
  } else {
    // A well-formed document has exactly one root element; pugixml accepts several.
    int roots = 0;
    for (pugi::xml_node child = document.first_child(); child; child = child.next_sibling()) {
      if (child.type() != pugi::node_element) continue;
      if (++roots == 2) {
        error = "Extra content at the end of the document";
        offset = child.offset_debug();
        break;
      }
    }
    if (error.empty()) {
      if (pugi::xml_node bad = firstRepeatedAttribute(document)) {
        error = "Attribute redefined";
        offset = bad.offset_debug();
      }
    }
  }
  if (!error.empty()) {
    locate(offset);
    if (delegate_) delegate_->parseErrorOccurred(*this, error);
    return false;
  }
  if (delegate_) walk(*this, *delegate_, document);
  return true;
}
