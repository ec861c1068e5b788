#pragma once

// A quick reader of JSON text for nlohmann's SAX interface (the handler nlohmann::json::sax_parse
// takes). It reads what nlohmann's own parser reads, into the same calls with the same values,
// several times faster: numbers go through std::from_chars instead of the C library's
// locale-aware conversions, and runs of plain characters are copied whole.
//
// It answers false for any text it does not read plainly: an error of any kind, a byte-order
// mark, a number whose double is out of range or subnormal, or a handler that stopped. The
// handler's state is then unusable, and the caller asks nlohmann's parser with a fresh one,
// which gives the verdict and its message. So it never accepts a text nlohmann refuses, and
// what it accepts reaches the handler exactly as nlohmann would hand it over.
//
// simdjson's parser, feeding the same handler from its parsed document, was measured in
// its place and was no faster on command batches or a call of a million numbers: building
// nlohmann's values costs most, and simdjson adds a copy of the text into its padded buffer
// and a walk over its document.

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

namespace jsonreader_detail {

inline bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
inline bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The code unit of four hex digits at p, or -1.
inline long hexUnit(const char* p) {
  long unit = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = p[i];
    unit <<= 4;
    if (c >= '0' && c <= '9') {
      unit |= c - '0';
    } else if (c >= 'a' && c <= 'f') {
      unit |= c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      unit |= c - 'A' + 10;
    } else {
      return -1;
    }
  }
  return unit;
}

inline void appendUtf8(std::string& out, unsigned long code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The length of the well-formed UTF-8 sequence at p (RFC 3629: no overlong forms, no
// surrogates, nothing past U+10FFFF), or 0.
inline size_t utf8Length(const unsigned char* p, const unsigned char* end) {
  auto in = [](unsigned char c, unsigned char low, unsigned char high) {
    return c >= low && c <= high;
  };
  const unsigned char c = p[0];
  const ptrdiff_t left = end - p;
  if (in(c, 0xC2, 0xDF)) return left >= 2 && in(p[1], 0x80, 0xBF) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3) return 0;
    const unsigned char low = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = c == 0xED ? 0x9F : 0xBF;
    return in(p[1], low, high) && in(p[2], 0x80, 0xBF) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4) return 0;
    const unsigned char low = c == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = c == 0xF4 ? 0x8F : 0xBF;
    return in(p[1], low, high) && in(p[2], 0x80, 0xBF) && in(p[3], 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

template <class Sax>
class Reader {
 public:
  using StringType = std::string;

  Reader(std::string_view text, Sax& sax)
      : at_(text.data()), end_(text.data() + text.size()), sax_(sax) {}

  bool read() {
    // nlohmann skips a byte-order mark; such text takes its road.
    if (at_ < end_ && static_cast<unsigned char>(*at_) == 0xEF) return false;
    // Containers still open: true for an object, false for an array.
    std::vector<bool> open;
    skipSpace();
    while (true) {
      // A value.
      if (at_ >= end_) return false;
      const char c = *at_;
      if (c == '{') {
        ++at_;
        if (!sax_.start_object(static_cast<std::size_t>(-1))) return false;
        skipSpace();
        if (at_ < end_ && *at_ == '}') {
          ++at_;
          if (!sax_.end_object()) return false;
        } else {
          if (!readKey()) return false;
          open.push_back(true);
          continue;
        }
      } else if (c == '[') {
        ++at_;
        if (!sax_.start_array(static_cast<std::size_t>(-1))) return false;
        skipSpace();
        if (at_ < end_ && *at_ == ']') {
          ++at_;
          if (!sax_.end_array()) return false;
        } else {
          open.push_back(false);
          continue;
        }
      } else if (c == '"') {
        if (!readString() || !sax_.string(buffer_)) return false;
      } else if (c == '-' || isDigit(c)) {
        if (!readNumber()) return false;
      } else if (!readLiteral()) {
        return false;
      }

      // What follows a value: the end of its containers, or the next value of one.
      while (true) {
        skipSpace();
        if (open.empty()) return at_ == end_;
        if (at_ >= end_) return false;
        const char next = *at_++;
        if (next == ',') {
          skipSpace();
          if (open.back() && !readKey()) return false;
          break;
        }
        if (next != (open.back() ? '}' : ']')) return false;
        if (!(open.back() ? sax_.end_object() : sax_.end_array())) return false;
        open.pop_back();
      }
    }
  }

 private:
  void skipSpace() {
    while (at_ < end_ && isSpace(*at_)) ++at_;
  }

  // A key and its colon, the reader left at the value.
  bool readKey() {
    if (at_ >= end_ || *at_ != '"') return false;
    if (!readString() || !sax_.key(buffer_)) return false;
    skipSpace();
    if (at_ >= end_ || *at_ != ':') return false;
    ++at_;
    skipSpace();
    return true;
  }

  // The string at the quote into buffer_.
  bool readString() {
    buffer_.clear();
    ++at_;
    while (true) {
      const char* run = at_;
      while (at_ < end_) {
        const auto c = static_cast<unsigned char>(*at_);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++at_;
      }
      buffer_.append(run, at_);
      if (at_ >= end_) return false;
      const auto c = static_cast<unsigned char>(*at_);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        const size_t length = utf8Length(reinterpret_cast<const unsigned char*>(at_),
                                         reinterpret_cast<const unsigned char*>(end_));
        if (length == 0) return false;
        buffer_.append(at_, length);
        at_ += length;
        continue;
      }
      if (!readEscape()) return false;
    }
  }

  bool readEscape() {
    if (end_ - at_ < 2) return false;
    const char kind = at_[1];
    at_ += 2;
    switch (kind) {
      case '"': buffer_ += '"'; return true;
      case '\\': buffer_ += '\\'; return true;
      case '/': buffer_ += '/'; return true;
      case 'b': buffer_ += '\b'; return true;
      case 'f': buffer_ += '\f'; return true;
      case 'n': buffer_ += '\n'; return true;
      case 'r': buffer_ += '\r'; return true;
      case 't': buffer_ += '\t'; return true;
      case 'u': break;
      default: return false;
    }
    if (end_ - at_ < 4) return false;
    const long unit = hexUnit(at_);
    if (unit < 0) return false;
    at_ += 4;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
    if (unit < 0xD800 || unit > 0xDBFF) {
      appendUtf8(buffer_, static_cast<unsigned long>(unit));
      return true;
    }
    if (end_ - at_ < 6 || at_[0] != '\\' || at_[1] != 'u') return false;
    const long low = hexUnit(at_ + 2);
    if (low < 0xDC00 || low > 0xDFFF) return false;
    at_ += 6;
    appendUtf8(buffer_, 0x10000 + ((static_cast<unsigned long>(unit) - 0xD800) << 10) +
                            (static_cast<unsigned long>(low) - 0xDC00));
    return true;
  }

  bool readNumber() {
    const char* start = at_;
    const bool negative = *at_ == '-';
    if (negative) ++at_;
    if (at_ >= end_ || !isDigit(*at_)) return false;
    bool nonZeroDigit = false;
    if (*at_ == '0') {
      ++at_;
    } else {
      while (at_ < end_ && isDigit(*at_)) {
        nonZeroDigit = nonZeroDigit || *at_ != '0';
        ++at_;
      }
    }
    bool integral = true;
    if (at_ < end_ && *at_ == '.') {
      integral = false;
      ++at_;
      if (at_ >= end_ || !isDigit(*at_)) return false;
      while (at_ < end_ && isDigit(*at_)) {
        nonZeroDigit = nonZeroDigit || *at_ != '0';
        ++at_;
      }
    }
    if (at_ < end_ && (*at_ == 'e' || *at_ == 'E')) {
      integral = false;
      ++at_;
      if (at_ < end_ && (*at_ == '+' || *at_ == '-')) ++at_;
      if (at_ >= end_ || !isDigit(*at_)) return false;
      while (at_ < end_ && isDigit(*at_)) ++at_;
    }
    // As nlohmann's lexer: an integer that fits its type stays one, anything else is a double.
    if (integral) {
      if (negative) {
        int64_t value = 0;
        auto [end, error] = std::from_chars(start, at_, value);
        if (error == std::errc() && end == at_) return sax_.number_integer(value);
      } else {
        uint64_t value = 0;
        auto [end, error] = std::from_chars(start, at_, value);
        if (error == std::errc() && end == at_) return sax_.number_unsigned(value);
      }
    }
    double value = 0;
    auto [end, error] = std::from_chars(start, at_, value);
    if (error != std::errc() || end != at_ || !std::isfinite(value)) return false;
    // Underflow: left to the C library's rounding, which nlohmann uses.
    if (std::fpclassify(value) == FP_SUBNORMAL || (value == 0 && nonZeroDigit)) return false;
    return sax_.number_float(value, noText_);
  }

  bool readLiteral() {
    auto matches = [&](std::string_view word) {
      if (static_cast<size_t>(end_ - at_) < word.size() ||
          std::string_view(at_, word.size()) != word) {
        return false;
      }
      at_ += word.size();
      return true;
    };
    if (matches("true")) return sax_.boolean(true);
    if (matches("false")) return sax_.boolean(false);
    if (matches("null")) return sax_.null();
    return false;
  }

  const char* at_;
  const char* const end_;
  Sax& sax_;
  std::string buffer_;
  std::string noText_;
};

}  // namespace jsonreader_detail

// Reads `text` into `sax` as nlohmann::json::sax_parse would (strict: one value and nothing
// after it but white space). True when read whole and every call of the handler said yes;
// false otherwise, the handler then to be thrown away (see above).
template <class Sax>
bool readJsonQuickly(std::string_view text, Sax& sax) {
  return jsonreader_detail::Reader<Sax>(text, sax).read();
}

}  // namespace platform
