/*
 * Polylines add no options and no actions of their own: the table binds only members of the shared
 * path-overlay plugin, and the shape is a plain polyline made from the creation's path.
 */
#include "plugins/maps/overlays/PluginPolyline.h"

OVNPlugin::Action PluginPolyline::actionFor(const std::string& name) {
  static const ActionTable<PluginPolyline> table = {
      {"create", &PluginPolyline::create},
      {"setPoints", &PluginPolyline::setPoints},
      {"insertPointAt", &PluginPolyline::insertPointAt},
      {"setPointAt", &PluginPolyline::setPointAt},
      {"removePointAt", &PluginPolyline::removePointAt},
      {"setStrokeColor", &PluginPolyline::setStrokeColor},
      {"setStrokeWidth", &PluginPolyline::setStrokeWidth},
      {"setZIndex", &PluginPolyline::setZIndex},
      {"setVisible", &PluginPolyline::setVisible},
      {"setGeodesic", &PluginPolyline::setGeodesic},
      {"setClickable", &PluginPolyline::setClickable},
      {"remove", &PluginPolyline::remove},
  };
  if (auto action = bindAction(this, table, name)) return action;
  return OVNPlugin::actionFor(name);
}

// No holes or fill here: only the path is used.
std::shared_ptr<platform::PathShape> PluginPolyline::makeShape(const Creation& creation) {
  return platform::Polyline::create(creation.path);
}
