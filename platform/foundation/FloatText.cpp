#include "platform/foundation/FloatText.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace platform {

std::string shortestFloatText(float value) {
  if (std::isnan(value)) return "nan";
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

nlohmann::json floatJson(float value) {
  if (!std::isfinite(value)) return nullptr;
  constexpr float kExactIntegers = 9007199254740992.0f;  // 2^53
  // -0 keeps its sign as a double.
  const bool negativeZero = value == 0 && std::signbit(value);
  if (value == std::trunc(value) && std::fabs(value) <= kExactIntegers && !negativeZero) {
    return static_cast<int64_t>(value);
  }
  // The double nearest to the shortest text prints as that text again (the JSON writer
  // writes doubles in their shortest form too).
  const std::string text = shortestFloatText(value);
  double widened = 0;
  std::from_chars(text.data(), text.data() + text.size(), widened);
  return widened;
}

}  // namespace platform
