#pragma once

// The XML element-tree reader: a document read whole from data or a file, walked element by
// element. It does no DTD work at all: a document type declaration is passed over, external
// entities are never fetched and declared entities never expanded (a reference to one stays
// in the text as written); only the five predefined entities and character references are
// replaced. Texts keep their white space.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// One element of a document; valid while its document lives. A default element is none
// (false), as is what firstChild() and nextSibling() answer at the end.
class XmlElement {
 public:
  XmlElement() = default;
  explicit operator bool() const { return node_ != nullptr; }

  // The name as written (a prefix included).
  std::string_view name() const;
  // Name and value of each attribute, in document order.
  std::vector<std::pair<std::string_view, std::string_view>> attributes() const;
  // The value of the first attribute of that name; nothing when there is none.
  std::optional<std::string_view> attribute(std::string_view name) const;
  // Every text and CDATA section inside the element, its descendants' included, joined in
  // document order, untrimmed.
  std::string text() const;
  // The first child element, and the next element among the siblings; text, comments and
  // processing instructions in between are passed over.
  XmlElement firstChild() const;
  XmlElement nextSibling() const;

  bool operator==(const XmlElement& other) const { return node_ == other.node_; }

 private:
  friend class XmlDocument;
  explicit XmlElement(void* node) : node_(node) {}
  void* node_ = nullptr;  // the reader's own node
};

class XmlDocument {
 public:
  // Elements nested deeper than this (the root being at depth 1) refuse the document: its
  // readers walk it recursively.
  static constexpr std::size_t kMaxDepth = 256;

  // The document in `data`; nothing when it is not well-formed, has no root element or nests
  // too deeply, with the reason (and for parse errors the byte offset) in `error`.
  static std::shared_ptr<XmlDocument> fromData(std::string_view data, std::string* error = nullptr);
  // The document in the regular file at `path` (read whole, never followed to a device or a
  // pipe); nothing as above or when the file cannot be read.
  static std::shared_ptr<XmlDocument> fromFile(const std::string& path,
                                               std::string* error = nullptr);

  ~XmlDocument();
  XmlDocument(const XmlDocument&) = delete;
  XmlDocument& operator=(const XmlDocument&) = delete;

  XmlElement rootElement() const;

 private:
  XmlDocument();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
