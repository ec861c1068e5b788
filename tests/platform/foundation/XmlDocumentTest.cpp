// The element-tree reader: the walk over a document, its texts, its refusals, and that a
// document type declaration makes it read, fetch or expand nothing.

#include "platform/foundation/XmlDocument.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using platform::XmlDocument;
using platform::XmlElement;

std::shared_ptr<XmlDocument> read(const std::string& text) {
  std::string error;
  auto doc = XmlDocument::fromData(text, &error);
  EXPECT_TRUE(doc) << error;
  return doc;
}

TEST(XmlDocumentTest, WalksElementsAttributesAndTexts) {
  auto doc = read(
      "<?xml version=\"1.0\"?>\n<!-- before -->\n"
      "<Kml b=\"2\" a=\"1\" xmlns=\"http://www.opengis.net/kml/2.2\">\n"
      "  text before <!-- c --><?pi x?>\n"
      "  <name>  A &amp; B &#x41;&lt; </name>\n"
      "  <desc><![CDATA[<b>bold</b>]]> and <i>more</i></desc>\n"
      "  <empty/><blank>   </blank>\n"
      "</Kml>");
  ASSERT_TRUE(doc);
  XmlElement root = doc->rootElement();
  ASSERT_TRUE(root);
  EXPECT_EQ(root.name(), "Kml");
  using Attrs = std::vector<std::pair<std::string_view, std::string_view>>;
  EXPECT_EQ(root.attributes(),
            (Attrs{{"b", "2"}, {"a", "1"}, {"xmlns", "http://www.opengis.net/kml/2.2"}}));
  EXPECT_EQ(root.attribute("a"), "1");
  EXPECT_EQ(root.attribute("c"), std::nullopt);

  XmlElement name = root.firstChild();
  ASSERT_TRUE(name);
  EXPECT_EQ(name.name(), "name");
  EXPECT_EQ(name.text(), "  A & B A< ");
  EXPECT_TRUE(name.attributes().empty());
  EXPECT_FALSE(name.firstChild());

  XmlElement desc = name.nextSibling();
  EXPECT_EQ(desc.name(), "desc");
  EXPECT_EQ(desc.text(), "<b>bold</b> and more");
  EXPECT_EQ(desc.firstChild().name(), "i");

  XmlElement empty = desc.nextSibling();
  EXPECT_EQ(empty.name(), "empty");
  EXPECT_EQ(empty.text(), "");
  XmlElement blank = empty.nextSibling();
  EXPECT_EQ(blank.text(), "   ");
  EXPECT_FALSE(blank.nextSibling());
  EXPECT_FALSE(XmlElement().firstChild());
  EXPECT_EQ(XmlElement().name(), "");
}

TEST(XmlDocumentTest, RefusesWhatIsNoDocument) {
  const std::string deep = [] {
    std::string text;
    for (std::size_t i = 0; i < XmlDocument::kMaxDepth + 1; ++i) text += "<a>";
    for (std::size_t i = 0; i < XmlDocument::kMaxDepth + 1; ++i) text += "</a>";
    return text;
  }();
  for (const std::string& text :
       {std::string(), std::string("   "), std::string("<a><b></a>"), std::string("<a>"),
        std::string("just text"), std::string("<!-- only a comment -->"),
        std::string("<a x=\"1></a>"), std::string("<a><![CDATA[x</a>"), deep}) {
    std::string error;
    EXPECT_FALSE(XmlDocument::fromData(text, &error)) << text.substr(0, 40);
    EXPECT_FALSE(error.empty()) << text.substr(0, 40);
  }
  // As deep as allowed still reads.
  std::string text;
  for (std::size_t i = 0; i < XmlDocument::kMaxDepth; ++i) text += "<a>";
  for (std::size_t i = 0; i < XmlDocument::kMaxDepth; ++i) text += "</a>";
  EXPECT_TRUE(XmlDocument::fromData(text));
}

class XmlDocumentFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("xmldoc-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return (dir_ / name).string();
  }
  fs::path dir_;
};

TEST_F(XmlDocumentFileTest, ReadsRegularFilesOnly) {
  auto doc = XmlDocument::fromFile(write("a.kml", "<kml><x>1</x></kml>"));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->rootElement().firstChild().text(), "1");

  const std::string fifo = (dir_ / "pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path :
       {(dir_ / "none.kml").string(), dir_.string(), fifo, write("bad.kml", "<kml>")}) {
    std::string error;
    EXPECT_FALSE(XmlDocument::fromFile(path, &error)) << path;
    EXPECT_FALSE(error.empty()) << path;
  }
}

// A port on 127.0.0.1 that counts who knocked.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  ~Listener() { ::close(fd_); }
  bool knocked() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }
  int port = 0;

 private:
  int fd_ = -1;
};

TEST_F(XmlDocumentFileTest, DocumentTypeDeclarationsReadFetchAndExpandNothing) {
  const std::string secret = write("secret.txt", "SECRET");
  Listener listener;
  const std::string remote = "http://127.0.0.1:" + std::to_string(listener.port) + "/";
  std::string laughs = "<!ENTITY lol \"lol\">";
  for (int i = 1; i <= 9; ++i) {
    const std::string prev = i == 1 ? "lol" : "lol" + std::to_string(i - 1);
    std::string value;
    for (int k = 0; k < 10; ++k) value += "&" + prev + ";";
    laughs += "<!ENTITY lol" + std::to_string(i) + " \"" + value + "\">";
  }
  struct Case {
    std::string dtd;
    std::string body;
  };
  const std::vector<Case> cases = {
      // Internal, and nested a billion times over.
      {"<!ENTITY in \"inner\">", "&in;"},
      {laughs, "&lol9;"},
      // External: a file and a server.
      {"<!ENTITY xxe SYSTEM \"file://" + secret + "\">", "&xxe;"},
      {"<!ENTITY net SYSTEM \"" + remote + "e\">", "&net;"},
      // Parameter entities, an external subset by file and by server.
      {"<!ENTITY % p SYSTEM \"file://" + secret + "\"> %p;", "&p;"},
      {"<!ENTITY % q SYSTEM \"" + remote + "q\"> %q;", "x"},
  };
  for (const auto& c : cases) {
    const std::string text =
        "<?xml version=\"1.0\"?><!DOCTYPE kml [" + c.dtd + "]><kml>" + c.body + "</kml>";
    auto doc = read(text);
    ASSERT_TRUE(doc) << c.dtd;
    // The reference stays as written: nothing was expanded, read or fetched.
    EXPECT_EQ(doc->rootElement().text(), c.body) << c.dtd;
  }
  for (const std::string& external :
       {"<!DOCTYPE kml SYSTEM \"" + remote + "kml.dtd\"><kml>&a;</kml>",
        "<!DOCTYPE kml SYSTEM \"file://" + secret + "\"><kml>&a;</kml>",
        "<!DOCTYPE kml PUBLIC \"-//x//y\" \"" + remote + "p.dtd\"><kml>&a;</kml>"}) {
    auto doc = read(external);
    ASSERT_TRUE(doc) << external;
    EXPECT_EQ(doc->rootElement().text(), "&a;");
  }
  EXPECT_FALSE(listener.knocked());
}

}  // namespace
