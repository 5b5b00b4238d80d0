// The choice of the seed a world is played with: the one its record keeps,
// the one asked for when the world is new, or an earlier build's for a world
// with chunk files and no record.
//
// Promises: a world is never played with a seed or a terrain generator other
// than the one it is known, or taken, to have. A record that cannot be trusted, a record of another
// generator, or a seed asked for that is not the world's is a refusal, with
// the reason, never a guess.
#ifndef KESTREL_GAME_WORLD_SEED_H
#define KESTREL_GAME_WORLD_SEED_H

#include <cstdint>
#include <string>

namespace game {

// What a world with chunk files and no record was made with: the builds
// before the record had one seed and one generator.
inline constexpr std::int64_t EARLIER_BUILDS_SEED = 10172020;
inline constexpr std::int64_t EARLIER_BUILDS_GENERATOR = 1;

// How a start takes a world's seed.
enum SeedSource {
    SEED_RECORDED,       // from the world's record
    SEED_NEW_WORLD,      // a world with no chunk file yet: the seed asked for, or the default
    SEED_EARLIER_BUILD,  // chunk files and no record: made by an earlier build
};

struct WorldSeed {
    std::int64_t seed = 0;
    SeedSource source = SEED_NEW_WORLD;
    // Why the world cannot be played, and the exit status that says so: 1
    // for a record that cannot be trusted, 2 for a seed asked for that is
    // not the world's. 0 and empty when it can be.
    int failure = 0;
    std::string message;
};

// The seed a world is to be played with; asked_seed is null when none was
// asked for.
WorldSeed choose_world_seed(const std::string& world_dir, std::int64_t generator, const std::int64_t* asked_seed,
                            std::int64_t default_seed);

}  // namespace game

#endif
