// The game's tunables, in one place: limits and waits that could be set
// otherwise without changing what the game does.
#ifndef KESTREL_GAME_CONFIG_H
#define KESTREL_GAME_CONFIG_H

namespace game {

// Flushes the kernel may run at once for the chunk files.
inline constexpr int MAX_FLUSHES = 64;
// How long the end of the run waits for the kernel to finish its flushes.
inline constexpr double CLOSE_WAIT_SECONDS = 1.0;
// Reads at once of a chunk file that failed for a reason that may pass.
inline constexpr int READ_TRIES = 3;
// Names tried for a temporary or a kept-aside copy when something the game
// cannot remove (a directory) holds the usual one.
inline constexpr int NAME_TRIES = 16;
// Tries to lock a world directory that keeps being swapped for another.
inline constexpr int LOCK_TRIES = 16;

}  // namespace game

#endif
