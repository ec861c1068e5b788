/*
 * A plain RGBA colour value with constexpr factories for named and grey colours, a copy with
 * another alpha, a clear test and exact equality; description() is the only member defined outside
 * the header.
 */
#pragma once

#include <string>

namespace platform {

// An RGBA colour, each component 0-1, not premultiplied.
struct Color {
  // The default-constructed value is opaque black.
  double r = 0, g = 0, b = 0, a = 1;

  // Components are stored as given and not clamped; only description() clamps them.
  static constexpr Color rgba(double red, double green, double blue, double alpha = 1) {
    return {red, green, blue, alpha};
  }
  static constexpr Color white(double w, double alpha = 1) { return {w, w, w, alpha}; }

  // The named colours of the platform.
  static constexpr Color clear() { return {0, 0, 0, 0}; }
  static constexpr Color black() { return {0, 0, 0, 1}; }
  static constexpr Color white() { return {1, 1, 1, 1}; }
  // Grey levels of one third and two thirds are stored as the exact double quotients.
  static constexpr Color darkGray() { return {1.0 / 3, 1.0 / 3, 1.0 / 3, 1}; }
  static constexpr Color lightGray() { return {2.0 / 3, 2.0 / 3, 2.0 / 3, 1}; }
  static constexpr Color gray() { return {0.5, 0.5, 0.5, 1}; }
  static constexpr Color red() { return {1, 0, 0, 1}; }
  static constexpr Color green() { return {0, 1, 0, 1}; }
  static constexpr Color blue() { return {0, 0, 1, 1}; }
  static constexpr Color cyan() { return {0, 1, 1, 1}; }
  static constexpr Color yellow() { return {1, 1, 0, 1}; }
  static constexpr Color magenta() { return {1, 0, 1, 1}; }
  static constexpr Color orange() { return {1, 0.5, 0, 1}; }
  static constexpr Color purple() { return {0.5, 0, 0.5, 1}; }
  static constexpr Color brown() { return {0.6, 0.4, 0.2, 1}; }

  constexpr Color withAlpha(double alpha) const { return {r, g, b, alpha}; }
  // True for any alpha at or below zero, whatever r, g and b hold.
  constexpr bool isClear() const { return a <= 0; }

  // "rgba(r,g,b,a)" with 0-255 channels, for debugging output.
  std::string description() const;

  // Compares all four doubles exactly, so 1.0/3 and 0.333 differ.
  friend bool operator==(const Color&, const Color&) = default;
};

}  // namespace platform
