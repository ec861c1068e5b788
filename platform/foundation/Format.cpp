/*
 * Implements format(). formatArgs walks the text once, copying plain runs and parsing each
 * placeholder into a Spec: an optional "%n$" index, flags, width, precision, length modifier and
 * conversion. Arguments are taken through one shared cursor, which a positional index can move.
 * Numeric conversions read the argument as a Number, rebuild a fixed C spec and run snprintf in
 * the "C" locale through cFormat. %@, %s and %c go through describe and padText, and describe also
 * gives the %@ text of JSON values.
 */
#include "platform/foundation/Format.h"

#include <locale.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/foundation/Json.h"

namespace platform {

namespace {

using nlohmann::json;

// Widths and precisions beyond this are clamped, so a stray "%999999999d" cannot exhaust
// memory.
constexpr int kMaxWidth = 4096;

// to_chars with no format gives the shortest text that reads back as the same double (0.1 gives
// "0.1", 1e300 gives "1e+300"). NaN is answered first, so its sign never shows.
std::string shortestDouble(double value) {
  if (std::isnan(value)) return "nan";
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// Runs snprintf with one numeric argument in the "C" locale, whatever the process locale.
template <class T>
std::string cFormat(const std::string& spec, T value) {
  // Made once for each argument type T and shared by all threads. When newlocale fails, the text
  // is formatted in whatever locale the thread has. uselocale changes only the calling thread,
  // which is why the previous locale is put back below.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  const locale_t previous = cLocale ? uselocale(cLocale) : static_cast<locale_t>(nullptr);
  char buffer[128];
  std::string out;
  // snprintf returns the full length it needed even when it cuts. A longer result, such as
  // "%4096d", gets a second pass into a string sized length + 1 for the terminator, which is then
  // trimmed. A negative length leaves the output empty.
  const int length = std::snprintf(buffer, sizeof buffer, spec.c_str(), value);
  if (length >= 0 && static_cast<size_t>(length) < sizeof buffer) {
    out.assign(buffer, static_cast<size_t>(length));
  } else if (length > 0) {
    out.resize(static_cast<size_t>(length) + 1);
    std::snprintf(out.data(), out.size(), spec.c_str(), value);
    out.resize(static_cast<size_t>(length));
  }
  if (cLocale) uselocale(previous);
  return out;
}

// Converting an out-of-range double to an integer is undefined, so the ends are clamped.
// 9223372036854775807.0 rounds to 2^63, so every double at or above it saturates: 1e19 gives
// INT64_MAX, and -3.9 truncates to -3.
int64_t saturatingInt(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

// An argument read as a number for %d, %x, %f and their kin. Anything that is not a
// number or a boolean reads as 0.
struct Number {
  // Exactly one value field counts: floatValue when isFloat, unsignedValue when isUnsigned, else
  // signedValue.
  bool isFloat = false;
  bool isUnsigned = false;
  int64_t signedValue = 0;
  uint64_t unsignedValue = 0;
  double floatValue = 0;
};

// A missing argument (nullptr), Nothing, a string, and JSON null, text or containers all read as
// signed 0.
Number numberOf(const FormatArg* arg) {
  Number n;
  if (arg == nullptr) return n;
  const json* j = std::get_if<json>(arg);
  if (const bool* b = std::get_if<bool>(arg)) {
    n.signedValue = *b ? 1 : 0;
  } else if (const int64_t* i = std::get_if<int64_t>(arg)) {
    n.signedValue = *i;
  } else if (const uint64_t* u = std::get_if<uint64_t>(arg)) {
    n.isUnsigned = true;
    n.unsignedValue = *u;
  } else if (const double* d = std::get_if<double>(arg)) {
    n.isFloat = true;
    n.floatValue = *d;
  } else if (j && j->is_boolean()) {
    n.signedValue = j->get<bool>() ? 1 : 0;
  } else if (j && j->is_number_unsigned()) {
    n.isUnsigned = true;
    n.unsignedValue = j->get<uint64_t>();
  } else if (j && j->is_number_integer()) {
    n.signedValue = j->get<int64_t>();
  } else if (j && j->is_number_float()) {
    n.isFloat = true;
    n.floatValue = j->get<double>();
  }
  return n;
}

int64_t asSigned(const Number& n) {
  if (n.isFloat) return saturatingInt(n.floatValue);
  // An unsigned value above INT64_MAX clamps instead of wrapping negative.
  if (n.isUnsigned) {
    return n.unsignedValue > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
               ? std::numeric_limits<int64_t>::max()
               : static_cast<int64_t>(n.unsignedValue);
  }
  return n.signedValue;
}

// Unsigned conversions of a negative value wrap at the width the length modifier names,
// as C does (%x of -1 is "ffffffff", %lx of -1 is "ffffffffffffffff").
uint64_t asUnsigned(const Number& n, std::string_view lengthModifier) {
  if (n.isUnsigned) return n.unsignedValue;
  const int64_t value = asSigned(n);
  if (value >= 0) return static_cast<uint64_t>(value);
  // Example: -1 with "hh" gives 255. Any other modifier ("l", "ll", "j", "z", "q", ...) keeps all
  // 64 bits.
  if (lengthModifier == "hh") return static_cast<uint8_t>(value);
  if (lengthModifier == "h") return static_cast<uint16_t>(value);
  if (lengthModifier.empty()) return static_cast<uint32_t>(value);
  return static_cast<uint64_t>(value);
}

double asDouble(const Number& n) {
  if (n.isFloat) return n.floatValue;
  // Values above 2^53 may round to the nearest double.
  if (n.isUnsigned) return static_cast<double>(n.unsignedValue);
  return static_cast<double>(n.signedValue);
}

// Pads a text to a field width like %s does (left-aligned with "-"), and cuts it to a
// precision counted in bytes, never in the middle of a UTF-8 sequence.
std::string padText(std::string text, bool leftAlign, int width, int precision) {
  // The cut steps back over UTF-8 continuation bytes (10xxxxxx), so it lands on the start of a
  // sequence. "é" (C3 A9) with precision 1 has text[1] = A9, so the cut is 0 and the text becomes
  // empty. Width is then counted in bytes too.
  if (precision >= 0 && text.size() > static_cast<size_t>(precision)) {
    size_t cut = static_cast<size_t>(precision);
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
  }
  if (width > 0 && text.size() < static_cast<size_t>(width)) {
    const std::string padding(static_cast<size_t>(width) - text.size(), ' ');
    text = leftAlign ? text + padding : padding + text;
  }
  return text;
}

// Width and precision of -1 mean "not given". lengthModifier keeps the letters as written; only
// asUnsigned reads them.
struct Spec {
  std::string flags;
  int width = -1;
  int precision = -1;
  std::string lengthModifier;
  char conversion = 0;
};

// Builds a new spec from the parsed parts, with the length that matches the C++ type actually
// passed (long long, unsigned long long or double). The written modifier therefore never decides
// what snprintf reads: "%-08.3lx" becomes "%-08.3llx".
std::string numericSpec(const Spec& spec, std::string_view length, char conversion) {
  std::string out = "%" + spec.flags;
  if (spec.width >= 0) out += std::to_string(spec.width);
  if (spec.precision >= 0) out += "." + std::to_string(spec.precision);
  out += length;
  out += conversion;
  return out;
}

bool isFlag(char c) {
  return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0';
}

}  // namespace

// Booleans give "1"/"0", floats their shortest text, and arrays, objects and binary values compact
// JSON via toJsonString.
std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::string:
      return value.get_ref<const json::string_t&>();
    case json::value_t::boolean:
      return value.get<bool>() ? "1" : "0";
    case json::value_t::number_integer:
      return std::to_string(value.get<int64_t>());
    case json::value_t::number_unsigned:
      return std::to_string(value.get<uint64_t>());
    case json::value_t::number_float:
      return shortestDouble(value.get<double>());
    case json::value_t::null:
      return "<null>";
    default:
      return toJsonString(value);
  }
}

std::string describe(const std::optional<json>& value) {
  return value ? describe(*value) : std::string("(null)");
}

// The json alternative falls to the last branch and reuses the JSON describe.
std::string describe(const FormatArg& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Nothing>) {
          return "(null)";
        } else if constexpr (std::is_same_v<V, bool>) {
          return v ? "1" : "0";
        } else if constexpr (std::is_same_v<V, int64_t> || std::is_same_v<V, uint64_t>) {
          return std::to_string(v);
        } else if constexpr (std::is_same_v<V, double>) {
          return shortestDouble(v);
        } else if constexpr (std::is_same_v<V, std::string>) {
          return v;
        } else {
          return describe(static_cast<const json&>(v));
        }
      },
      value);
}

// nextArg may run past the end. takeArg then answers nullptr, which prints as "(null)" for text
// and as 0 for numbers.
std::string formatArgs(std::string_view fmt, std::span<const FormatArg> args) {
  std::string out;
  out.reserve(fmt.size() + 16 * args.size());
  size_t nextArg = 0;
  auto takeArg = [&]() -> const FormatArg* {
    const FormatArg* arg = nextArg < args.size() ? &args[nextArg] : nullptr;
    ++nextArg;
    return arg;
  };
  // The value is clamped at each digit, so it never overflows: "%999999999d" reads a width of
  // 4096.
  auto readInt = [&](size_t& pos) {
    int value = 0;
    while (pos < fmt.size() && fmt[pos] >= '0' && fmt[pos] <= '9') {
      value = std::min(value * 10 + (fmt[pos] - '0'), kMaxWidth);
      ++pos;
    }
    return value;
  };

  size_t i = 0;
  while (i < fmt.size()) {
    const size_t percent = fmt.find('%', i);
    if (percent == std::string_view::npos) {
      out.append(fmt.substr(i));
      break;
    }
    out.append(fmt.substr(i, percent - i));
    size_t pos = percent + 1;
    Spec spec;

    // Positional argument ("%2$@"), as localised texts use.
    {
      // Only digits followed by '$' with an index above 0 make a positional argument. Otherwise
      // pos stays put and the digits are read again as flags and width. Later plain placeholders
      // continue from the moved cursor: "%2$@ %@" prints arguments 2 and 3.
      size_t probe = pos;
      const int index = readInt(probe);
      if (probe > pos && probe < fmt.size() && fmt[probe] == '$' && index > 0) {
        nextArg = static_cast<size_t>(index - 1);
        pos = probe + 1;
      }
    }
    while (pos < fmt.size() && isFlag(fmt[pos])) spec.flags += fmt[pos++];
    // A '*' width comes from the next argument. A negative value means left alignment, as in C: -5
    // adds '-' and a width of 5.
    if (pos < fmt.size() && fmt[pos] == '*') {
      ++pos;
      const int64_t width = asSigned(numberOf(takeArg()));
      if (width < 0) spec.flags += '-';
      spec.width = static_cast<int>(std::min<int64_t>(width < 0 ? -width : width, kMaxWidth));
    } else if (pos < fmt.size() && fmt[pos] >= '1' && fmt[pos] <= '9') {
      spec.width = readInt(pos);
    }
    // A '.' with no digits gives precision 0, since readInt returns 0. A negative '*' precision
    // counts as not given.
    if (pos < fmt.size() && fmt[pos] == '.') {
      ++pos;
      if (pos < fmt.size() && fmt[pos] == '*') {
        ++pos;
        const int64_t precision = asSigned(numberOf(takeArg()));
        spec.precision =
            precision < 0 ? -1 : static_cast<int>(std::min<int64_t>(precision, kMaxWidth));
      } else {
        spec.precision = readInt(pos);
      }
    }
    // Any run of these letters is taken as the modifier; its form is not checked.
    const size_t lengthStart = pos;
    while (pos < fmt.size() &&
           std::string_view("hlqLjzt").find(fmt[pos]) != std::string_view::npos) {
      ++pos;
    }
    spec.lengthModifier = std::string(fmt.substr(lengthStart, pos - lengthStart));
    // Example: "50%" ends in a lone '%', which is copied as it stands.
    if (pos >= fmt.size()) {
      // A lone or unfinished placeholder at the end is kept as written.
      out.append(fmt.substr(percent));
      break;
    }
    spec.conversion = fmt[pos++];
    const bool leftAlign = spec.flags.find('-') != std::string::npos;

    switch (spec.conversion) {
      case '%':
        out += '%';
        break;
      case '@': {
        const FormatArg* arg = takeArg();
        out += padText(arg ? describe(*arg) : std::string("(null)"), leftAlign, spec.width,
                       spec.precision);
        break;
      }
      case 's': {
        const FormatArg* arg = takeArg();
        out += padText(arg ? describe(*arg) : std::string("(null)"), leftAlign, spec.width,
                       spec.precision);
        break;
      }
      // A string gives its first byte, and a number from 1 to 255 gives that byte. Anything else,
      // 0 included, gives an empty text that is still padded to the width.
      case 'c': {
        const FormatArg* arg = takeArg();
        std::string text;
        if (const std::string* s = arg ? std::get_if<std::string>(arg) : nullptr) {
          text = s->substr(0, 1);
        } else if (const int64_t value = asSigned(numberOf(arg)); value > 0 && value < 256) {
          text = std::string(1, static_cast<char>(value));
        }
        out += padText(text, leftAlign, spec.width, -1);
        break;
      }
      // %i is written as %d. The value always travels as long long.
      case 'd':
      case 'i':
        out += cFormat(numericSpec(spec, "ll", 'd'),
                       static_cast<long long>(asSigned(numberOf(takeArg()))));
        break;
      // The conversion letter is kept, and the value is passed as unsigned long long after any
      // wrap done in asUnsigned.
      case 'u':
      case 'o':
      case 'x':
      case 'X':
        out += cFormat(
            numericSpec(spec, "ll", spec.conversion),
            static_cast<unsigned long long>(asUnsigned(numberOf(takeArg()), spec.lengthModifier)));
        break;
      // No length modifier is written, because a double is always passed; an "L" as written would
      // otherwise make snprintf read a long double.
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        out += cFormat(numericSpec(spec, "", spec.conversion), asDouble(numberOf(takeArg())));
        break;
      default:
        // Not a conversion this platform knows (%p, %n, ...): kept as written, taking no
        // argument, so nothing is ever read or written through a pointer.
        out.append(fmt.substr(percent, pos - percent));
        break;
    }
    // Scanning resumes right after the placeholder, whichever branch ran.
    i = pos;
  }
  return out;
}

}  // namespace platform
