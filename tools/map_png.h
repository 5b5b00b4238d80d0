// kestrel-map -o: one PNG of a rectangle of chunks, at one of three scales.
#ifndef KESTREL_TOOLS_MAP_PNG_H
#define KESTREL_TOOLS_MAP_PNG_H

#include <cstdint>
#include <string>

#include "game/math.h"
#include "map_world.h"

namespace tools {

enum Scale { BIOME_SCALE, TILE_SCALE, SPRITE_SCALE };

// A PNG may be larger, but few programs open one that is.
inline constexpr std::int64_t MAX_SIDE = 65535;

// The scale's name, and the pixels a chunk takes on a side.
const char* scale_name(Scale scale);
std::int64_t chunk_pixels(Scale scale);
// False for a name of no scale.
bool parse_scale(const std::string& name, Scale* scale);

struct PngRequest {
    game::Vec2i from;
    game::Vec2i to;
    Scale scale = TILE_SCALE;
    std::string output;
};

// Exit status: 0 done, 1 the map could not be written, 2 an output that
// lies in a world.
int write_png_map(const MapWorld& world, const PngRequest& request);

}  // namespace tools

#endif
