// One holder of a world at a time: a game, or kestrel-check --fix.
//
// The lock is flock on the world directory itself, so nothing done to a
// file inside it (a lock file removed, replaced, made a directory or a link)
// can let a second holder in. After the lock is taken the path is checked to
// still name the directory that was locked, and the lock is taken again when
// it does not. The lock lasts until unlock_world_directory or the end of the
// process, whatever way the process ends.
//
// Failures: IN_USE when another holds it; NOT_LOCKED, with errno, when the
// directory cannot be opened or locked, or kept being swapped while it was
// being locked. A caller that cannot lock for sure must not open the world.
#ifndef KESTREL_GAME_WORLD_LOCK_H
#define KESTREL_GAME_WORLD_LOCK_H

#include <string>

namespace game {

enum LockResult { LOCKED, IN_USE, NOT_LOCKED };

// *fd is the held lock when LOCKED.
LockResult lock_world_directory(const std::string& dir, int* fd);
void unlock_world_directory(int* fd);

}  // namespace game

#endif
