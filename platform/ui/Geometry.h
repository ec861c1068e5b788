#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

namespace platform {

// Points, sizes and rectangles in points (not pixels), origin at the top left, y down.
struct Point {
  double x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  double width = 0, height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct EdgeInsets {
  double top = 0, left = 0, bottom = 0, right = 0;
  friend bool operator==(const EdgeInsets&, const EdgeInsets&) = default;
};

struct Rect {
  Point origin;
  Size size;

  Rect() = default;
  Rect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}
  Rect(Point o, Size s) : origin(o), size(s) {}

  double x() const { return origin.x; }
  double y() const { return origin.y; }
  double width() const { return size.width; }
  double height() const { return size.height; }
  double minX() const { return std::min(origin.x, origin.x + size.width); }
  double minY() const { return std::min(origin.y, origin.y + size.height); }
  double maxX() const { return std::max(origin.x, origin.x + size.width); }
  double maxY() const { return std::max(origin.y, origin.y + size.height); }
  double midX() const { return origin.x + size.width / 2; }
  double midY() const { return origin.y + size.height / 2; }
  Point center() const { return {midX(), midY()}; }
  bool isEmpty() const { return size.width <= 0 || size.height <= 0; }
  // Half-open on the far edges, as hit testing expects.
  bool contains(Point p) const {
    return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
  }
  bool intersects(const Rect& o) const {
    return !isEmpty() && !o.isEmpty() && minX() < o.maxX() && o.minX() < maxX() &&
           minY() < o.maxY() && o.minY() < maxY();
  }
  Rect insetBy(const EdgeInsets& in) const {
    return {origin.x + in.left, origin.y + in.top, size.width - in.left - in.right,
            size.height - in.top - in.bottom};
  }
  Rect offsetBy(double dx, double dy) const {
    return {origin.x + dx, origin.y + dy, size.width, size.height};
  }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// The platform's rectangle text, "{{x, y}, {w, h}}", each number in the shortest form that
// reads back to the same double ("10", "0.1", "-3000").
std::string stringFromRect(const Rect& rect);
// The first four numbers of the text as x, y, width, height, whatever stands between them
// ("{{0,-3000} - {50,50}}" is (0, -3000, 50, 50)); numbers that are missing, or a text with
// any number that is not finite, read as 0.
Rect rectFromString(std::string_view text);

}  // namespace platform
