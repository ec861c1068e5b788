// config.xml text through the XML reader and the configuration reader: whatever the bytes, no
// crash, no hang and no sanitizer report. A document that does not parse is a clean answer
// (one error, no elements; the configuration reader turns it into OVNConfigurationError), and
// what the reader keeps of one that does parse follows its naming rules.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/config/OVNConfigParser.h"
#include "host/config/OVNXMLParser.h"
#include "platform/foundation/Log.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "config.xml fuzzer: %s\n", what);
  std::abort();
}

bool hasUpperCase(const std::string& text) {
  for (const char c : text) {
    if (c >= 'A' && c <= 'Z') return true;
  }
  return false;
}

// Counts what the reader reports and checks that ends match their starts.
class RecordingDelegate : public OVNXMLParserDelegate {
 public:
  size_t starts = 0;
  size_t ends = 0;
  size_t errors = 0;
  size_t depth = 0;

  void didStartElement(OVNXMLParser&, const std::string&, const Attributes&) override {
    ++starts;
    ++depth;
  }
  void didEndElement(OVNXMLParser&, const std::string&) override {
    if (depth == 0) fail("an element ended that never started");
    ++ends;
    --depth;
  }
  void parseErrorOccurred(OVNXMLParser& parser, const std::string&) override {
    ++errors;
    if (parser.lineNumber() < 1 || parser.columnNumber() < 1) fail("an error without a place");
  }
};

void readEvents(const std::string& text) {
  OVNXMLParser parser(text);
  RecordingDelegate recorder;
  parser.setDelegate(&recorder);
  if (parser.parse()) {
    if (recorder.errors != 0) fail("a document that parsed reported an error");
    if (recorder.starts != recorder.ends) fail("elements left open after a parse");
  } else if (recorder.errors != 1 || recorder.starts != 0 || recorder.ends != 0) {
    fail("a document that did not parse reported elements or more than one error");
  }
}

void readConfiguration(const std::string& text) {
  OVNXMLParser parser(text);
  OVNConfigParser config;
  parser.setDelegate(&config);
  try {
    if (!parser.parse()) fail("a parse error went unreported");
  } catch (const OVNConfigurationError&) {
    return;  // the clean answer to a document that does not parse
  }
  if (!config.settings().is_object()) fail("preferences are not a dictionary");
  for (const auto& [name, value] : config.settings().items()) {
    if (hasUpperCase(name) || !value.is_string()) fail("a preference kept against the rules");
  }
  for (const auto& [name, className] : config.pluginsDict()) {
    if (hasUpperCase(name)) fail("a service name kept with upper case");
  }
  for (const std::string& name : config.startupPluginNames()) {
    if (hasUpperCase(name)) fail("a start-up plugin name kept with upper case");
  }
}

}  // namespace

// The reader's skip lines would drown the fuzzer's own output.
static platform::LogCapture* quietLog = nullptr;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quietLog = new platform::LogCapture(/*quiet=*/true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  readEvents(text);
  readConfiguration(text);
  quietLog->clear();
  return 0;
}
