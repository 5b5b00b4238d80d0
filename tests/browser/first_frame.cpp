// A frame of the native game, for the browser's to be compared with: the
// game played with SDL's dummy driver in the working directory (which must
// hold assets/tiles.png) up to frame N (0 for the first), that frame's
// pixels written as a binary PPM.
//   first_frame OUT.ppm [N]
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "game/main.h"
#include "raylib_test.h"

namespace {

int wanted = 0;
raylib_test::Pixels first;

void keep_first(int frame) {
    if (frame == wanted) first = raylib_test::read_pixels();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: first_frame OUT.ppm [N]\n");
        return 2;
    }
    if (argc == 3) wanted = std::atoi(argv[2]);
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    raylib_test::set_frame_hook(keep_first);
    raylib_test::end_after_frames(wanted + 1);
    game::main();
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out || first.width == 0) return 1;
    std::fprintf(out, "P6\n%d %d\n255\n", first.width, first.height);
    std::vector<unsigned char> rgb;
    for (std::size_t i = 0; i < first.rgba.size(); i += 4) rgb.insert(rgb.end(), &first.rgba[i], &first.rgba[i] + 3);
    bool written = std::fwrite(rgb.data(), 1, rgb.size(), out) == rgb.size();
    return std::fclose(out) == 0 && written ? 0 : 1;
}
