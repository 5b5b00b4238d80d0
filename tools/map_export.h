// kestrel-map --tiles DIR: the browser map of a region as static files, the
// same page and tiles the live server gives: DIR/index.html, with Leaflet
// beside it, and DIR/tiles/z/i/j.png for every zoom from 0 down to the one
// at which the region is no larger than a tile.
//
// Made again into the same DIR, only the tiles whose picture changed are
// written again: DIR/manifest.txt remembers what each was drawn from. Every
// file goes through a temporary and a rename, and nothing outside DIR is
// written.
#ifndef KESTREL_TOOLS_MAP_EXPORT_H
#define KESTREL_TOOLS_MAP_EXPORT_H

#include <string>

#include "map_world.h"
#include "world_files.h"

namespace tools {

// Exit status: 0 done, 1 a failure while writing, 2 a DIR in a world.
int export_tiles(const MapWorld& world, const ChunkRect& region, const std::string& dir);

}  // namespace tools

#endif
