#pragma once

// The street-level panoramas the panorama view can show: each a place with an id, a
// coordinate, whether it was taken outdoors, the street it stands on and links to the
// panoramas next to it. A small built-in set stands at the St. Pauli piers in Hamburg; the
// driver replaces it with panoramas read from JSON.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/location/Coordinate.h"

namespace platform {

struct PanoramaLink {
  std::string panoramaID;
  double heading = 0;  // degrees clockwise from north, towards the linked panorama
  friend bool operator==(const PanoramaLink&, const PanoramaLink&) = default;
};

struct Panorama {
  std::string panoramaID;
  Coordinate coordinate;
  bool outdoor = true;
  std::string street;
  std::vector<PanoramaLink> links;
  friend bool operator==(const Panorama&, const Panorama&) = default;
};

// Any thread.
class PanoramaStore {
 public:
  static PanoramaStore& shared();

  // Replaces every panorama with those of `text`: {"panoramas": [{"id", "lat", "lng",
  // "outdoor"?, "street"?, "links"?: [{"id", "heading"}]}]}. Ids are non-empty, unique and at
  // most 200 bytes; coordinates valid; links name panoramas of the same text; at most 10,000
  // panoramas. On any fault nothing changes and `error` says what is wrong.
  bool loadJSON(const std::string& text, std::string* error);
  // The same from a regular file of at most 8 MB.
  bool loadFile(const std::string& path, std::string* error);
  // Back to the built-in set.
  void reset();

  std::optional<Panorama> panoramaWithID(const std::string& panoramaID) const;
  // The panorama nearest to `coordinate` by great-circle distance within `radius` metres,
  // outdoor ones only when asked; nothing when none is that near.
  std::optional<Panorama> nearest(Coordinate coordinate, double radius, bool outdoorOnly) const;
  std::vector<Panorama> panoramas() const;

  static std::vector<Panorama> builtIn();

 private:
  PanoramaStore();
  mutable std::mutex mutex_;
  std::vector<Panorama> panoramas_;
};

}  // namespace platform
