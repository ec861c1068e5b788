#include "host/config/OVNXMLParser.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <sys/stat.h>

#include <cstdarg>
#include <variant>
#include <vector>

#include "platform/foundation/FileUtil.h"

std::unique_ptr<OVNXMLParser> OVNXMLParser::createWithContentsOfFile(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  std::optional<std::string> content = platform::FileUtil::readFile(path);
  if (!content) return nullptr;
  return std::make_unique<OVNXMLParser>(std::move(*content));
}

OVNXMLParser::OVNXMLParser(std::string data) : data_(std::move(data)) {}

namespace {

struct StartEvent {
  std::string name;
  OVNXMLParserDelegate::Attributes attributes;
};
struct EndEvent {
  std::string name;
};

// What one libxml2 run collects. Events reach the delegate only after the whole document
// parsed: a document that does not parse reports its error and no elements, and no delegate
// code runs inside libxml2's callbacks.
struct Run {
  std::vector<std::variant<StartEvent, EndEvent>> events;
  bool failed = false;
  std::string error;
  long line = 0;
  long column = 0;
};

Run& runOf(void* context) {
  return *static_cast<Run*>(static_cast<xmlParserCtxtPtr>(context)->_private);
}

std::string text(const xmlChar* value) {
  return value ? std::string(reinterpret_cast<const char*>(value)) : std::string();
}

// Keeps the first failure with the position libxml2 reached; the parse stops there.
void fail(xmlParserCtxtPtr context, std::string description, long line, long column) {
  Run& run = *static_cast<Run*>(context->_private);
  if (run.failed) return;
  run.failed = true;
  run.error = std::move(description);
  run.line = line;
  run.column = column;
  xmlStopParser(context);
}

void failHere(xmlParserCtxtPtr context, std::string description) {
  long line = context->input ? context->input->line : 0;
  long column = context->input ? context->input->col : 0;
  fail(context, std::move(description), line, column);
}

// Errors and fatal errors alike end the parse: an undeclared entity, for one, is only an
// "error" to libxml2, yet the value it leaves behind is not what the document says.
void onError(void* context, const char* /*message*/, ...) {
  auto* parser = static_cast<xmlParserCtxtPtr>(context);
  const xmlError& last = parser->lastError;
  std::string description = text(reinterpret_cast<const xmlChar*>(last.message));
  while (!description.empty() && description.back() == '\n') description.pop_back();
  fail(parser, description, last.line, last.int2);
}

void onWarning(void* /*context*/, const char* /*message*/, ...) {}

void onStartElement(void* context, const xmlChar* name, const xmlChar** attributes) {
  StartEvent event{text(name), {}};
  for (const xmlChar** a = attributes; a && a[0]; a += 2) {
    event.attributes.emplace(text(a[0]), text(a[1]));
  }
  runOf(context).events.emplace_back(std::move(event));
}

void onEndElement(void* context, const xmlChar* name) {
  runOf(context).events.emplace_back(EndEvent{text(name)});
}

// External entities are never loaded, neither files nor network: a document that refers to
// one does not parse.
xmlEntityPtr refuseExternal(xmlParserCtxtPtr context, xmlEntityPtr entity) {
  if (!entity) return nullptr;
  switch (entity->etype) {
    case XML_INTERNAL_GENERAL_ENTITY:
    case XML_INTERNAL_PARAMETER_ENTITY:
    case XML_INTERNAL_PREDEFINED_ENTITY:
      return entity;
    default:
      failHere(context, "External entity '" + text(entity->name) + "' is not loaded");
      return nullptr;
  }
}

xmlEntityPtr onGetEntity(void* context, const xmlChar* name) {
  auto* parser = static_cast<xmlParserCtxtPtr>(context);
  return refuseExternal(parser, xmlSAX2GetEntity(context, name));
}

xmlEntityPtr onGetParameterEntity(void* context, const xmlChar* name) {
  auto* parser = static_cast<xmlParserCtxtPtr>(context);
  return refuseExternal(parser, xmlSAX2GetParameterEntity(context, name));
}

xmlParserInputPtr onResolveEntity(void* context, const xmlChar* /*publicId*/,
                                  const xmlChar* systemId) {
  failHere(static_cast<xmlParserCtxtPtr>(context),
           "External resource '" + text(systemId) + "' is not loaded");
  return nullptr;
}

// SAX1 reporting: names stay as written, a namespace prefix included. Entity declarations
// go to libxml2's own table (kept in a scratch document) so references expand; entity
// expansion keeps libxml2's amplification limits (no XML_PARSE_HUGE).
xmlSAXHandler handler() {
  xmlSAXHandler sax{};
  sax.internalSubset = xmlSAX2InternalSubset;
  sax.getEntity = onGetEntity;
  sax.getParameterEntity = onGetParameterEntity;
  sax.resolveEntity = onResolveEntity;
  sax.entityDecl = xmlSAX2EntityDecl;
  sax.attributeDecl = xmlSAX2AttributeDecl;
  sax.elementDecl = xmlSAX2ElementDecl;
  sax.notationDecl = xmlSAX2NotationDecl;
  sax.unparsedEntityDecl = xmlSAX2UnparsedEntityDecl;
  sax.startDocument = xmlSAX2StartDocument;
  sax.startElement = onStartElement;
  sax.endElement = onEndElement;
  sax.warning = onWarning;
  sax.error = onError;
  sax.fatalError = onError;
  sax.initialized = 1;
  return sax;
}

}  // namespace

namespace {
void ignoreGenericError(void*, const char*, ...) {}
}  // namespace

bool OVNXMLParser::parse() {
  xmlInitParser();
  // Errors reach the caller through the handler above; libxml2's generic channel (input
  // conversion errors) would otherwise print to stderr behind our back.
  xmlSetGenericErrorFunc(nullptr, ignoreGenericError);
  Run run;
  xmlSAXHandler sax = handler();
  xmlParserCtxtPtr context = xmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr);
  if (!context) {
    run.failed = true;
    run.error = "Out of memory";
  } else {
    context->_private = &run;
    // Entities expand into values; nothing is fetched over the network, no external DTD is
    // loaded, and nothing is kept in libxml2's global error state.
    xmlCtxtUseOptions(context,
                      XML_PARSE_NOENT | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    xmlParseChunk(context, data_.data(), static_cast<int>(data_.size()), 1);
    if (!run.failed && !context->wellFormed) {
      const xmlError& last = context->lastError;
      fail(context,
           last.message ? text(reinterpret_cast<const xmlChar*>(last.message))
                        : std::string("Document is not well-formed"),
           last.line, last.int2);
    }
    if (context->myDoc) xmlFreeDoc(context->myDoc);
    context->myDoc = nullptr;
    xmlFreeParserCtxt(context);
  }
  if (run.failed) {
    line_ = run.line > 0 ? run.line : 1;
    column_ = run.column > 0 ? run.column : 1;
    if (delegate_) delegate_->parseErrorOccurred(*this, run.error);
    return false;
  }
  if (!delegate_) return true;
  for (auto& event : run.events) {
    if (auto* start = std::get_if<StartEvent>(&event)) {
      delegate_->didStartElement(*this, start->name, start->attributes);
    } else {
      delegate_->didEndElement(*this, std::get<EndEvent>(event).name);
    }
  }
  return true;
}
