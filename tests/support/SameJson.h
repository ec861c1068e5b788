#pragma once

#include <cmath>
#include <cstddef>

#include <nlohmann/json.hpp>

namespace testsupport {

// Equal values of equal kinds all the way down: json's own == takes 1, 1u and 1.0 (and 0.0
// and -0.0) as equal.
inline bool sameJson(const nlohmann::json& a, const nlohmann::json& b) {
  if (a.type() != b.type()) return false;
  if (a.is_number_float()) {
    const double x = a.get<double>(), y = b.get<double>();
    return std::signbit(x) == std::signbit(y) && x == y;
  }
  if (a.is_structured()) {
    if (a.size() != b.size()) return false;
    if (a.is_array()) {
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!sameJson(a[i], b[i])) return false;
      }
      return true;
    }
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !sameJson(it.value(), *other)) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace testsupport
