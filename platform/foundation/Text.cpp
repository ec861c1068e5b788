/*
 * Wraps GLib's UTF-8 checking and case mapping and converts Latin-1 bytes to UTF-8.
 */
#include "platform/foundation/Text.h"

#include <glib.h>

namespace platform {

bool isValidUTF8(std::string_view bytes) {
  return g_utf8_validate_len(bytes.data(), bytes.size(), nullptr) != 0;
}

std::string lowercase(std::string_view text) {
  bool ascii = true;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  // g_utf8_strdown needs valid UTF-8, so invalid text falls back to ASCII-only lowering, as does
  // pure ASCII, which needs no allocation by GLib.
  if (ascii || !isValidUTF8(text)) return asciiLowercase(text);
  gchar* lower = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string out(lower);
  g_free(lower);
  return out;
}

std::string latin1ToUTF8(std::string_view bytes) {
  std::string out;
  // At most two output bytes per input byte.
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out.push_back(c);
    } else {
      // Two-byte form: 0xE9 becomes 0xC3 (0xC0 | 3) then 0xA9 (0x80 | 0x29).
      out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return out;
}

}  // namespace platform
