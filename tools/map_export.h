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

// kestrel-map --pmtiles FILE: the same tiles as one PMTiles archive, and
// beside it FILE's page (its name with .html for .pmtiles), which holds
// Leaflet and the archive's reader: the whole map in two files. Made again
// from an unchanged world, the archive is the same bytes and left as it is;
// a changed chunk changes only the tiles over it (the offsets of those after
// them move). Exit status as export_tiles.
int export_pmtiles(const MapWorld& world, const ChunkRect& region, const std::string& file);

}  // namespace tools

#endif
