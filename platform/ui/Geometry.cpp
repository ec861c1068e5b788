/*
 * Writes rectangles as "{{x, y}, {w, h}}" text and reads them back by scanning for the first four
 * numbers. stringFromRect appends each side in to_chars' shortest form. rectFromString skips
 * characters until startsNumber sees a number begin, parses it with from_chars, then resumes right
 * after it.
 */
#include "platform/ui/Geometry.h"

#include <charconv>
#include <cstdlib>

namespace platform {

namespace {
void appendNumber(std::string& out, double value) {
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// True for a digit, or for '.', '-' or '+' followed by a digit (a sign may also precede ".digit").
// A lone "-" or "." is therefore skipped as a separator. The caller keeps i below text.size().
bool startsNumber(std::string_view text, std::size_t i) {
  auto digit = [&](std::size_t j) { return j < text.size() && text[j] >= '0' && text[j] <= '9'; };
  if (digit(i)) return true;
  if (text[i] == '.') return digit(i + 1);
  if (text[i] == '-' || text[i] == '+') {
    return digit(i + 1) || (i + 1 < text.size() && text[i + 1] == '.' && digit(i + 2));
  }
  return false;
}
}  // namespace

std::string stringFromRect(const Rect& rect) {
  std::string out = "{{";
  appendNumber(out, rect.x());
  out += ", ";
  appendNumber(out, rect.y());
  out += "}, {";
  appendNumber(out, rect.width());
  out += ", ";
  appendNumber(out, rect.height());
  out += "}}";
  return out;
}

Rect rectFromString(std::string_view text) {
  double numbers[4] = {0, 0, 0, 0};
  int found = 0;
  std::size_t i = 0;
  while (i < text.size() && found < 4) {
    if (!startsNumber(text, i)) {
      i++;
      continue;
    }
    // from_chars takes no "+"; it is the same number without it.
    std::size_t start = text[i] == '+' ? i + 1 : i;
    double value = 0;
    auto result = std::from_chars(text.data() + start, text.data() + text.size(), value);
    // An out-of-range number makes the whole text read as an empty rectangle, not a partial one.
    if (result.ec == std::errc::result_out_of_range) return Rect();
    if (result.ec != std::errc()) {
      i++;
      continue;
    }
    numbers[found++] = value;
    // Parsing resumes after the number. For "{{0,-3000}", this reads 0, then -3000 with its sign.
    i = static_cast<std::size_t>(result.ptr - text.data());
  }
  for (double n : numbers) {
    if (!std::isfinite(n)) return Rect();
  }
  return Rect(numbers[0], numbers[1], numbers[2], numbers[3]);
}

}  // namespace platform
