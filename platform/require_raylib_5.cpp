// Built in place of our own layer when the game is built against an installed
// raylib. The game is written for raylib 5.x, and raylib 5.0's own CMake
// package and pkg-config file report 4.5.0, so the header's version decides.
#include <raylib.h>

#if !defined(RAYLIB_VERSION_MAJOR) || RAYLIB_VERSION_MAJOR != 5
#error "Kestrel is written for raylib 5.x, and this raylib.h is not 5.x"
#endif
