/*
 * Parses the command line and runs the game on the result.
 */
#include "game/main.h"

int main(int argc, char** argv) {
    game::main(game::parse_options(argc, argv));
    return 0;
}
