#pragma once

#include <string>
#include <string_view>

namespace platform {

// Lower-cases ASCII letters only: names, schemes and extensions compare this way whatever
// the locale, and bytes of other scripts stay as they are.
inline std::string asciiLowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace platform
