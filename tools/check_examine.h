// kestrel-check's look at a world: every entry of its chunks directory and
// its record, judged as the game would take them, and what each holds that
// play changed. Nothing is written; the entries are examined on every core.
#ifndef KESTREL_TOOLS_CHECK_EXAMINE_H
#define KESTREL_TOOLS_CHECK_EXAMINE_H

#include <cstdint>
#include <string>
#include <vector>

#include "args.h"
#include "game/math.h"
#include "game/messages.h"
#include "game/store/chunk_io.h"
#include "game/world.h"

namespace tools::check {

inline constexpr const char* PROGRAM = "kestrel-check";

struct Options {
    std::string world;  // its folder
    std::int64_t seed = game::DEFAULT_WORLD_SEED;
    bool has_seed = false;
    bool json = false;
    bool fix = false;
};

// The seed the files are held against; unknown where the record cannot be
// read and no --seed was given, or names another terrain generator.
struct Seed {
    bool known = false;
    std::int64_t value = 0;
};

// What --fix does about a problem, mildest first; a file with several
// problems gets the strongest remedy any of them needs.
enum Remedy {
    LEAVE,
    // Written back in place as the game plays it, with each value that no
    // save of the game holds made right: the position from the name, and a
    // record that is no tile the game makes, or a biome id that names no
    // biome, from the terrain the seed makes there. Every other tile, the
    // player's changes above all, is kept, and the original beside it.
    REPAIR,
    // Out of the game's way, under a name that is no chunk file's.
    KEEP_ASIDE,
};

struct Finding {
    std::string kind;    // one word, for scripts
    std::string detail;  // for people
    std::string fix;     // what --fix did
};

struct Entry {
    std::string name;
    bool in_chunks_dir = true;  // the record lies beside the chunks directory
    bool chunk_file = false;
    // A whole chunk file with good values, held against the seed's terrain:
    // play never changes a chunk's biome, so another one means another seed.
    bool compared = false;
    bool other_biome = false;
    game::Vec2i pos{};
    bool temporary = false;
    game::FoundTemporary found;  // of a temporary
    std::vector<Finding> problems;
    std::vector<Finding> notes;
    Remedy remedy = LEAVE;
    int changed_tiles = 0;
};

// A failure while running, as JSON too with --json.
template <typename... Values>
[[noreturn]] void fail(const Options& options, std::type_identity_t<game::MessageWith<Values...>> message,
                       const Values&... values) {
    tools::leave<Values...>(PROGRAM, 1, options.json, message, values...);
}

void add_problem(Entry* entry, Remedy remedy, const std::string& kind, const std::string& detail);
bool is_biome_id(std::int32_t id);

// The world's record, which the game reads before any chunk: a seed given
// that disagrees with it is a usage error, as for the game.
Seed examine_record(const Options& options, Entry* record);
// The entries of the chunks directory, by name, with the temporaries among
// them told apart as a start in the boot of that id would.
std::vector<Entry> list_entries(const Options& options, const std::string& dir, const std::string& boot_id);
void examine_all(const std::string& dir, const Seed& seed, std::vector<Entry>* entries);
// What the game's next start does with a save's temporary, said as it
// would be before --fix does the same.
void examine_temporary(Entry* entry);
// A world most of whose files hold other biomes than its seed gives them was
// made with another seed: every chunk would count as changed by play.
void check_seed_fits(const Seed& seed, const std::vector<Entry>& entries, Entry* record);

}  // namespace tools::check

#endif
