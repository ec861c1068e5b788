#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/maps/Shapes.h"
#include "plugins/maps/overlays/OverlayPlugin.h"

// What polylines and polygons share: a path of points kept in the record ("mutablePath",
// with "bounds" made from it) and handed to the shape, point edits, stroke, z-index,
// visibility, geodesic drawing and clickability.
//
// Options that do not count take fixed values, not the map component's defaults: no colour,
// width 0, z-index 0, not geodesic.
class PathOverlayPlugin : public OverlayPlugin {
 public:
  void create(Command command) override;

  // [1] list of points.
  void setPoints(Command command);
  // [1] index (0 to the number of points), [2] point.
  void insertPointAt(Command command);
  // [1] index of a point, [2] point.
  void setPointAt(Command command);
  // [1] index of a point.
  void removePointAt(Command command);
  void setGeodesic(Command command);

 protected:
  // What create: read from its options.
  struct Creation {
    platform::MutablePath path;
    std::shared_ptr<const std::vector<platform::MutablePath>> holes;  // polygons
    std::optional<platform::Color> fillColor;                         // polygons
    std::optional<platform::Color> strokeColor;
    double strokeWidth = 0;
    int zIndex = 0;
    bool visible = true;
    bool clickable = false;
    bool geodesic = false;
  };

  // `colorOption` and `widthOption` name the stroke's create options.
  PathOverlayPlugin(std::string type, const char* colorOption, const char* widthOption);

  // The type's own options (holes, fill) and its shape. Main thread for makeShape.
  virtual void readOptions(const nlohmann::json& options, Creation& creation) = 0;
  virtual std::shared_ptr<platform::PathShape> makeShape(const Creation& creation) = 0;
  // Polygons are made on the main operation queue, polylines on the main dispatch queue.
  virtual bool createsOnOperationQueue() const = 0;
  // Polygons drop "bounds" when removePointAt: empties the path.
  virtual bool dropsBoundsWhenEmptied() const = 0;
  // Polylines keep setGeodesic: in the record; polygons keep the value of their creation.
  virtual bool recordsGeodesic() const = 0;

  // An edit of one path: answers an error text to refuse it (nothing changes then).
  using PathEdit = std::function<std::optional<std::string>(platform::MutablePath& path)>;
  // The edit as the record's step: a copy of the path, edited, replaces it in the record
  // with bounds made anew; the main step hands the new path to the shape and answers.
  void runPathEdit(const Command& command, const std::string& objectId, PathEdit edit,
                   bool dropsBoundsWhenEmpty);

  // The edit of one point that the command asks for: index at `indexArgument`, the point
  // after it (none for a removal). Nothing after refusing an argument of the wrong kind; the
  // edit itself refuses an index outside `what` ("the path", "the hole").
  enum class PointEdit { Insert, Replace, Remove };
  std::optional<PathEdit> pointEdit(const Command& command, std::size_t indexArgument,
                                    PointEdit kind, const char* what);

  // Index checks for the edits: an insert may use the count, the others need a point.
  static std::optional<std::string> checkIndex(const Command& command, int64_t index,
                                               std::size_t count, bool forInsert,
                                               const char* what = "the path");

 private:
  const char* colorOption_;
  const char* widthOption_;
};
