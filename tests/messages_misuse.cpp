// Compiled by the tests, never linked: with one of the faults defined the
// build must stop at the table's check; with none it must build.
#include "game/messages.h"

void say() {
#if defined(TOO_FEW)
    game::report(game::Message::CHANGES_LOST);
#elif defined(TOO_MANY)
    game::report(game::Message::CHANGES_LOST, "a", "b");
#elif defined(MISTYPED)
    game::report(game::Message::LOCAL_INDEX_OUTSIDE, "x", 2);
#else
    game::report(game::Message::LOCAL_INDEX_OUTSIDE, 1, 2);
#endif
}
