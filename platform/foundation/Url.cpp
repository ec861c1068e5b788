/*
 * Parses URL text into scheme, user, password, host, port, path, query and fragment; resolves
 * references against a base; and builds file URLs. A Url keeps its parts and one string made from
 * them. Parsing rejects controls, spaces and escapes in the authority, and %-escapes the path,
 * query and fragment where needed. Resolving and fileURLWithPath fill the parts, then recompose
 * rebuilds the string.
 */
#include "platform/foundation/Url.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace platform {

namespace {

bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Letters and digits always pass. Paths leave ";" and "?" escaped, queries and fragments let them
// through, and only UrlText also passes "#".
std::string_view allowedPunctuation(UrlCharacterSet set) {
  switch (set) {
    case UrlCharacterSet::Path:
      return "!$&'()*+,-./:=@_~";
    case UrlCharacterSet::Query:
    case UrlCharacterSet::Fragment:
      return "!$&'()*+,-./:;=?@_~";
    case UrlCharacterSet::UrlText:
      return "!#$&'()*+,-./:;=?@_~";
  }
  return "";
}

// Characters that end a URL's text or never come from a URL parser: controls and space.
bool isForbidden(unsigned char c) {
  return c <= 0x20 || c == 0x7F;
}

// Printable characters that RFC 3986 leaves out but web engines send as they are in paths,
// queries and fragments ("?q={a}|b^c"), and bytes of non-ASCII text.
bool needsEscape(unsigned char c) {
  return c >= 0x80 ||
         std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos;
}

// True only for "%" followed by two hex digits inside the text: in "5%" and "%4G" it starts no
// escape.
bool isEscape(std::string_view text, size_t i) {
  return text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
         hexValue(text[i + 2]) >= 0;
}

// A path, query or fragment as the platform's URL keeps it: what RFC 3986 does not allow
// there, a "%" that starts no escape, and `alsoEscape` become %XX escapes.
std::string escapeLoose(std::string_view part, std::string_view alsoEscape = {}) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(part.size());
  for (size_t i = 0; i < part.size(); ++i) {
    const auto c = static_cast<unsigned char>(part[i]);
    // Escaping only lengthens the text, which parse relies on to detect change by size. "50%"
    // gives "50%25", "{x}" gives "%7Bx%7D", and a fragment "a#b" with alsoEscape "#" gives
    // "a%23b".
    if (needsEscape(c) || (c == '%' && !isEscape(part, i)) ||
        alsoEscape.find(static_cast<char>(c)) != std::string_view::npos) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Letter first, then letters, digits, "+", "-" or ".": "svn+ssh" passes; "1a" and "" fail.
bool isValidScheme(std::string_view scheme) {
  if (scheme.empty() || !isAlpha(scheme.front())) return false;
  for (char c : scheme) {
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view input) {
  std::string output;
  // Drops the output's last "/segment"; an output without "/" is cleared, so "/../a" gives "/a".
  auto popSegment = [&output] {
    const size_t slash = output.rfind('/');
    output.erase(slash == std::string::npos ? 0 : slash);
  };
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./")) {
      input.remove_prefix(2);
    } else if (input.starts_with("/./")) {
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../")) {
      input.remove_prefix(3);
      popSegment();
    } else if (input == "/..") {
      input = "/";
      popSegment();
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      // Tracing "/a/b/../c": "/a" and "/b" are copied, "/../" pops "/b", then "/c" follows, giving
      // "/a/c".
      const size_t end = input.find('/', 1);
      const size_t length = end == std::string_view::npos ? input.size() : end;
      output.append(input.substr(0, length));
      input.remove_prefix(length);
    }
  }
  return output;
}

}  // namespace

std::string percentEncode(std::string_view text, UrlCharacterSet allowed) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::string_view punctuation = allowedPunctuation(allowed);
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Works byte by byte with uppercase hex; space, "%" and each byte of non-ASCII text are
    // escaped: "a b%" gives "a%20b%25".
    if (isAlpha(c) || isDigit(c) || punctuation.find(c) != std::string_view::npos) {
      out += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // A "%" without two following hex digits, such as "%4" at the end or "%zz", fails the whole
    // decode.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // Any byte may come out, "/" and NUL among them: "%2F" gives "/".
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

std::optional<Url> Url::parse(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (isForbidden(static_cast<unsigned char>(c))) return std::nullopt;
  }

  Url url;
  std::string_view rest = text;

  const size_t delimiter = rest.find_first_of(":/?#");
  if (delimiter != std::string_view::npos && rest[delimiter] == ':') {
    // A ":" before any "/", "?" or "#" ends a scheme; a relative reference cannot have one
    // in its first segment.
    const std::string_view scheme = rest.substr(0, delimiter);
    // An invalid scheme fails the parse rather than making a relative reference: "1a:b" gives
    // nullopt, while "localhost:80" parses with scheme "localhost".
    if (!isValidScheme(scheme)) return std::nullopt;
    url.scheme_ = std::string(scheme);
    rest.remove_prefix(delimiter + 1);
  }

  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(authority.size());
    // A host names a machine: nothing is escaped into it.
    for (size_t i = 0; i < authority.size(); ++i) {
      const auto c = static_cast<unsigned char>(authority[i]);
      if (needsEscape(c) || (c == '%' && !isEscape(authority, i))) return std::nullopt;
    }
    // The last "@" ends the user info, so "a@b@h" has user "a@b" and host "h"; user and password
    // split at the first ":".
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      const std::string_view userInfo = authority.substr(0, at);
      const size_t colon = userInfo.find(':');
      url.user_ = std::string(userInfo.substr(0, colon));
      if (colon != std::string_view::npos) url.password_ = std::string(userInfo.substr(colon + 1));
      authority.remove_prefix(at + 1);
    }
    std::string_view port;
    bool hasPort = false;
    // A bracketed host keeps its brackets, and only ":port" may follow "]": "[::1]:80" gives host
    // "[::1]" and port 80; "[::1]x" fails.
    if (authority.starts_with('[')) {
      const size_t close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      url.host_ = std::string(authority.substr(0, close + 1));
      const std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after.front() != ':') return std::nullopt;
        port = after.substr(1);
        hasPort = true;
      }
    } else {
      // The last ":" splits off the port, so "h:8080" gives port 8080; with no ":", substr(0,
      // npos) takes the whole authority.
      const size_t colon = authority.rfind(':');
      url.host_ = std::string(authority.substr(0, colon));
      if (colon != std::string_view::npos) {
        port = authority.substr(colon + 1);
        hasPort = true;
      }
    }
    if (url.host_->find_first_of("[]") != std::string::npos && !url.host_->starts_with('[')) {
      return std::nullopt;
    }
    // "h:" leaves port_ unset. Checking after each digit keeps value at most 655359, within int,
    // and "65536" fails.
    if (hasPort && !port.empty()) {
      int value = 0;
      for (const char c : port) {
        if (!isDigit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > 65535) return std::nullopt;
      }
      url.port_ = value;
    }
  }

  // The rest is escaped where needed; the text stays as given when nothing was.
  const size_t pathEnd = rest.find_first_of("?#");
  const std::string_view path = rest.substr(0, pathEnd);
  url.path_ = escapeLoose(path);
  bool escaped = url.path_.size() != path.size();
  rest.remove_prefix(path.size());
  if (rest.starts_with('?')) {
    // queryEnd counts from the "?", so "?a#f" gives query "a", and remove_prefix leaves "#f".
    const size_t queryEnd = rest.find('#');
    const std::string_view query =
        rest.substr(1, queryEnd == std::string_view::npos ? queryEnd : queryEnd - 1);
    url.query_ = escapeLoose(query);
    escaped = escaped || url.query_->size() != query.size();
    rest.remove_prefix(query.size() + 1);
  }
  if (rest.starts_with('#')) {
    rest.remove_prefix(1);
    url.fragment_ = escapeLoose(rest, "#");
    escaped = escaped || url.fragment_->size() != rest.size();
  }
  if (escaped) {
    // Only the escaped parts change; the scheme and authority keep their text.
    std::string s(text.substr(0, static_cast<size_t>(path.data() - text.data())));
    s += url.path_;
    if (url.query_) s += "?" + *url.query_;
    if (url.fragment_) s += "#" + *url.fragment_;
    url.string_ = std::move(s);
  } else {
    url.string_ = std::string(text);
  }
  return url;
}

Url Url::fileURLWithPath(std::string_view path, std::optional<bool> isDirectory) {
  std::string absolute(path);
  if (absolute.empty() || absolute.front() != '/') {
    // getcwd with a null buffer allocates its result, which the unique_ptr frees; on failure the
    // root is the base.
    std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
    std::string base = cwd ? cwd.get() : "/";
    if (!base.ends_with('/')) base += '/';
    absolute = base + absolute;
  }
  bool directory = false;
  if (isDirectory) {
    directory = *isDirectory;
  } else {
    struct stat info {};
    // Without a flag the disk decides: stat follows links, and a missing path counts as a file.
    directory = stat(absolute.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  }
  if (directory && !absolute.ends_with('/')) absolute += '/';

  Url url;
  url.scheme_ = "file";
  url.host_ = "";
  url.path_ = percentEncode(absolute, UrlCharacterSet::Path);
  url.recompose();
  return url;
}

std::optional<Url> Url::resolve(std::string_view reference) const {
  if (reference.empty()) {
    Url result = *this;
    result.fragment_.reset();
    result.recompose();
    return result;
  }
  const std::optional<Url> parsed = parse(reference);
  if (!parsed) return std::nullopt;
  return resolve(*parsed);
}

// RFC 3986 section 5.2.2.
Url Url::resolve(const Url& reference) const {
  Url target;
  if (reference.scheme_) {
    target = reference;
    target.path_ = removeDotSegments(reference.path_);
  } else {
    if (reference.host_) {
      target.user_ = reference.user_;
      target.password_ = reference.password_;
      target.host_ = reference.host_;
      target.port_ = reference.port_;
      target.path_ = removeDotSegments(reference.path_);
      target.query_ = reference.query_;
    } else {
      if (reference.path_.empty()) {
        target.path_ = path_;
        target.query_ = reference.query_ ? reference.query_ : query_;
      } else {
        if (reference.path_.starts_with('/')) {
          target.path_ = removeDotSegments(reference.path_);
        } else if (host_ && path_.empty()) {
          target.path_ = removeDotSegments("/" + reference.path_);
        } else {
          // All after the base's last "/" is replaced: base "/a/b" with "c/../d" merges to
          // "/a/c/../d", then becomes "/a/d".
          const size_t slash = path_.rfind('/');
          const std::string merged =
              (slash == std::string::npos ? std::string() : path_.substr(0, slash + 1)) +
              reference.path_;
          target.path_ = removeDotSegments(merged);
        }
        target.query_ = reference.query_;
      }
      target.user_ = user_;
      target.password_ = password_;
      target.host_ = host_;
      target.port_ = port_;
    }
    target.scheme_ = scheme_;
  }
  target.fragment_ = reference.fragment_;
  target.recompose();
  return target;
}

// The port is written in plain decimal, so "h:080" parsed and resolved becomes "h:80", and an
// empty "h:" loses its ":"; a password appears only with a user.
void Url::recompose() {
  std::string s;
  if (scheme_) s += *scheme_ + ":";
  if (host_) {
    s += "//";
    if (user_) {
      s += *user_;
      if (password_) s += ":" + *password_;
      s += "@";
    }
    s += *host_;
    if (port_) s += ":" + std::to_string(*port_);
  }
  s += path_;
  if (query_) s += "?" + *query_;
  if (fragment_) s += "#" + *fragment_;
  string_ = std::move(s);
}

std::string Url::decodedPath() const {
  // A path that fails to decode is returned still escaped.
  return percentDecode(path_).value_or(path_);
}

std::optional<std::string> Url::filePath() const {
  if (!isFileURL()) return std::nullopt;
  return decodedPath();
}

bool Url::isFileURL() const {
  if (!scheme_ || scheme_->size() != 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    const char c = (*scheme_)[i];
    // OR-ing 0x20 folds ASCII uppercase to lowercase, so "FILE" and "File" match too.
    if ((c | 0x20) != "file"[i]) return false;
  }
  return true;
}

std::string Url::lastPathComponent() const {
  // Decoding first makes "%2F" split like a real "/": "/a%2Fb" gives "b".
  std::string path = decodedPath();
  while (path.size() > 1 && path.ends_with('/')) path.pop_back();
  if (path == "/") return path;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Url::pathExtension() const {
  const std::string name = lastPathComponent();
  const size_t dot = name.rfind('.');
  // A leading dot is no separator: ".bashrc" gives "", "a.tar.gz" gives "gz", and "a." gives "".
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot + 1);
}

}  // namespace platform
