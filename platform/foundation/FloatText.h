#pragma once

// Single-precision values in text. A float widened to double prints all the digits of the
// double it became (45.7f is 45.70000076293945); readers of our texts expect the float's own
// shortest form (45.7), the one that reads back as the very same float.

#include <string>

#include <nlohmann/json.hpp>

namespace platform {

// The shortest decimal text that reads back as exactly `value` ("45.7", "10", "1e-07",
// "-0"); "nan", "inf" and "-inf" for the values that have no number text.
std::string shortestFloatText(float value);

// `value` as a JSON number whose text is shortestFloatText: an integer for whole values of
// up to 2^53, else the double that the shortest text names. NaN and infinities have no JSON
// text and become null.
nlohmann::json floatJson(float value);

}  // namespace platform
