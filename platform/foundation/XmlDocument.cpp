/*
 * Wraps pugixml behind the opaque handles of XmlElement and XmlDocument. A document is parsed
 * whole from a buffer or a regular file, then walked element by element through rootElement(),
 * firstChild() and nextSibling(). Each XmlElement holds only the pugixml node pointer, which
 * nodeOf() and handleOf() convert back and forth, so it reads straight from the document's tree
 * and must not outlive it. fromFile() reads the bytes and hands them to fromData(). fromData()
 * parses them, finds the root element and refuses documents nested deeper than kMaxDepth before
 * any element is handed out.
 */
#include "platform/foundation/XmlDocument.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <pugixml.hpp>

namespace platform {

namespace {

// A null handle becomes pugixml's empty node, so a default XmlElement maps to "no node".
pugi::xml_node nodeOf(void* node) {
  return pugi::xml_node(static_cast<pugi::xml_node_struct*>(node));
}

// The inverse of nodeOf(): an empty node gives a null pointer, which is how firstChild() and
// nextSibling() answer at the end.
void* handleOf(pugi::xml_node node) {
  return node.internal_object();
}

// Every error report goes through here, so callers may pass a null `error` to skip the reason.
void setError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

// Starts with `node` itself and skips text, CDATA and any other non-element nodes; gives an empty
// node when no element follows.
pugi::xml_node firstElement(pugi::xml_node node) {
  while (node && node.type() != pugi::node_element) node = node.next_sibling();
  return node;
}

bool isText(pugi::xml_node node) {
  return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

// The depth of the deepest element below `root` (root = 1), walked without recursion;
// stops counting once `limit` is passed.
std::size_t depthOf(pugi::xml_node root, std::size_t limit) {
  // Example: for <a><b><c/></b><d/></a> the walk goes down to b (2) and c (3), climbs back to b,
  // moves over to d at depth 2 and climbs to the root, so the answer is 3.
  std::size_t depth = 1;
  std::size_t deepest = 1;
  pugi::xml_node node = root;
  while (node) {
    if (auto child = firstElement(node.first_child())) {
      node = child;
      if (++depth > deepest) deepest = depth;
      if (deepest > limit) return deepest;
      continue;
    }
    // Climbs to the nearest level that has a next element sibling; reaching `root` means the whole
    // subtree has been seen.
    while (node != root && !firstElement(node.next_sibling())) {
      node = node.parent();
      --depth;
    }
    if (node == root) break;
    node = firstElement(node.next_sibling());
  }
  return deepest;
}

}  // namespace

// ----- XmlElement -----

std::string_view XmlElement::name() const {
  return node_ ? nodeOf(node_).name() : "";
}

std::vector<std::pair<std::string_view, std::string_view>> XmlElement::attributes() const {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  if (!node_) return out;
  for (auto a = nodeOf(node_).first_attribute(); a; a = a.next_attribute()) {
    out.emplace_back(a.name(), a.value());
  }
  return out;
}

std::optional<std::string_view> XmlElement::attribute(std::string_view name) const {
  if (!node_) return std::nullopt;
  for (auto a = nodeOf(node_).first_attribute(); a; a = a.next_attribute()) {
    if (name == a.name()) return std::string_view(a.value());
  }
  return std::nullopt;
}

std::string XmlElement::text() const {
  if (!node_) return {};
  const pugi::xml_node element = nodeOf(node_);
  const pugi::xml_node first = element.first_child();
  // The common case: one piece of text and nothing else.
  if (first && isText(first) && !first.next_sibling()) return first.value();
  // Depth-first walk without recursion; for example <a>x<b>y</b>z</a> gives "xyz", and child
  // elements that hold nothing add nothing.
  std::string out;
  pugi::xml_node node = first;
  while (node) {
    if (isText(node)) {
      out += node.value();
    } else if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node != element && !node.next_sibling()) node = node.parent();
    if (node == element) break;
    node = node.next_sibling();
  }
  return out;
}

XmlElement XmlElement::firstChild() const {
  if (!node_) return {};
  return XmlElement(handleOf(firstElement(nodeOf(node_).first_child())));
}

XmlElement XmlElement::nextSibling() const {
  if (!node_) return {};
  return XmlElement(handleOf(firstElement(nodeOf(node_).next_sibling())));
}

// ----- XmlDocument -----

struct XmlDocument::Impl {
  pugi::xml_document document;
  pugi::xml_node root;
};

XmlDocument::XmlDocument() : impl_(std::make_unique<Impl>()) {}
XmlDocument::~XmlDocument() = default;

XmlElement XmlDocument::rootElement() const {
  return XmlElement(handleOf(impl_->root));
}

std::shared_ptr<XmlDocument> XmlDocument::fromData(std::string_view data, std::string* error) {
  // Built with new because the constructor is private, out of make_shared's reach.
  std::shared_ptr<XmlDocument> doc(new XmlDocument());
  // No DOCTYPE node (its content is passed over unread), no comments or processing
  // instructions; white-space-only text is kept, as every text is kept whole.
  const unsigned options = pugi::parse_default | pugi::parse_ws_pcdata;
  const pugi::xml_parse_result result =
      doc->impl_->document.load_buffer(data.data(), data.size(), options, pugi::encoding_auto);
  // The offset is pugixml's byte position of the error within `data`.
  if (!result) {
    setError(error, std::string(result.description()) + " at offset " +
                        std::to_string(static_cast<long long>(result.offset)));
    return nullptr;
  }
  doc->impl_->root = doc->impl_->document.document_element();
  // Refused when the parsed tree holds no element at all.
  if (!doc->impl_->root) {
    setError(error, "No document element found");
    return nullptr;
  }
  // depthOf() stops as soon as it passes the limit, so an over-deep document is refused without
  // walking the rest of it.
  if (depthOf(doc->impl_->root, kMaxDepth) > kMaxDepth) {
    setError(error, "Elements nested deeper than " + std::to_string(kMaxDepth));
    return nullptr;
  }
  return doc;
}

std::shared_ptr<XmlDocument> XmlDocument::fromFile(const std::string& path, std::string* error) {
  // A pipe or a device could hold the reader forever: regular files only, opened without
  // waiting and checked before reading.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  // O_NONBLOCK keeps open() from waiting on a FIFO that has no writer; from here on, every return
  // path closes the descriptor.
  if (fd < 0) {
    setError(error, "cannot open " + path + ": " + std::strerror(errno));
    return nullptr;
  }
  struct stat st;
  // fstat on the descriptor already opened, so the type checked is that of the file being read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    setError(error, "not a regular file: " + path);
    return nullptr;
  }
  // Read from the descriptor that was checked, never from the path a second time.
  std::string data;
  // st_size only sizes the buffer: reading goes on until read() returns 0, so a file whose size
  // changes meanwhile is still read to its end.
  data.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      setError(error, "cannot read " + path + ": " + std::strerror(errno));
      ::close(fd);
      return nullptr;
    }
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return fromData(data, error);
}

}  // namespace platform
