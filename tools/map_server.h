// kestrel-map --serve: the whole world as a live map in the browser.
//
// Tiles are drawn on demand on every core, from the seed and from the chunk
// files as they are while a game plays, and never written anywhere.
#ifndef KESTREL_TOOLS_MAP_SERVER_H
#define KESTREL_TOOLS_MAP_SERVER_H

#include <string>

#include "map_world.h"

namespace tools {

inline constexpr const char* DEFAULT_BIND = "127.0.0.1";
inline constexpr int DEFAULT_PORT = 8717;

// Serves until the process is ended; the exit status when it cannot start.
// play_dir: a web build's folder (open_play_dir) served under /play/, or -1.
int serve_map(const MapWorld& world, const std::string& bind, int port, int play_dir);

}  // namespace tools

#endif
