// The browser map's page and the Leaflet it runs on, the same for the live
// server and the static export; nothing is loaded from the internet.
#ifndef KESTREL_TOOLS_MAP_PAGE_H
#define KESTREL_TOOLS_MAP_PAGE_H

#include <string>
#include <vector>

#include "map_world.h"
#include "world_files.h"

namespace tools {

// Leaflet as Debian's libjs-leaflet installs it.
inline constexpr const char* LEAFLET_DIR = "/usr/share/javascript/leaflet";

struct PageFile {
    std::string path;  // under the page's folder
    std::string content_type;
    std::string bytes;
};

// Leaflet's script, style sheet and images; false with a message when they
// cannot be read.
bool load_leaflet(std::vector<PageFile>* files, std::string* error);

struct PageView {
    bool live = false;          // the tiles follow the feed of changes, or are asked for again every few seconds
    bool play = false;          // live: the server has the game's web build at /play/
    std::string fresh_version;  // live: the versioned address of tiles over no saved chunk
    int min_zoom = 0;
    int zoom = 0;         // the view opened without a view in the address
    double centre_x = 0;  // in tiles
    double centre_y = 0;
    bool bounded = false;  // tiles only within the region, for an export
    ChunkRect region{};
    // A one-file map: the archive's name beside the page, the zoom the
    // scheme's zoom 0 has in it, and each zoom's first tile, (0, 0) in it.
    std::string pmtiles;
    int pmtiles_zoom_offset = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> pmtiles_origins;  // from zoom 0 down
};

std::string map_page(const MapWorld& world, const PageView& view);

// The page with Leaflet and the pmtiles reader inside it, so that it and its
// archive are the whole map.
std::string single_file_page(const std::string& page, const std::vector<PageFile>& leaflet);

// The chunks' biomes of one biome-scale tile, as a script the page runs.
std::string biome_script(std::int64_t i, std::int64_t j, const std::string& block);

}  // namespace tools

#endif
