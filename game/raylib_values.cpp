// The world's value records are handed to raylib as they are, so they must
// be laid out as raylib's own: checked here against whichever raylib.h the
// game is built with, ours or an installed one.
#include <cstddef>

#include "game/values.h"
#include "raylib.h"

static_assert(sizeof(game::Color) == sizeof(Color) && offsetof(game::Color, r) == offsetof(Color, r) &&
                  offsetof(game::Color, g) == offsetof(Color, g) && offsetof(game::Color, b) == offsetof(Color, b) &&
                  offsetof(game::Color, a) == offsetof(Color, a),
              "game::Color is not laid out as raylib's Color");
static_assert(sizeof(game::Vec2) == sizeof(Vector2) && offsetof(game::Vec2, x) == offsetof(Vector2, x) &&
                  offsetof(game::Vec2, y) == offsetof(Vector2, y),
              "game::Vec2 is not laid out as raylib's Vector2");
