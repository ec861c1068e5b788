#pragma once

// A URL split into its parts as written (RFC 3986). Unlike GLib's parser it keeps the
// scheme's case and the path's "." and ".." segments: file-system URLs depend on both.
// Dot segments are removed only when a reference is resolved against a base.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Characters left as they are by percentEncode; everything else becomes %XX of its UTF-8
// bytes. Letters and digits are always allowed.
enum class UrlCharacterSet {
  Path,      // !$&'()*+,-./:=@_~
  Query,     // !$&'()*+,-./:;=?@_~
  Fragment,  // !$&'()*+,-./:;=?@_~
  UrlText,   // every character legal somewhere in a URL: !#$&'()*+,-./:;=?@_~
};

std::string percentEncode(std::string_view text, UrlCharacterSet allowed);

// Decodes every %XX once; std::nullopt when a "%" is not followed by two hex digits.
std::optional<std::string> percentDecode(std::string_view text);

class Url {
 public:
  // Any absolute URL or relative reference ("a/b", "?q", "#f"), read as web engines write
  // them: in the path, query and fragment, characters RFC 3986 leaves out ("<>\^`{|}),
  // non-ASCII bytes, a "%" that starts no escape and a second "#" become %XX escapes, as the
  // platform's URL has them. std::nullopt for an empty text, a space or control character,
  // such a character in the authority, a malformed scheme or a port that is not a number up
  // to 65535.
  static std::optional<Url> parse(std::string_view text);

  // The file URL of a path ("file:///tmp/a%20b"). A relative path is taken from the current
  // directory. The URL ends in "/" when `isDirectory`, or, when that is not given, when
  // the path names an existing directory.
  static Url fileURLWithPath(std::string_view path, std::optional<bool> isDirectory = std::nullopt);

  // The reference resolved against this URL (RFC 3986 section 5); std::nullopt when the
  // reference does not parse.
  std::optional<Url> resolve(std::string_view reference) const;
  Url resolve(const Url& reference) const;

  const std::optional<std::string>& scheme() const { return scheme_; }
  const std::optional<std::string>& user() const { return user_; }
  const std::optional<std::string>& password() const { return password_; }
  const std::optional<std::string>& host() const { return host_; }  // brackets of IPv6 kept
  std::optional<int> port() const { return port_; }
  const std::string& path() const { return path_; }  // as written, escapes kept
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  // The text the URL was parsed from (or composed from its parts when made otherwise).
  const std::string& absoluteString() const { return string_; }

  // The path with its escapes decoded; a trailing "/" is kept.
  std::string decodedPath() const;
  // The decoded path of a file URL; std::nullopt for other URLs.
  std::optional<std::string> filePath() const;

  bool isFileURL() const;
  // The last non-empty component of the decoded path ("/" for the root, "" for no path).
  std::string lastPathComponent() const;
  // The part of the last component after its last "."; "" when there is none or the
  // component begins with its only ".".
  std::string pathExtension() const;

  bool operator==(const Url& other) const { return string_ == other.string_; }

 private:
  Url() = default;
  void recompose();

  std::optional<std::string> scheme_;
  std::optional<std::string> user_;
  std::optional<std::string> password_;
  std::optional<std::string> host_;
  std::optional<int> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  std::string string_;
};

}  // namespace platform
