/*
 * Tests the config.xml reader and the XML parser under it. OVNXMLParser walks a whole string and
 * calls a delegate for each start and end element, or once on error. OVNConfigParser is such a
 * delegate and collects settings, the service-to-class plugin map, the start page and the start-up
 * plugin names. The parametrised cases fix which onload marks count and which malformed inputs
 * must fail. The later tests cover case rules, skipped elements, error positions, deep nesting and
 * entity handling.
 */
#include <gtest/gtest.h>

#include "host/config/OVNConfigParser.h"
#include "platform/foundation/Log.h"

namespace {

// Copies of the four results the configuration delegate gathers, taken after one parse so tests
// compare plain values.
struct Parsed {
  std::map<std::string, std::string> plugins;
  nlohmann::json settings;
  std::optional<std::string> startPage;
  std::vector<std::string> startup;
};

// Wraps body in a widget root with an XML declaration, so cases hold only the inner elements; a
// failed parse fails the calling test.
Parsed parse(const std::string& body) {
  OVNConfigParser config;
  OVNXMLParser parser("<?xml version='1.0'?><widget>" + body + "</widget>");
  // The parser reports to config through this pointer, so config must outlive the parse call.
  parser.setDelegate(&config);
  EXPECT_TRUE(parser.parse());
  return {config.pluginsDict(), config.settings(), config.startPage(), config.startupPluginNames()};
}

using Strings = std::vector<std::string>;

struct StartupCase {
  const char* name;
  const char* body;
  Strings startup;
};

class StartupNames : public ::testing::TestWithParam<StartupCase> {};

// A param marks its feature when its name is onload and its value is exactly 'true', or when it
// has an onload attribute in any case. Each marking param adds the lowercased feature name once,
// in document order, so duplicates stay.
TEST_P(StartupNames, FollowTheOnloadMarks) {
  EXPECT_EQ(parse(GetParam().body).startup, GetParam().startup);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupNames,
    ::testing::Values(
        StartupCase{"ParamValueTrue",
                    R"(<feature name="Dev"><param name="onload" value="true"/></feature>)",
                    {"dev"}},
        StartupCase{"ParamValueCapitalsIsNotAMark",
                    R"(<feature name="Dev"><param name="onload" value="TRUE"/></feature>)",
                    {}},
        StartupCase{
            "AttributeCapitalsIsAMark",
            R"(<feature name="Dev"><param name="ios-package" value="X" onload="TRUE"/></feature>)",
            {"dev"}},
        StartupCase{
            "TwoMarkedParamsStandTwice",
            R"(<feature name="Dev"><param name="onload" value="true"/><param name="x" onload="true"/></feature>)",
            {"dev", "dev"}},
        StartupCase{
            "OneParamWithBothMarksOnce",
            R"(<feature name="Dev"><param name="onload" value="true" onload="true"/></feature>)",
            {"dev"}},
        StartupCase{
            "FeatureOnloadAttributeIgnored",
            R"(<feature name="Dev" onload="true"><param name="ios-package" value="X"/></feature>)",
            {}},
        StartupCase{"NamelessFeatureIsNoFeature",
                    R"(<feature><param name="onload" value="true"/></feature>)",
                    {}},
        StartupCase{
            "DocumentOrder",
            R"(<feature name="B"><param name="onload" value="true"/></feature><feature name="A"><param name="onload" value="true"/></feature>)",
            {"b", "a"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Preference names are lowercased, so FULLSCREEN overwrites Fullscreen and the later value wins.
// Values keep their spaces and case, and a preference inside a feature still counts.
TEST(ConfigParser, PreferencesAreLowerCasedAndKeepTheirValues) {
  Parsed p = parse(R"(<preference name="BackupWebStorage" value=" Local "/>
                      <preference name="Fullscreen" value="true"/>
                      <preference name="FULLSCREEN" value="false"/>
                      <feature name="F"><preference name="Inside" value="1"/></feature>)");
  EXPECT_EQ(
      p.settings,
      nlohmann::json({{"backupwebstorage", " Local "}, {"fullscreen", "false"}, {"inside", "1"}}));
}

// Only ios-package params inside a named feature count, and the param name matches in any case.
// The last one in a feature wins. The service key is lowercased while the class name keeps its
// case.
TEST(ConfigParser, PluginMapKeepsClassCaseUnderLowerCasedService) {
  Parsed p = parse(R"(<param name="ios-package" value="Stray"/>
                      <feature name="Device"><param name="IOS-Package" value="OVNDevice"/></feature>
                      <param name="ios-package" value="AfterEnd"/>
                      <feature name="Two"><param name="ios-package" value="First"/>
                        <param name="ios-package" value="Second"/></feature>
                      <feature><param name="ios-package" value="Nameless"/></feature>)");
  EXPECT_EQ(p.plugins,
            (std::map<std::string, std::string>{{"device", "OVNDevice"}, {"two", "Second"}}));
}

// The last content element gives the start page. Element names are case-sensitive, so Preference,
// Content and Feature are ignored entirely.
TEST(ConfigParser, ContentGivesTheStartPageAndElementNamesAreExact) {
  EXPECT_EQ(parse(R"(<content src="a.html"/><content src="b.html?x=1"/>)").startPage, "b.html?x=1");
  Parsed p = parse(R"(<Preference name="A" value="1"/><Content src="x.html"/>
                      <Feature name="F"><param name="ios-package" value="C"/></Feature>)");
  EXPECT_TRUE(p.settings.empty());
  EXPECT_FALSE(p.startPage);
  EXPECT_TRUE(p.plugins.empty());
}

// Four skipped elements give four log lines: a preference without value, one without name, an
// ios-package param without value, and the content without src.
TEST(ConfigParser, ElementsMissingTheirValueAreSkippedAndLogged) {
  platform::LogCapture log(true);
  Parsed p = parse(R"(<preference name="NoValue"/><preference value="no name"/>
                      <feature name="F"><param name="ios-package"/></feature>
                      <content src="a.html"/><content/>)");
  EXPECT_TRUE(p.settings.empty());
  EXPECT_TRUE(p.plugins.empty());
  EXPECT_FALSE(p.startPage);  // a content without src clears the start page
  EXPECT_EQ(log.lines().size(), 4u);
}

TEST(ConfigParser, ParseErrorEndsWithLineAndColumn) {
  OVNConfigParser config;
  OVNXMLParser parser("<widget>\n  <preference name=\"a\" value=\"1\">\n</widget>");
  parser.setDelegate(&config);
  try {
    parser.parse();
    FAIL() << "no error";
  } catch (const OVNConfigurationError& error) {
    EXPECT_EQ(std::string(error.what()),
              platform::format("config.xml parse error line %ld col %ld", parser.lineNumber(),
                               parser.columnNumber()));
    EXPECT_EQ(parser.lineNumber(), 3);
  }
}

// Records each start as '+name' and each end as '-name' in one string and counts errors, so order
// and the absence of events can be checked with one comparison.
struct Recorder : OVNXMLParserDelegate {
  std::string events;
  int errors = 0;
  void didStartElement(OVNXMLParser&, const std::string& name, const Attributes&) override {
    events += "+" + name;
  }
  void didEndElement(OVNXMLParser&, const std::string& name) override { events += "-" + name; }
  void parseErrorOccurred(OVNXMLParser&, const std::string&) override { ++errors; }
};

TEST(XMLParser, ReportsElementsInDocumentOrder) {
  Recorder recorder;
  // Comments, text and the XML declaration give no events, and an empty element gives a start
  // followed by an end.
  OVNXMLParser parser("<?xml version='1.0'?><!-- c --><a><b/>text<c><d/><!-- c --></c><e/></a>");
  parser.setDelegate(&recorder);
  EXPECT_TRUE(parser.parse());
  EXPECT_EQ(recorder.events, "+a+b-b+c+d-d-c+e-e-a");
}

TEST(XMLParser, DeepNestingNeitherOverflowsNorHidesAnError) {
  constexpr int kDepth = 200000;
  std::string open, close;
  for (int i = 0; i < kDepth; ++i) {
    open += "<n>";
    close += "</n>";
  }
  Recorder recorder;
  OVNXMLParser parser(open + close);
  parser.setDelegate(&recorder);
  EXPECT_TRUE(parser.parse());
  // Each level adds '+n' and '-n', two characters each, so there are 4 characters per level.
  EXPECT_EQ(recorder.events.size(), 4u * kDepth);
  // Offset 2 * depth - 2 is the last '+n', so the innermost start must be followed directly by its
  // end.
  EXPECT_EQ(recorder.events.substr(2 * kDepth - 2, 4), "+n-n");

  Recorder bad;
  OVNXMLParser repeated(open + "<x a='1' a='2'/>" + close);
  repeated.setDelegate(&bad);
  // A repeated attribute at the innermost level fails the whole parse with one error. The 200000
  // start tags before it produce no events, so no element reaches the delegate from a document
  // that proves malformed later.
  EXPECT_FALSE(repeated.parse());
  EXPECT_EQ(bad.errors, 1);
  EXPECT_TRUE(bad.events.empty());
}

struct Malformed {
  const char* what;
  std::string text;
};
// Lets googletest print a case by its label instead of its raw text.
void PrintTo(const Malformed& m, std::ostream* os) {
  *os << m.what;
}

class NotXML : public ::testing::TestWithParam<Malformed> {};

// Each of these once started the shell with a value the document does not hold.
TEST_P(NotXML, IsOneErrorAndNoElements) {
  Recorder recorder;
  OVNXMLParser parser(GetParam().text);
  parser.setDelegate(&recorder);
  EXPECT_FALSE(parser.parse());
  EXPECT_EQ(recorder.errors, 1);
  EXPECT_TRUE(recorder.events.empty());
  EXPECT_GE(parser.lineNumber(), 1);
  EXPECT_GE(parser.columnNumber(), 1);
}

// A DTD of nested internal entities, each repeating the previous one ten times, so &i; would
// expand to 10^9 characters; both uses below must end as one error instead.
const std::string kLaughs =
    "<!DOCTYPE w [<!ENTITY a 'aaaaaaaaaa'>"
    "<!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;'><!ENTITY c '&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;'>"
    "<!ENTITY d '&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;'><!ENTITY e '&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;'>"
    "<!ENTITY f '&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;'><!ENTITY g '&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;'>"
    "<!ENTITY h '&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;'><!ENTITY i '&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;'>]>";

// Every input here must fail. That covers an undeclared entity, a bare ampersand, '<' in a value,
// '--' inside a comment, a control character, external entities and the nested expansion; none may
// yield a value.
INSTANTIATE_TEST_SUITE_P(
    Cases, NotXML,
    ::testing::Values(
        Malformed{"Empty", ""}, Malformed{"Unclosed", "<a>"}, Malformed{"Mismatched", "<a></b>"},
        Malformed{"TwoRoots", "<a/><b/>"}, Malformed{"RepeatedAttribute", "<a x='1' x='2'/>"},
        Malformed{"TextAfterRoot", "<w/>trailing"},
        Malformed{"UndefinedEntity", "<w><preference name='a' value='&undefined;'/></w>"},
        Malformed{"BareAmpersand", "<w><preference name='u' value='a.html?x=1&y=2'/></w>"},
        Malformed{"LessThanInValue", "<w><preference name='a' value='x<y'/></w>"},
        Malformed{"DoubleHyphenInComment", "<w><!-- a -- b --></w>"},
        Malformed{"ControlCharacter", std::string("<w><preference name='a' value='\x01'/></w>")},
        Malformed{"ExternalFile",
                  "<!DOCTYPE w [<!ENTITY x SYSTEM 'file:///etc/hostname'>]><w>&x;</w>"},
        Malformed{"ExternalParameterEntity",
                  "<!DOCTYPE w [<!ENTITY % p SYSTEM 'file:///etc/hostname'> %p;]><w/>"},
        Malformed{"BillionLaughsInValue", kLaughs + "<w><preference name='a' value='&i;'/></w>"},
        Malformed{"BillionLaughsInText", kLaughs + "<w>&i;</w>"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(XMLParser, ErrorPointsAtItsLineAndColumn) {
  Recorder recorder;
  OVNXMLParser parser("<w>\n  <preference name='a' value='x&y'/>\n</w>");
  parser.setDelegate(&recorder);
  EXPECT_FALSE(parser.parse());
  EXPECT_EQ(parser.lineNumber(), 2);
  EXPECT_GT(parser.columnNumber(), 30);
}

// Declared internal entities, predefined entities and character references all expand inside
// attribute values: &host; becomes example.org, &amp; becomes & and &#x32; becomes 2.
TEST(ConfigParser, InternalEntitiesAndReferencesExpandInValues) {
  OVNConfigParser config;
  OVNXMLParser parser(
      "<!DOCTYPE widget [<!ENTITY host 'example.org'>]><widget>"
      "<preference name='Url' value='https://&host;/a?x=1&amp;y=&#x32;'/></widget>");
  parser.setDelegate(&config);
  ASSERT_TRUE(parser.parse());
  EXPECT_EQ(config.settings()["url"], "https://example.org/a?x=1&y=2");
}

}  // namespace
