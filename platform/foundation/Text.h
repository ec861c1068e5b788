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

namespace platform {

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF).
bool isValidUTF8(std::string_view bytes);

// Lower-cases every letter, as the platform's strings do (Unicode case mapping); text that
// is not UTF-8 gets its ASCII letters lower-cased only.
std::string lowercase(std::string_view text);

// Each byte as the character of the same number (U+0000 to U+00FF), in UTF-8.
std::string latin1ToUTF8(std::string_view bytes);

}  // namespace platform
