// A world archive: one file that carries a world to another data folder, to
// another machine, or between the desktop and the page. It is an
// uncompressed POSIX ustar archive of the world's record and its chunk
// files, each as it is on disk, under one folder named after the world:
//
//   NAME/
//   NAME/world.txt
//   NAME/chunks/
//   NAME/chunks/<x>_<y>.chunk   (one per chunk file, by position)
//
// so that GNU tar lists and unpacks it as the world's folder. The folder's
// name is the name the world is imported under unless another is asked for.
//
// An archive is untrusted input. An import takes only the entries above
// (the two folders optional, any order): regular files and folders with
// valid ustar headers and checksums, each name once; a world.txt within the
// record's limit that parses as a record; chunk files of exactly a chunk's
// size that hold the position their names say. Anything else refuses the
// whole archive. It reads one header and one file at a time, so its memory
// stays the same whatever sizes the headers declare.
//
// Promises:
// - An export holds the world's lock while it reads, so it never reads a
//   world a game has open, and first puts in place the saves a killed game
//   left on their way, as the game's next start would. It never writes
//   inside a world and never replaces a file: the archive is written to a
//   new temporary beside it, flushed, and given its name only where nothing
//   holds that name.
// - An import writes nothing but a new world: the files go to a temporary
//   folder beside it in DATA/worlds, each flushed, then the folder is renamed
//   into place where nothing holds its name. A stop at any moment leaves
//   either no world or the whole one; the temporary folder, ".NAME.import",
//   which is no world's name, is removed by the next import. An archive
//   refused leaves nothing behind.
// - The archive's reads and writes, and every write, flush, rename and lock
//   of a world's files, go through file_calls.h; folders are listed and
//   removed, paths checked (world_folder.h) and the record and the archive
//   opened (files.h) with the system's own calls.
// - Neither needs exceptions, so the page's build, which has none, takes
//   them as they are.
#ifndef KESTREL_GAME_WORLD_ARCHIVE_H
#define KESTREL_GAME_WORLD_ARCHIVE_H

#include <string>

namespace game {

struct ArchiveResult {
    // 0 done; 1 when the world, the archive or the disk fails; 2 when what
    // was asked cannot be done (a file or world there already, a file that
    // would lie in a world).
    int status = 0;
    std::string message;  // the one line that says how it went
};

// The world DATA/worlds/NAME into a new archive file.
ArchiveResult export_world(const std::string& data_dir, const std::string& name, const std::string& file);
// A new world DATA/worlds/NAME from the archive file; name is empty for the
// archive's own.
ArchiveResult import_world(const std::string& file, const std::string& data_dir, const std::string& name);

}  // namespace game

#endif
