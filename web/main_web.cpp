// The game's host in the browser. The page (web/page.js) calls main with
// the command line its address asks for, once the world's files are loaded
// from the browser's store and its tab holds the world's lock; each
// animation frame then runs one frame of the game. No frame ever waits:
// the browser paces them, and a frame's saves are handed to the store
// before it returns.
#include <emscripten.h>

#include "game/main.h"
#include "game/world.h"
#include "raylib.h"

namespace {

// Alive from main's return to the page's end: the frames run after it.
game::Run run;

void end_of_frames() {
    emscripten_cancel_main_loop();
    game::end_run(&run);
    EM_ASM(Module.kestrelEnded && Module.kestrelEnded());
}

void frame() {
    if (!game::run_frame(&run.session, &run.play)) return end_of_frames();
    // The frame's saves reach the store now, not at the next frame's start.
    game::reap_flushes(&game::world);
}

}  // namespace

int main(int argc, char** argv) {
    if (!game::start_run(game::parse_options(argc, argv), &run)) return 0;
    // requestAnimationFrame paces the frames; the layer's own wait would
    // only spin.
    SetTargetFPS(0);
    if (!game::begin_frames(&run.session)) {
        end_of_frames();
        return 0;
    }
    emscripten_set_main_loop(frame, 0, 0);
    return 0;
}
