# The npm packages the offline base map is converted from, at pinned versions, and the folder
# under ~/.cache/orvane that holds the result. Read by scripts/setup (sourced) and by CMake
# (platform/maps/CMakeLists.txt), so both name the same folder.
BASEMAP_PACKAGES="world-atlas@2.0.2 topojson-client@3.1.0"
BASEMAP_FOLDER="basemap-3-world-atlas-2.0.2"
