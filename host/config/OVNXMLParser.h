#pragma once

#include <map>
#include <memory>
#include <string>

// Event-driven reading of an XML document, as the configuration readers expect: element
// starts with their attributes, element ends and parse errors, never text content.
//
// Element and attribute names are reported exactly as written (no namespace processing, so
// a prefix stays part of the name). A document that does not parse reports one error and no
// elements. The reader is a conforming one (libxml2): external entities and network access
// are off and entity expansion is bounded, so a config.xml can neither read other files nor
// grow without limit.

class OVNXMLParser;

class OVNXMLParserDelegate {
 public:
  using Attributes = std::map<std::string, std::string>;

  virtual ~OVNXMLParserDelegate() = default;
  virtual void didStartElement(OVNXMLParser& /*parser*/, const std::string& /*elementName*/,
                               const Attributes& /*attributes*/) {}
  virtual void didEndElement(OVNXMLParser& /*parser*/, const std::string& /*elementName*/) {}
  // lineNumber() and columnNumber() of the parser point at the error while this runs.
  virtual void parseErrorOccurred(OVNXMLParser& /*parser*/, const std::string& /*description*/) {}
};

class OVNXMLParser {
 public:
  // A parser over the file's contents; nullptr when the file cannot be read.
  static std::unique_ptr<OVNXMLParser> createWithContentsOfFile(const std::string& path);
  explicit OVNXMLParser(std::string data);

  // The delegate is not owned and must outlive parse().
  void setDelegate(OVNXMLParserDelegate* delegate) { delegate_ = delegate; }
  OVNXMLParserDelegate* delegate() const { return delegate_; }

  // Parses the whole document synchronously. Answers false after a parse error.
  bool parse();

  // Position of the last reported error, 1-based; 0 before any error.
  long lineNumber() const { return line_; }
  long columnNumber() const { return column_; }

 private:
  std::string data_;
  OVNXMLParserDelegate* delegate_ = nullptr;
  long line_ = 0;
  long column_ = 0;
};
