// The world is saved as generated, so generation must reproduce these values
// to the bit on every build.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common.h"
#include "game/terrain.h"

namespace game {
namespace {

using test_common::SEED;
constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
// These are chunk coordinates, not tile coordinates: the chunk covers tiles x -128 to -97 and y
// -32 to -1. NoCactusUnderSeedZero asserts that it is a desert before relying on it.
constexpr Vec2i DESERT_CHUNK_SEED_ZERO{-4, -1};

// varied_noise_samples picks from this table with i / 2 % 4, so a fifth seed added here would be
// left out of that rotation unless the 4 changes too.
constexpr std::int64_t EXTREME_SEEDS[] = {I64_MIN, -1, 0, I64_MAX};
// 0x1p63 is the first double too large for a signed 64-bit integer, and 9.2e18 lies just inside
// the range. In C++ a plain cast of an out-of-range, infinite or NaN double to an integer is
// undefined, which is why both sides of the limit are listed.
constexpr double EXTREME_COORDS[] = {0x1p63,
                                     -0x1p63,
                                     0x1p64,
                                     1e300,
                                     -1e300,
                                     std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity(),
                                     std::numeric_limits<double>::quiet_NaN(),
                                     9.2e18,
                                     -9.2e18};
constexpr std::int64_t EXTREME_GRID[] = {I64_MIN, I64_MIN + 1, -1, 0, I64_MAX - 1, I64_MAX};

// Comparing bit patterns is stricter than comparing floats: == takes 0.0f and -0.0f as equal, and
// never takes a NaN as equal to itself. Tests that promise the same bits must go through this.
std::uint32_t bits(float v) {
    return std::bit_cast<std::uint32_t>(v);
}

// The next float towards 2, so it steps up only for v below 2. above(0.0f) is the smallest
// positive denormal, which is the tightest probe of a strict "greater than zero".
float above(float v) {
    return std::nextafter(v, 2.0f);
}
// The next float towards -2, the counterpart of above for thresholds that are tested with "less
// than".
float below(float v) {
    return std::nextafter(v, -2.0f);
}

// Runs before main, in a file that may well be initialised before the one
// that defines the biomes.
const Biome desert_seen_at_start = get_biome_from_id(2);

// Finds the constant by value, so a tile copied out of a chunk is still recognised. The results
// are string literals and stay valid for good, but compare them by content (EXPECT_STREQ or
// std::string), not by pointer. A tile that equals none of the eight gives the fallback text,
// which TerrainExtremes tests for.
const char* tile_name(const Tile& tile) {
    static const std::pair<const Tile*, const char*> TILES[] = {
        {&nothing_tile, "nothing"},         {&grass_tile, "grass"},         {&tree_tile, "tree"},
        {&double_tree_tile, "double_tree"}, {&water_tile, "water"},         {&shallow_water_tile, "shallow_water"},
        {&cactus_tile, "cactus"},           {&dead_bush_tile, "dead_bush"},
    };
    for (const auto& [constant, name] : TILES)
        if (tiles_equal(tile, *constant)) return name;
    return "not a tile constant";
}

// Compares the name by content, so a copy of a record passes as well as the record itself. The
// checks are EXPECTs: one call reports all the fields that differ, and callers add a SCOPED_TRACE
// to say which case it was.
void expect_same_biome(const Biome& actual, const Biome& expected) {
    EXPECT_EQ(actual.id, expected.id);
    EXPECT_STREQ(actual.name, expected.name);
    EXPECT_EQ(actual.type, expected.type);
    EXPECT_EQ(actual.color.r, expected.color.r);
    EXPECT_EQ(actual.color.g, expected.color.g);
    EXPECT_EQ(actual.color.b, expected.color.b);
    EXPECT_EQ(actual.color.a, expected.color.a);
}

// --- noise_2d ---------------------------------------------------------------

TEST(TerrainNoise, ReferenceValues) {
    struct Case {
        std::int64_t seed;
        double x, y;
        std::uint32_t bits;
    };
    // The expected values are float bit patterns; 0xBF4688EC is about -0.7755. Coordinates such as
    // 1512 * 0.025 are left as products because 0.025 has no exact binary form, and the rounding
    // of the product is part of the input.
    const Case cases[] = {
        {123, 0.5, 0.25, 0xBF4688EC},
        {-1, -10.75, 3.5, 0x3E4AECF6},
        {SEED, 1512 * 0.025, -1081 * 0.025, 0x3E960AF0},  // grouping of the second corner
        {SEED, 1961 * 0.025, -2893 * 0.025, 0xBF5564D1},  // arithmetic shift in the hash
        {SEED, -1051 * 0.025, 1854 * 0.025, 0x3F36E848},
        {4611686018427400249, 1000000.3, -2000000.7, 0x3F63CD17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "seed " << c.seed << " at (" << c.x << ", " << c.y << ")");
        EXPECT_EQ(bits(noise_2d(c.seed, {c.x, c.y})), c.bits);
        // A batch of one, so a path that works on several lanes at a time must cope with a group
        // that is mostly empty and still give the scalar bits.
        float batched;
        noise_2d_many(noise_path(), 1, &c.seed, &c.x, &c.y, &batched);
        EXPECT_EQ(bits(batched), c.bits) << "on the path in use";
    }
}

// Only the first corner reaches the origin, with offset (0, 0): the result is
// a zero whose sign is that of the gradient's dot product with (0, 0), which
// is negative when both gradient components are.
TEST(TerrainNoise, OriginIsZeroSignedByFirstGradient) {
    struct Case {
        std::int64_t seed;
        std::uint32_t bits;
    };
    // 0x80000000 is -0.0f. The plain comparison with 0.0f below accepts either sign, so only the
    // comparison of bits pins it.
    const Case cases[] = {
        {0, 0x00000000}, {2, 0x00000000},  {123, 0x00000000}, {SEED, 0x00000000},    {I64_MAX, 0x00000000},
        {1, 0x80000000}, {-1, 0x80000000}, {3, 0x80000000},   {I64_MIN, 0x80000000},
    };
    // noise_2d_points takes its coordinates through pointers, hence a variable. Zero times the
    // frequency 0.025 is still positive zero, so the same bits are expected as from the direct
    // call.
    const double origin = 0.0;
    for (const Case& c : cases) {
        float v = noise_2d(c.seed, {0.0, 0.0});
        EXPECT_EQ(v, 0.0f) << "seed " << c.seed;
        EXPECT_EQ(bits(v), c.bits) << "seed " << c.seed;
        noise_2d_points(noise_path(), c.seed, &origin, &origin, 1, 0.025, &v);
        EXPECT_EQ(bits(v), c.bits) << "seed " << c.seed << " on the path in use";
    }
}

// --- hash_noise -------------------------------------------------------------

TEST(TerrainHash, ReferenceValues) {
    struct Case {
        std::int64_t x, y, seed;
        // The hash is a whole number from 0 to 65535 divided by 65535. Writing the numerator keeps
        // the table readable, and the same float division on the expected side allows an exact
        // comparison.
        float numerator;
    };
    const Case cases[] = {
        {1, 1, 1, 56987},     {-1, -1, SEED, 62810},     {16, 16, SEED, 23184},
        {-3, 8, SEED, 65410}, {0x77950000, 1, 1, 65535},  // bits 16 to 31 all ones
    };
    for (const Case& c : cases)
        EXPECT_EQ(hash_noise(c.x, c.y, c.seed), c.numerator / 65535.0f) << c.x << ", " << c.y << ", " << c.seed;
    // The loop above divides on both sides, so a change in how the division rounds could go
    // unnoticed there. This fixed pattern, about 0.86957 for 56987 / 65535, would catch it.
    EXPECT_EQ(bits(hash_noise(1, 1, 1)), 0x3F5E9BDFu);
    // The top of the range is reached exactly. The border rule relies on 1 being the maximum: a
    // tile four steps from the edge would need a hash above 4 / 4 and so can never qualify.
    EXPECT_EQ(hash_noise(0x77950000, 1, 1), 1.0f);
}

TEST(TerrainHash, ZeroWhenAnyArgumentIsZero) {
    // A zero factor makes the product zero whatever the other two are, the 64-bit limits included.
    // Bits of 0 also rule out a negative zero. The border and cactus tests further down build on
    // this.
    const std::int64_t values[] = {1, -1, 31, SEED, I64_MIN, I64_MAX};
    for (std::int64_t a : values) {
        for (std::int64_t b : values) {
            EXPECT_EQ(bits(hash_noise(0, a, b)), 0u);
            EXPECT_EQ(bits(hash_noise(a, 0, b)), 0u);
            EXPECT_EQ(bits(hash_noise(a, b, 0)), 0u);
        }
    }
}

TEST(TerrainHash, DependsOnlyOnTheProduct) {
    struct Triple {
        std::int64_t a, b, c;
    };
    // The last two products overflow 64 bits, so the equality over all six orders holds only if
    // the multiplication wraps modulo 2^64 in each of them.
    const Triple triples[] = {{-3, 8, SEED}, {I64_MIN + 5, 77, -1}, {123456789, I64_MAX, 3}};
    for (const Triple& t : triples) {
        float v = hash_noise(t.a, t.b, t.c);
        EXPECT_EQ(hash_noise(t.a, t.c, t.b), v);
        EXPECT_EQ(hash_noise(t.b, t.a, t.c), v);
        EXPECT_EQ(hash_noise(t.b, t.c, t.a), v);
        EXPECT_EQ(hash_noise(t.c, t.a, t.b), v);
        EXPECT_EQ(hash_noise(t.c, t.b, t.a), v);
    }
    // 2 * 3 and 1 * 6 are different positions with the same product, so they must share a hash
    // under any seed. A hash that mixed x and y separately would pass the reorderings of a single
    // triple only by luck and would fail here.
    for (std::int64_t seed : {std::int64_t{1}, SEED, I64_MIN, std::int64_t{-7}})
        EXPECT_EQ(hash_noise(2, 3, seed), hash_noise(1, 6, seed)) << "seed " << seed;
}

// --- biomes -----------------------------------------------------------------

TEST(TerrainBiome, UnknownIdGivesZeroRecord) {
    // 4 and -1 are close to the ids in use, and the two limits would reach far outside a table if
    // the id were used as an index unchecked. The record that comes back has id 0, not the id
    // asked for.
    const std::int32_t unknown[] = {4, -1, std::numeric_limits<std::int32_t>::min(),
                                    std::numeric_limits<std::int32_t>::max()};
    for (std::int32_t id : unknown) {
        SCOPED_TRACE(id);
        expect_same_biome(get_biome_from_id(id), Biome{0, "", GRASSLANDS, {0, 0, 0, 0}});
    }
}

TEST(TerrainBiome, LookupWorksDuringStaticInitialisation) {
    // The copy was taken while globals were still being initialised. C++ leaves the order between
    // source files open, so biomes that needed code to run at start-up could have been read as
    // zeros; equality shows that they were ready.
    expect_same_biome(desert_seen_at_start, desert_biome);
}

TEST(TerrainBiome, OriginIsGrasslandsForEverySeed) {
    for (std::int64_t seed : {std::int64_t{0}, std::int64_t{1}, SEED, I64_MIN, I64_MAX}) {
        SCOPED_TRACE(seed);
        // With the octaves at 0 the values do not depend on the seed. L, about 0.397, is not below
        // 0.3, so there is no lake; P2 at 0.5 is neither below 0.2 for desert nor above 0.55 for
        // forest. Grasslands is what remains.
        BiomeNoise n = biome_noise(0, 0, seed);
        EXPECT_EQ(n.e, 0.35355338f);
        EXPECT_EQ(n.h, -0.29289323f);
        EXPECT_EQ(n.l, 0.39748737f);
        EXPECT_EQ(n.p2, 0.5f);
        EXPECT_EQ(n.p3, 0.5f);
        expect_same_biome(get_biome_type(0, 0, seed), grasslands_biome);
    }
}

TEST(TerrainBiome, ReferencePositions) {
    struct Case {
        std::int64_t x, y;
        float l, p2, p3;
        const Biome& biome;
    };
    // These are the centre tiles of chunks (0, 0), (5, -3), (-5, -2) and (-3, -3): 5 * 32 + 16 is
    // 176 and -3 * 32 + 16 is -80. They therefore decide those chunks' biomes. The lake row is a
    // close one, with L at 0.29705 against the limit of 0.3.
    const Case cases[] = {
        {16, 16, 0.472149074f, 0.819175839f, 0.654438853f, forest_biome},
        {176, -80, 0.297047198f, 0.710566401f, 0.124065101f, lake_biome},
        {-144, -48, 0.506326497f, 0.0895463824f, 0.768602848f, desert_biome},
        {-80, -80, 0.517072737f, 0.490055859f, 0.439558417f, grasslands_biome},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ")");
        BiomeNoise n = biome_noise(c.x, c.y, SEED);
        EXPECT_EQ(n.l, c.l);
        EXPECT_EQ(n.p2, c.p2);
        EXPECT_EQ(n.p3, c.p3);
        expect_same_biome(get_biome_type(c.x, c.y, SEED), c.biome);
    }
}

// Where the elevation octave dips below -1, powf gives NaN, which carries
// through to the lake test; the other tests then decide.
TEST(TerrainBiome, ElevationBelowMinusOneGivesNaN) {
    struct Case {
        std::int64_t x, y, seed;
        const Biome& biome;
    };
    const Case cases[] = {
        {-391901, 57408, I64_MAX, forest_biome},
        {-391983, 57430, I64_MAX, grasslands_biome},  // P2 just above 0.2 under P3 above 0.7
        {-390187, -184628, 1, grasslands_biome},
        {-398599, -129264, SEED, forest_biome},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ") seed " << c.seed);
        BiomeNoise n = biome_noise(c.x, c.y, c.seed);
        EXPECT_TRUE(std::isnan(n.e));
        EXPECT_TRUE(std::isnan(n.l));
        expect_same_biome(get_biome_type(c.x, c.y, c.seed), c.biome);
    }
}

TEST(TerrainBiome, ChoiceIsStrictAndOrdered) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float l, p2, p3;
        const Biome& expected;
    };
    // The order pinned here is lake if L < 0.3, else desert if P2 < 0.2 and P3 > 0.7, else forest
    // if P2 > 0.55, else grasslands. Each limit is tried at its exact value and one float beyond
    // it, so swapping < for <= fails. Desert and forest cannot both apply, so only the lake's
    // place in the order needs rows of its own.
    const Case cases[] = {
        {0.3f, 0.5f, 0.5f, grasslands_biome},
        {below(0.3f), 0.5f, 0.5f, lake_biome},
        {0.1f, 0.1f, 0.9f, lake_biome},  // lake wins over desert
        {0.1f, 0.9f, 0.5f, lake_biome},  // and over forest
        {0.5f, 0.1f, 0.7f, grasslands_biome},
        {0.5f, 0.1f, above(0.7f), desert_biome},
        {0.5f, 0.2f, 0.9f, grasslands_biome},
        {0.5f, below(0.2f), 0.9f, desert_biome},
        {0.5f, 0.55f, 0.5f, grasslands_biome},
        {0.5f, above(0.55f), 0.5f, forest_biome},
        {0.5f, above(0.55f), 0.9f, forest_biome},
        // Where the elevation noise dips below -1, powf gives NaN: the lake
        // test fails and the others decide.
        {nan, 0.1f, 0.9f, desert_biome},
        {nan, 0.9f, 0.5f, forest_biome},
        {nan, 0.5f, 0.5f, grasslands_biome},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "L " << c.l << " P2 " << c.p2 << " P3 " << c.p3);
        // Compares addresses: choose_biome must return a reference to the biome constant itself,
        // not to an equal copy.
        EXPECT_EQ(&choose_biome(c.l, c.p2, c.p3), &c.expected) << choose_biome(c.l, c.p2, c.p3).name;
    }
}

// --- tiles ------------------------------------------------------------------

TEST(TerrainTile, ChoiceIsStrictAndOrdered) {
    struct Case {
        BiomeType type;
        float c, q2, hash;
        const char* expected;
    };
    // For a desert, cactus needs 0.5 * q2 + 0.5 > 0.8 and a hash above 0.65; failing that, c above
    // 0.85 gives a dead bush. With c 0.9, q2 0.9 and hash 0.5 the first part is 0.95, but the hash
    // is too low, so the tile is a dead bush. The other types go by c alone, and a type outside
    // the enum gives nothing.
    const Case cases[] = {
        {GRASSLANDS, above(0.8f), 0.0f, 0.0f, "tree"},
        {GRASSLANDS, 0.8f, 0.0f, 0.0f, "grass"},
        {GRASSLANDS, above(0.2f), 0.0f, 0.0f, "grass"},
        {GRASSLANDS, 0.2f, 0.0f, 0.0f, "nothing"},
        {FOREST, above(0.75f), 0.0f, 0.0f, "double_tree"},
        {FOREST, 0.75f, 0.0f, 0.0f, "tree"},
        {FOREST, above(0.4f), 0.0f, 0.0f, "tree"},
        {FOREST, 0.4f, 0.0f, 0.0f, "grass"},
        {FOREST, above(0.0f), 0.0f, 0.0f, "grass"},
        {FOREST, 0.0f, 0.0f, 0.0f, "nothing"},
        {FOREST, -0.0f, 0.0f, 0.0f, "nothing"},
        {LAKE, above(0.7f), 0.0f, 0.0f, "shallow_water"},
        {LAKE, 0.7f, 0.0f, 0.0f, "water"},
        {LAKE, -1.0f, 0.0f, 0.0f, "water"},
        {DESERT, 0.0f, 0.9f, above(0.65f), "cactus"},
        {DESERT, 0.0f, 0.9f, 0.65f, "nothing"},
        {DESERT, 0.0f, 0.6f, 1.0f, "nothing"},  // 0.5 * 0.6 + 0.5 is exactly 0.8
        {DESERT, 0.9f, 0.9f, 0.9f, "cactus"},   // cactus before dead bush
        {DESERT, 0.9f, 0.9f, 0.5f, "dead_bush"},
        {DESERT, 0.85f, 0.0f, 0.0f, "nothing"},
        {DESERT, above(0.85f), 0.0f, 0.0f, "dead_bush"},
        {static_cast<BiomeType>(4), 0.9f, 0.9f, 0.9f, "nothing"},
        {static_cast<BiomeType>(-1), 0.9f, 0.9f, 0.9f, "nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " c " << c.c << " q2 " << c.q2 << " hash " << c.hash);
        EXPECT_STREQ(tile_name(choose_tile(c.type, c.c, c.q2, c.hash)), c.expected);
    }
}

// All octaves are 0 at the origin. Lake and desert swap id and type, so a rule
// chosen by id instead of type turns the lake tile into nothing.
TEST(TerrainTile, OriginIsEmptyOrWater) {
    for (std::int64_t seed : {std::int64_t{0}, std::int64_t{1}, SEED, I64_MIN}) {
        // c is 0, which is not above the lowest limits of grasslands (0.2) and forest (0). In a
        // desert 0.5 * 0 + 0.5 is 0.5, too low for a cactus, and a lake tile that is not shallow
        // is water.
        TileNoise n = tile_noise(0, 0, seed);
        EXPECT_EQ(n.c, 0.0f);
        EXPECT_STREQ(tile_name(generate_tile(0, 0, seed, grasslands_biome)), "nothing");
        EXPECT_STREQ(tile_name(generate_tile(0, 0, seed, forest_biome)), "nothing");
        EXPECT_STREQ(tile_name(generate_tile(0, 0, seed, desert_biome)), "nothing");
        EXPECT_STREQ(tile_name(generate_tile(0, 0, seed, lake_biome)), "water");
    }
}

// The comparisons read a tile as overlapping words and find its catalogue
// entry by a slot: a change in any one bit of any of the 23 bytes must still
// tell it apart, and every catalogue tile must be found in its slot.
TEST(TerrainTile, ComparisonsSeeEveryBit) {
    for (const Tile& known : TILE_CATALOGUE) {
        SCOPED_TRACE(tile_name(known));
        EXPECT_TRUE(tiles_equal(known, known));
        EXPECT_TRUE(is_catalogue_tile(known));
        for (std::size_t byte = 0; byte < sizeof(Tile); ++byte) {
            for (int bit = 0; bit < 8; ++bit) {
                Tile changed = known;
                reinterpret_cast<unsigned char*>(&changed)[byte] ^= static_cast<unsigned char>(1u << bit);
                SCOPED_TRACE(testing::Message() << "byte " << byte << " bit " << bit);
                EXPECT_FALSE(tiles_equal(changed, known));
                bool listed = std::any_of(std::begin(TILE_CATALOGUE), std::end(TILE_CATALOGUE),
                                          [&](const Tile& t) { return std::memcmp(&t, &changed, sizeof(Tile)) == 0; });
                EXPECT_EQ(is_catalogue_tile(changed), listed);
            }
        }
    }
}

// --- chunks -----------------------------------------------------------------

TEST(TerrainChunk, ReferenceChunks) {
    struct Case {
        std::int64_t x, y;
        std::int32_t biome_id;
        std::map<std::string, int> counts;
    };
    // Each row's counts add up to 1024, the 32 by 32 tiles of a chunk. Desert rules never give
    // grass, so the 82 grass tiles in chunk (-5, -2) come from border tiles that took a
    // neighbouring biome, just as on the lake's border.
    const Case cases[] = {
        {0, 0, 1, {{"nothing", 650}, {"grass", 232}, {"tree", 135}, {"double_tree", 7}}},
        {-1, 2, 1, {{"nothing", 180}, {"grass", 474}, {"tree", 340}, {"double_tree", 30}}},
        {5, -3, 3, {{"water", 996}, {"shallow_water", 1}, {"grass", 27}}},  // grass on a lake's border
        {-5, -2, 2, {{"nothing", 909}, {"grass", 82}, {"cactus", 33}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "chunk (" << c.x << ", " << c.y << ")");
        Chunk chunk = generate_chunk(c.x, c.y, SEED);
        EXPECT_EQ(chunk.pos, (Vec2i{c.x, c.y}));
        EXPECT_EQ(chunk.biome_id, c.biome_id);
        // Only names that occur get an entry, so leave a tile with a count of 0 out of the table,
        // or the maps will differ. An unrecognised tile adds its fallback name and fails the
        // comparison as well.
        std::map<std::string, int> counts;
        for (const auto& column : chunk.tiles)
            for (const Tile& tile : column) ++counts[tile_name(tile)];
        EXPECT_EQ(counts, c.counts);
    }
}

TEST(TerrainChunk, CactusOnDesertBorder) {
    // Local (1, 0) of chunk (-5, -2): a border tile whose own biome is desert.
    const std::int64_t gx = -159, gy = -64;
    // The tile is at distance 0 from the chunk's edge, so any hash above 0 makes it look up its
    // own biome. 0.812 is also above the 0.65 that a cactus needs.
    EXPECT_EQ(hash_noise(gx, gy, SEED), 0.812176704f);
    expect_same_biome(get_biome_type(gx, gy, SEED), desert_biome);
    TileNoise n = tile_noise(gx, gy, SEED);
    // 0.5 * 0.606647 + 0.5 is about 0.8033, just over the cactus limit of 0.8. With c below 0.85
    // there would be no dead bush to fall back on, so a small error in q2 would turn the tile into
    // nothing.
    EXPECT_EQ(n.q2, 0.606647372f);
    EXPECT_EQ(n.c, -0.34414801f);
    EXPECT_STREQ(tile_name(generate_tile(gx, gy, SEED, desert_biome)), "cactus");
    EXPECT_STREQ(tile_name(generate_chunk(-5, -2, SEED).tiles[1][0]), "cactus");
}

// Chunk generation rebuilt tile by tile from the public pieces, so that any
// shortcut inside generate_chunk is checked against the plain rule.
void expect_chunk_follows_rule(std::int64_t x, std::int64_t y, std::int64_t seed) {
    // The trace names the chunk and seed in failures from here on, since this helper is called for
    // many chunks and its own line number says little.
    SCOPED_TRACE(testing::Message() << "chunk (" << x << ", " << y << ") seed " << seed);
    Chunk chunk = generate_chunk(x, y, seed);
    // Turns a chunk coordinate and a local offset into a grid position, modulo 2^64. The
    // arithmetic is unsigned because signed overflow is undefined: chunk I64_MAX times 32 wraps to
    // -32, so its centre, local 16, is grid position -16.
    auto grid = [](std::int64_t c, std::int64_t l) {
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(c) * 32 + static_cast<std::uint64_t>(l));
    };
    // A chunk's biome is the biome of its tile at local (16, 16). Interior tiles use it without a
    // lookup of their own.
    Biome chunk_biome = get_biome_type(grid(x, 16), grid(y, 16), seed);
    EXPECT_EQ(chunk.pos, (Vec2i{x, y}));
    EXPECT_EQ(chunk.biome_id, chunk_biome.id);
    int mismatches = 0;
    for (std::int64_t lx = 0; lx < 32; ++lx) {
        for (std::int64_t ly = 0; ly < 32; ++ly) {
            std::int64_t gx = grid(x, lx), gy = grid(y, ly);
            // Steps to the nearest edge of the chunk, from 0 on the edge to 15 in the middle. For
            // local (30, 10) the two inner minima are 1 and 10, so d is 1.
            std::int64_t d = std::min(std::min(lx, 31 - lx), std::min(ly, 31 - ly));
            Biome biome = chunk_biome;
            // The nearer to the edge, the more tiles take their own biome: any hash above 0 does
            // at d = 0, above 0.25 at d = 1 and above 0.75 at d = 3. The comparison is strict, so
            // a hash of 0 keeps the chunk's biome even on the edge.
            if (d < 4 && hash_noise(gx, gy, seed) > static_cast<float>(d) / 4.0f) biome = get_biome_type(gx, gy, seed);
            // Counts a tile only when it differs and prints the first three, so that a wholly
            // wrong chunk does not print 1024 failures. The total is checked after the loops.
            if (!tiles_equal(chunk.tiles[lx][ly], generate_tile(gx, gy, seed, biome)) && ++mismatches <= 3)
                ADD_FAILURE() << "tile at local (" << lx << ", " << ly << ")";
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(TerrainChunk, FollowsTheBorderRule) {
    const Vec2i chunks[] = {{0, 0}, {5, -3}, {-5, -2}, {-1, 2}, {123456, -654321}};
    for (Vec2i c : chunks) expect_chunk_follows_rule(c.x, c.y, SEED);
    // A negative seed at a chunk whose border tiles have nonzero grid positions, so that the sign
    // takes part in the hash.
    expect_chunk_follows_rule(7, 7, -1);
}

TEST(TerrainChunk, ZeroHashKeepsChunkBiome) {
    // Grid row 0 and column 0 hash to 0, as does every tile under seed 0: such
    // tiles never take their own biome.
    struct Case {
        std::int64_t x, y, seed;
    };
    const Case cases[] = {{0, 0, SEED}, {-1, 0, SEED}, {0, 5, SEED}, {0, 0, 0}, {4, 1, 0}, {-37, 12, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "chunk (" << c.x << ", " << c.y << ") seed " << c.seed);
        Chunk chunk = generate_chunk(c.x, c.y, c.seed);
        // generate_chunk returns just the biome's id; the full record is needed to generate the
        // expected tiles.
        Biome chunk_biome = get_biome_from_id(chunk.biome_id);
        for (std::int64_t lx = 0; lx < 32; ++lx) {
            for (std::int64_t ly = 0; ly < 32; ++ly) {
                std::int64_t gx = c.x * 32 + lx, gy = c.y * 32 + ly;
                // Under a nonzero seed only grid row 0 and column 0 have a zero hash. In chunk (0,
                // 0) that leaves 63 tiles to check and in chunk (0, 5) the 32 of column 0; under
                // seed 0 all 1024 are checked.
                if (c.seed != 0 && gx != 0 && gy != 0) continue;
                ASSERT_TRUE(tiles_equal(chunk.tiles[lx][ly], generate_tile(gx, gy, c.seed, chunk_biome)))
                    << "local (" << lx << ", " << ly << ")";
            }
        }
    }
}

TEST(TerrainChunk, NoCactusUnderSeedZero) {
    // A desert chunk under seed 0 whose middle octave is high in places.
    Chunk chunk = generate_chunk(DESERT_CHUNK_SEED_ZERO.x, DESERT_CHUNK_SEED_ZERO.y, 0);
    // Without a desert the test would prove nothing, as the other biomes have no cactus. Should
    // generation ever change, another desert chunk must be found for seed 0.
    ASSERT_EQ(chunk.biome_id, desert_biome.id);
    int high = 0;
    for (std::int64_t lx = 0; lx < 32; ++lx) {
        for (std::int64_t ly = 0; ly < 32; ++ly) {
            EXPECT_STRNE(tile_name(chunk.tiles[lx][ly]), "cactus");
            TileNoise n = tile_noise(chunk.pos.x * 32 + lx, chunk.pos.y * 32 + ly, 0);
            // Counts the tiles that meet the octave half of the cactus condition. At least one
            // must exist, so that it is the zero hash, and not a low octave, that keeps the cactus
            // away.
            if ((0.5f * n.q2) + 0.5f > 0.8f) ++high;
        }
    }
    EXPECT_GT(high, 0);
}

// --- the biome of a chunk alone ----------------------------------------------

// Chunks near the origin and far from it, negative ones, and the chunks at the
// 64-bit limits, where the centre's grid position wraps. Under SEED the
// lake value L of the four in the last row lies within 4 millionths of 0.3,
// below it for the first and third, where the lake test cannot do without
// powf.
constexpr Vec2i BIOME_CHUNKS[] = {
    {0, 0},
    {-1, 2},
    {5, -3},
    {-5, -2},
    {-3, -3},
    {-1, -1},
    {123456, -654321},
    {-98765432, 3},
    {I64_MAX, 0},
    {I64_MIN, -1},
    {I64_MAX, I64_MIN},
    {I64_MIN, I64_MAX},
    {I64_MAX / 32, I64_MIN / 32},
    {-(I64_MAX / 32) - 1, 17},
    {-270, -2982},
    {145, -2741},
    {13, -2550},
    {139, -2039},
};
// The row tests pair these five seeds with the eighteen chunks above, which makes ninety rows.
constexpr std::int64_t BIOME_SEEDS[] = {SEED, I64_MIN, -1, 0, I64_MAX};

TEST(TerrainChunkBiome, EqualsTheGeneratedChunks) {
    for (std::int64_t seed : BIOME_SEEDS) {
        for (Vec2i c : BIOME_CHUNKS) {
            SCOPED_TRACE(testing::Message() << "chunk (" << c.x << ", " << c.y << ") seed " << seed);
            Biome biome = get_chunk_biome(c.x, c.y, seed);
            EXPECT_EQ(biome.id, generate_chunk(c.x, c.y, seed).biome_id);
            // Fast ways to the biome may find just the id, so the record returned is checked to be
            // the complete one for that id.
            expect_same_biome(biome, get_biome_from_id(biome.id));
        }
    }
}

// Rows of every length up to past two batches, odd ones among them, from the
// table's chunks; x + i wraps past the 64-bit limit in the rows that start
// near it. Nothing is written past the last id.
TEST(TerrainChunkBiome, RowsEqualSingleChunks) {
    // There are 17 lengths for 18 chunks, so the pairing shifts by one with each seed: chunk (0,
    // 0) gets rows of 1, 2, 7, 15 and 16. Keep the two counts from being equal, or each chunk
    // would meet a single length. The 0 checks that an empty row writes nothing.
    const std::size_t counts[] = {1, 2, 7, 15, 16, 17, 33, 50, 0, 51, 52, 103, 160, 255, 256, 257, 300};
    std::size_t n = 0;
    for (std::int64_t seed : BIOME_SEEDS) {
        for (Vec2i c : BIOME_CHUNKS) {
            std::size_t count = counts[n++ % std::size(counts)];
            // Starting three below the limit puts four chunks before the wrap: i = 3 is I64_MAX
            // and i = 4 is I64_MIN.
            std::int64_t x = c.x == I64_MAX ? I64_MAX - 3 : c.x;
            SCOPED_TRACE(testing::Message() << count << " chunks from (" << x << ", " << c.y << ") seed " << seed);
            // One element more than asked for, filled with a marker; it must still be -7 after the
            // call.
            std::vector<std::int32_t> ids(count + 1, -7);
            get_chunk_biomes(x, c.y, count, seed, ids.data());
            for (std::size_t i = 0; i < count; ++i) {
                // Adds in unsigned arithmetic, because x + i passes I64_MAX in some rows and
                // signed overflow is undefined.
                auto xi = static_cast<std::int64_t>(static_cast<std::uint64_t>(x) + i);
                ASSERT_EQ(ids[i], get_chunk_biome(xi, c.y, seed).id) << "chunk " << i << " of the row";
            }
            EXPECT_EQ(ids[count], -7) << "written past the end";
        }
    }
    // A row across the wrap, checked against whole chunks.
    std::int32_t ids[9];
    // The first five chunks run up to I64_MAX and the last four begin again at I64_MIN, so the
    // wrap falls inside the row.
    get_chunk_biomes(I64_MAX - 4, -2, 9, SEED, ids);
    for (std::size_t i = 0; i < 9; ++i)
        EXPECT_EQ(
            ids[i],
            generate_chunk(static_cast<std::int64_t>(static_cast<std::uint64_t>(I64_MAX - 4) + i), -2, SEED).biome_id);
}

// --- the 64-bit limits --------------------------------------------------------

// Far beyond any reachable position the values need only be defined and in
// range; the sanitizer build checks that nothing there is undefined
// behaviour. TerrainPaths checks that all paths agree there.
TEST(TerrainExtremes, DefinedNearTheLimits) {
    for (std::int64_t seed : EXTREME_SEEDS) {
        for (double x : EXTREME_COORDS) {
            for (double y : EXTREME_COORDS) {
                float v = noise_2d(seed, {x, y});
                // A NaN fails this as well, since no comparison with NaN is true. Infinite and NaN
                // coordinates must therefore still give a finite value. The 0.0001 leaves room for
                // rounding at the ends of the range.
                EXPECT_LE(std::fabs(v), 1.0001f) << "seed " << seed << " at (" << x << ", " << y << ")";
            }
        }
        for (std::int64_t x : EXTREME_GRID) {
            for (std::int64_t y : EXTREME_GRID) {
                SCOPED_TRACE(testing::Message() << "(" << x << ", " << y << ") seed " << seed);
                float h = hash_noise(x, y, seed);
                EXPECT_TRUE(h >= 0.0f && h <= 1.0f);
                Biome biome = get_biome_type(x, y, seed);
                // The id must lead back to the very same record, so a biome put together from
                // stray values would be noticed.
                expect_same_biome(biome, get_biome_from_id(biome.id));
                EXPECT_STRNE(tile_name(generate_tile(x, y, seed, biome)), "not a tile constant");
            }
        }
    }
    for (std::int64_t seed : EXTREME_SEEDS) {
        // The grid positions wrap here: chunk I64_MAX covers columns -32 to -1 and chunk I64_MIN
        // covers rows 0 to 31.
        expect_chunk_follows_rule(I64_MAX, I64_MIN, seed);
        // I64_MAX / 32 is the last chunk whose tiles need no wrapping: its rows end exactly at
        // I64_MAX.
        expect_chunk_follows_rule(I64_MIN, I64_MAX / 32, seed);
    }
}

// --- the noise paths -----------------------------------------------------------

bool cpu_has_avx512() {
    // These extensions are separate CPU features, and a CPU can have F without the others. SetUp
    // and WidestUnlessCappedOrForced both rely on this list, so it must agree with what the
    // library asks for before it chooses AVX-512.
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
           __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
}

// Each vector path must give the scalar path's bits for every input, since
// the world is saved as generated on whichever machine a player has.
class TerrainPaths : public testing::TestWithParam<NoisePath> {
protected:
    // GTEST_SKIP in SetUp keeps the test body from running. Without it, a CPU that lacks the
    // instructions would kill the whole test process with an illegal instruction instead of
    // reporting one test.
    void SetUp() override {
        if (path() == AVX2_NOISE && !__builtin_cpu_supports("avx2"))
            GTEST_SKIP() << "this CPU has no AVX2, so its path cannot run here";
        if (path() == AVX512_NOISE && !cpu_has_avx512())
            GTEST_SKIP() << "this CPU lacks AVX-512 F, DQ, BW or VL, so its path cannot run here";
    }

    NoisePath path() const { return GetParam(); }
};

// The scalar path is not a parameter because it is the reference the others are compared with. The
// name generator calls anything but AVX2 "avx512", so a further path needs a name of its own here;
// names must be unique within the suite.
INSTANTIATE_TEST_SUITE_P(, TerrainPaths, testing::Values(AVX2_NOISE, AVX512_NOISE),
                         [](const testing::TestParamInfo<NoisePath>& test) {
                             return test.param == AVX2_NOISE ? "avx2" : "avx512";
                         });

// ctest runs every terrain test on the path this CPU allows, then with
// KESTREL_TERRAIN_SCALAR=avx2 and with it set to 1, which covers all paths
// only if the variable is heeded.
TEST(TerrainPathChoice, WidestUnlessCappedOrForced) {
    // An unset variable and an empty one count as the same.
    const char* value = std::getenv("KESTREL_TERRAIN_SCALAR");
    std::string forced = value == nullptr ? "" : value;
    bool avx2 = __builtin_cpu_supports("avx2");
    NoisePath widest = avx2 && cpu_has_avx512() ? AVX512_NOISE : avx2 ? AVX2_NOISE : SCALAR_NOISE;
    // "avx2" is a cap, not a demand: it gives AVX2 where the CPU has it and the scalar path
    // elsewhere. Unset, empty and "0" leave the widest path, and any other text, "1" for example,
    // forces the scalar one.
    NoisePath expected = forced == "avx2"                ? (avx2 ? AVX2_NOISE : SCALAR_NOISE)
                         : forced == "" || forced == "0" ? widest
                                                         : SCALAR_NOISE;
    EXPECT_EQ(noise_path(), expected) << "KESTREL_TERRAIN_SCALAR=" << forced;
}

// A small generator for varied inputs, the same on every run.
struct Random {
    // The whole sequence follows from this starting value. An extra draw in the middle of a test
    // changes the inputs after it, though they stay the same from run to run.
    std::uint64_t state;

    std::uint64_t next() {
        state = state * 6364136223846793005 + 1442695040888963407;
        // The low bits of a multiply-and-add sequence modulo 2^64 repeat after short periods, so
        // high bits are folded into them. The mixed value is only returned; the state itself goes
        // on unmixed.
        return state ^ (state >> 29);
    }

    // Uniform in [-scale, scale).
    double between(double scale) { return (static_cast<double>(next() >> 11) * 0x1p-52 - 1.0) * scale; }
};

struct NoiseSamples {
    // Parallel arrays: index i in all three is one sample. They are passed straight to
    // noise_2d_many, so grow them through add, which keeps their lengths equal.
    std::vector<std::int64_t> seeds;
    std::vector<double> xs;
    std::vector<double> ys;

    void add(std::int64_t seed, double x, double y) {
        seeds.push_back(seed);
        xs.push_back(x);
        ys.push_back(y);
    }
};

NoiseSamples varied_noise_samples() {
    NoiseSamples samples;
    const double inf = std::numeric_limits<double>::infinity();
    // Zeros of both signs, denormals, cell borders, around the 32-bit range
    // of the floors (the skew takes x = y = 1.24e9 to about 2^31), and the
    // int64 range around the skew.
    const double special[] = {
        0.0,      -0.0,      5e-324, -5e-324, 1e-310, -1e-310, 0.5,          -0.5,
        1.0,      -1.0,      2.5,    -2.5,    0x1p31, -0x1p31, 0x1p31 - 0.5, -0x1p31 - 0.5,
        1.2398e9, -1.2398e9, 0x1p51, -0x1p51, 0x1p52, -0x1p52, 0x1p62,       -0x1p62,
        0x1p63,   -0x1p63,   0x1p64, 1e300,   -1e300, inf,     -inf,         std::numeric_limits<double>::quiet_NaN(),
        9.2e18,   -9.2e18,   3.1e18, -3.1e18,
    };
    // 36 special values in both coordinates under four seeds give 5184 samples. With the two loops
    // of 20000 below, the total is 45184.
    for (std::int64_t seed : EXTREME_SEEDS)
        for (double x : special)
            for (double y : special) samples.add(seed, x, y);
    // Grid positions times the generation frequencies, as generation asks.
    const double frequencies[] = {0.0008, 0.007, 0.025, 0.07, 0.2};
    Random random{1};
    for (int i = 0; i < 20000; ++i) {
        // Odd samples get a random seed and even ones go round the four extreme seeds.
        std::int64_t seed = i % 2 ? static_cast<std::int64_t>(random.next()) : EXTREME_SEEDS[i / 2 % 4];
        double frequency = frequencies[i % 5];
        // The shift is arithmetic, so it keeps the sign and shrinks the number. At i % 64 = 0 this
        // one uses all 64 bits while the other is just 0 or -1, and at 63 it is the other way
        // round, so large and small coordinates meet in one sample.
        auto grid = static_cast<std::int64_t>(random.next()) >> (i % 64);
        auto other = static_cast<std::int64_t>(random.next()) >> (63 - i % 64);
        samples.add(seed, static_cast<double>(grid) * frequency, static_cast<double>(other) * frequency);
    }
    // Any doubles at every scale, negative ones half the time.
    for (int i = 0; i < 20000; ++i) {
        // Scales from 2^-4 to 2^65, so the largest values lie outside the 64-bit integer range.
        double scale = std::ldexp(1.0, i % 70 - 4);
        samples.add(static_cast<std::int64_t>(random.next()), random.between(scale), random.between(scale));
    }
    return samples;
}

TEST_P(TerrainPaths, NoiseSampleForSample) {
    // The 45184 samples are a multiple of 8, so the line below adds one and the batch has 45185.
    NoiseSamples samples = varied_noise_samples();
    // An odd count, so that the last batch is a partial one.
    if (samples.seeds.size() % 8 == 0) samples.add(SEED, 0.25, 0.75);
    std::vector<float> values(samples.seeds.size());
    noise_2d_many(path(), values.size(), samples.seeds.data(), samples.xs.data(), samples.ys.data(), values.data());
    int mismatches = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        float expected = noise_2d(samples.seeds[i], {samples.xs[i], samples.ys[i]});
        // The count goes up only on a difference because && stops early. The first five are
        // printed and the rest show up in the total.
        if (bits(values[i]) != bits(expected) && ++mismatches <= 5)
            ADD_FAILURE() << "seed " << samples.seeds[i] << " at (" << samples.xs[i] << ", " << samples.ys[i]
                          << "): " << values[i] << " instead of " << expected;
    }
    EXPECT_EQ(mismatches, 0);
}

// One octave at a list of positions, checked against noise_2d; the value
// after the last must stay untouched.
void expect_points_match(NoisePath path, std::int64_t seed, const double* xs, const double* ys, std::size_t count,
                         double frequency) {
    SCOPED_TRACE(testing::Message() << count << " points, seed " << seed << " frequency " << frequency);
    // 7.0f is far outside the noise's range of about -1 to 1, so no value that was really written
    // can pass for it.
    std::vector<float> values(count + 1, 7.0f);
    noise_2d_points(path, seed, xs, ys, count, frequency, values.data());
    int mismatches = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // The frequency is applied in double before the noise. A path that multiplied in another
        // precision or order would sample a slightly different point and lose the exact bits.
        float expected = noise_2d(seed, {xs[i] * frequency, ys[i] * frequency});
        if (bits(values[i]) != bits(expected) && ++mismatches <= 3)
            ADD_FAILURE() << "at (" << xs[i] << ", " << ys[i] << "): " << values[i] << " instead of " << expected;
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(values[count], 7.0f) << "written past the end";
}

TEST_P(TerrainPaths, PointsSampleForSample) {
    NoiseSamples samples = varied_noise_samples();
    // One octave has one seed, so the samples' own seeds are unused here and only their positions
    // count. The whole list is run for twelve pairs of seed and frequency.
    for (std::int64_t seed : EXTREME_SEEDS)
        for (double frequency : {1.0, 0.0008, 0.2})
            expect_points_match(path(), seed, samples.xs.data(), samples.ys.data(), samples.xs.size(), frequency);
}

// One octave over a grid, checked against noise_2d; the value after the last
// must stay untouched.
void expect_grid_matches(NoisePath path, std::int64_t seed, const double* xs, std::size_t x_count, const double* ys,
                         std::size_t y_count, double frequency) {
    // With y_count 0, ys may point straight at an unreadable page, as it does in
    // NoiseInPartialBatches, so ys[0] is read only if there is a row. xs[0] is read regardless:
    // x_count must be at least 1.
    SCOPED_TRACE(testing::Message() << "grid of " << x_count << " by " << y_count << " from (" << xs[0] << ", "
                                    << (y_count ? ys[0] : 0.0) << ") seed " << seed << " frequency " << frequency);
    std::vector<float> values(x_count * y_count + 1, 7.0f);
    noise_2d_grid(path, seed, xs, x_count, ys, y_count, frequency, values.data());
    int mismatches = 0;
    for (std::size_t i = 0; i < x_count; ++i) {
        for (std::size_t j = 0; j < y_count; ++j) {
            float expected = noise_2d(seed, {xs[i] * frequency, ys[j] * frequency});
            // The results lie column by column: the values for one x are next to each other in the
            // order of ys, so with 37 rows the value for i = 1, j = 2 is at index 39.
            float value = values[i * y_count + j];
            if (bits(value) != bits(expected) && ++mismatches <= 3)
                ADD_FAILURE() << "at (" << xs[i] << ", " << ys[j] << "): " << value << " instead of " << expected;
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(values[x_count * y_count], 7.0f) << "written past the end";
}

TEST_P(TerrainPaths, GridsSampleForSample) {
    NoiseSamples samples = varied_noise_samples();
    // At 1e15 large grid positions land far beyond the 64-bit integer range. The loop picks with
    // start % 7, so the number must follow if a frequency is added.
    const double frequencies[] = {0.0008, 0.007, 0.025, 0.07, 0.2, 1.0, 1e15};
    // Columns of 37, so that the last group of lanes is a partial one.
    constexpr std::size_t ROWS = 37;
    Random random{4};
    // Steps of 997 give 46 windows spread over the samples. 997 leaves 3 when divided by 7, so the
    // frequency changes from window to window and all seven are used.
    for (std::size_t start = 0; start + ROWS <= samples.ys.size(); start += 997) {
        double frequency = frequencies[start % 7];
        expect_grid_matches(path(), samples.seeds[start], &samples.xs[start], 3, &samples.ys[start], ROWS, frequency);
        // And grid positions, as chunk generation asks.
        double xs[3];
        double ys[ROWS];
        auto x0 = static_cast<std::int64_t>(random.next());
        auto y0 = static_cast<std::int64_t>(random.next()) >> (start % 64);
        for (std::size_t i = 0; i < 3; ++i) xs[i] = static_cast<double>(x0 + static_cast<std::int64_t>(i));
        for (std::size_t j = 0; j < ROWS; ++j) ys[j] = static_cast<double>(y0 + static_cast<std::int64_t>(j));
        // Index start + 1 exists because the loop's condition leaves room for all 37 rows from
        // start.
        expect_grid_matches(path(), samples.seeds[start + 1], xs, 3, ys, ROWS, frequency);
    }
}

// A copy of some values that ends where an unreadable page begins, so that
// reading past them faults.
template <typename T>
class BeforeGuardPage {
public:
    // count values must fit in PAGE bytes, which is 8192 doubles. T must be a type that can be
    // copied into raw memory, as std::copy assigns without constructing.
    BeforeGuardPage(const T* values, std::size_t count) {
        void* memory = mmap(nullptr, 2 * PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        memory_ = static_cast<char*>(memory);
        EXPECT_NE(memory, MAP_FAILED);
        // Only the second half becomes unreadable. mprotect needs an address on a page boundary,
        // which holds because PAGE is a whole number of pages.
        EXPECT_EQ(mprotect(memory_ + PAGE, PAGE, PROT_NONE), 0);
        // Counts back from the boundary, so the last value ends exactly where access stops: 33
        // doubles start 264 bytes before it. The boundary is page-aligned, so data_ is aligned for
        // T whatever the count. With count 0 it points at the unreadable page itself and must not
        // be read.
        data_ = reinterpret_cast<T*>(memory_ + PAGE) - count;
        std::copy(values, values + count, data_);
    }
    ~BeforeGuardPage() { munmap(memory_, 2 * PAGE); }
    // The object owns its mapping, and a copy would unmap the same memory a second time.
    BeforeGuardPage(const BeforeGuardPage&) = delete;
    BeforeGuardPage& operator=(const BeforeGuardPage&) = delete;

    const T* data() const { return data_; }

private:
    static constexpr std::size_t PAGE = 1 << 16;  // a whole number of pages on any Linux
    char* memory_;
    T* data_;
};

// Every batch length up to past two full groups of sixteen lanes, from every
// offset, with nothing read or written past the end.
TEST_P(TerrainPaths, NoiseInPartialBatches) {
    NoiseSamples samples = varied_noise_samples();
    // Eight offsets move each sample through different lanes, so a fault tied to one lane position
    // shows.
    for (std::size_t offset = 0; offset < 8; ++offset) {
        for (std::size_t count = 0; count <= 33; ++count) {
            SCOPED_TRACE(testing::Message() << "count " << count << " from " << offset);
            // Each input has its own guard page, so reading a full group of lanes where only part
            // of one remains faults at once, whichever array it is.
            BeforeGuardPage<std::int64_t> seeds(&samples.seeds[offset], count);
            BeforeGuardPage<double> xs(&samples.xs[offset], count);
            BeforeGuardPage<double> ys(&samples.ys[offset], count);
            std::vector<float> values(count + 1, 7.0f);
            noise_2d_many(path(), count, seeds.data(), xs.data(), ys.data(), values.data());
            for (std::size_t i = 0; i < count; ++i)
                EXPECT_EQ(bits(values[i]),
                          bits(noise_2d(samples.seeds[offset + i], {samples.xs[offset + i], samples.ys[offset + i]})));
            EXPECT_EQ(values[count], 7.0f) << "written past the end";
            // Two columns are enough to step from one to the next; the row count is the one that
            // varies here, down to 0.
            BeforeGuardPage<double> grid_xs(&samples.xs[offset], 2);
            expect_grid_matches(path(), SEED, grid_xs.data(), 2, ys.data(), count, 0.07);
            expect_points_match(path(), samples.seeds[offset], xs.data(), ys.data(), count, 0.2);
        }
    }
}

std::vector<Vec2i> varied_positions() {
    std::vector<Vec2i> positions = {{0, 0}, {16, 16}, {176, -80}, {-144, -48}, {-159, -64}};
    for (std::int64_t x : EXTREME_GRID)
        for (std::int64_t y : EXTREME_GRID) positions.push_back({x, y});
    Random random{2};
    // Shifts from 20 to 63 give positions from about 2^43 in size down to 0 or -1. x's shift
    // changes on each turn and y's after 44 turns, so 3000 turns go through all 1936 pairs of
    // sizes.
    for (int i = 0; i < 3000; ++i) {
        auto x = static_cast<std::int64_t>(random.next()) >> (20 + i % 44);
        auto y = static_cast<std::int64_t>(random.next()) >> (20 + i / 44 % 44);
        positions.push_back({x, y});
    }
    return positions;
}

void expect_same_bits(const BiomeNoise& lanes, const BiomeNoise& scalar) {
    // e and l can be NaN, which EXPECT_EQ on floats would reject even when both sides agree.
    // Comparing bits accepts it, but requires the very same NaN.
    EXPECT_EQ(bits(lanes.e), bits(scalar.e));
    EXPECT_EQ(bits(lanes.h), bits(scalar.h));
    EXPECT_EQ(bits(lanes.l), bits(scalar.l));
    EXPECT_EQ(bits(lanes.p2), bits(scalar.p2));
    EXPECT_EQ(bits(lanes.p3), bits(scalar.p3));
}

TEST_P(TerrainPaths, BiomesAndTilesSampleForSample) {
    struct Position {
        std::int64_t x, y, seed;
    };
    std::vector<Position> positions;
    for (std::int64_t seed : {I64_MIN, std::int64_t{-1}, std::int64_t{0}, I64_MAX, SEED})
        for (Vec2i p : varied_positions()) positions.push_back({p.x, p.y, seed});
    // Elevation below -1, which makes powf give NaN.
    const Position nan_elevation[] = {{-391901, 57408, I64_MAX}, {-391983, 57430, I64_MAX}, {-390187, -184628, 1},
                                      {-398599, -129264, SEED},  {-399410, -215099, 123},   {-398928, -32703, 0}};
    for (const Position& p : nan_elevation) {
        // Makes sure on the scalar path that the position still gives NaN; otherwise the
        // comparison below would pass without touching that case.
        ASSERT_TRUE(std::isnan(biome_noise(p.x, p.y, p.seed, SCALAR_NOISE).e));
        positions.push_back(p);
    }
    for (const Position& p : positions) {
        SCOPED_TRACE(testing::Message() << "(" << p.x << ", " << p.y << ") seed " << p.seed);
        expect_same_bits(biome_noise(p.x, p.y, p.seed, path()), biome_noise(p.x, p.y, p.seed, SCALAR_NOISE));
        EXPECT_EQ(get_biome_type(p.x, p.y, p.seed, path()).id, get_biome_type(p.x, p.y, p.seed, SCALAR_NOISE).id);
        TileNoise lanes = tile_noise(p.x, p.y, p.seed, path());
        TileNoise scalar = tile_noise(p.x, p.y, p.seed, SCALAR_NOISE);
        EXPECT_EQ(bits(lanes.q1), bits(scalar.q1));
        EXPECT_EQ(bits(lanes.q2), bits(scalar.q2));
        EXPECT_EQ(bits(lanes.q3), bits(scalar.q3));
        EXPECT_EQ(bits(lanes.c), bits(scalar.c));
        // Stops at the first bad position. There are over 15000 of them, and one broken octave
        // would otherwise fail at nearly each and bury the first report.
        if (HasFailure()) return;
    }
}

// Every path's chunks are the scalar one's, and hold only catalogue tiles,
// which kestrel-check takes for granted of a chunk as generated; the kinds of
// both paths name the same tiles.
TEST_P(TerrainPaths, ChunksTileForTile) {
    std::vector<Vec2i> chunks = {{0, 0},
                                 {5, -3},
                                 {-5, -2},
                                 {-1, 2},
                                 {I64_MAX, I64_MIN},
                                 {I64_MIN, I64_MAX / 32},
                                 {I64_MIN, I64_MIN},
                                 {I64_MAX, I64_MAX}};
    Random random{3};
    for (int i = 0; i < 30; ++i)
        chunks.push_back({static_cast<std::int64_t>(random.next() % 20001) - 10000,
                          static_cast<std::int64_t>(random.next() % 20001) - 10000});
    for (int i = 0; i < 6; ++i)
        chunks.push_back({static_cast<std::int64_t>(random.next()), static_cast<std::int64_t>(random.next())});
    for (std::int64_t seed : {I64_MIN, std::int64_t{-1}, std::int64_t{0}, I64_MAX, SEED}) {
        for (Vec2i c : chunks) {
            SCOPED_TRACE(testing::Message() << "chunk (" << c.x << ", " << c.y << ") seed " << seed);
            auto lanes = std::make_unique<Chunk>(generate_chunk(c.x, c.y, seed, path()));
            auto scalar = std::make_unique<Chunk>(generate_chunk(c.x, c.y, seed, SCALAR_NOISE));
            EXPECT_EQ(lanes->pos, scalar->pos);
            EXPECT_EQ(lanes->biome_id, scalar->biome_id);
            std::uint8_t kinds[2][CHUNK_SIZE][CHUNK_SIZE];
            EXPECT_EQ(generate_chunk_kinds(c.x, c.y, seed, kinds[0], path()), scalar->biome_id);
            EXPECT_EQ(generate_chunk_kinds(c.x, c.y, seed, kinds[1], SCALAR_NOISE), scalar->biome_id);
            for (std::int64_t lx = 0; lx < CHUNK_SIZE; ++lx)
                for (std::int64_t ly = 0; ly < CHUNK_SIZE; ++ly)
                    ASSERT_TRUE(tiles_equal(lanes->tiles[lx][ly], scalar->tiles[lx][ly]) &&
                                is_catalogue_tile(scalar->tiles[lx][ly]) && kinds[0][lx][ly] < 8 &&
                                kinds[1][lx][ly] == kinds[0][lx][ly] &&
                                tiles_equal(GENERATED_TILES[kinds[0][lx][ly]], scalar->tiles[lx][ly]))
                        << "local (" << lx << ", " << ly << ")";
        }
    }
}

// Rows of 37 chunks from each of the table's, an odd length, on this path and
// on the scalar one.
TEST_P(TerrainPaths, ChunkBiomesRowForRow) {
    // 37 is two groups of sixteen and five over, or four groups of eight and five over, so a
    // partial group is left at either width.
    constexpr std::size_t COUNT = 37;
    for (std::int64_t seed : BIOME_SEEDS) {
        for (Vec2i c : BIOME_CHUNKS) {
            SCOPED_TRACE(testing::Message() << "from chunk (" << c.x << ", " << c.y << ") seed " << seed);
            std::int32_t lanes[COUNT];
            std::int32_t scalar[COUNT];
            // The rows from I64_MAX wrap after their first chunk, so both paths must step over the
            // limit in the same way.
            get_chunk_biomes(c.x, c.y, COUNT, seed, lanes, path());
            get_chunk_biomes(c.x, c.y, COUNT, seed, scalar, SCALAR_NOISE);
            for (std::size_t i = 0; i < COUNT; ++i) ASSERT_EQ(lanes[i], scalar[i]) << "chunk " << i << " of the row";
        }
    }
}

// Chunks spread out as the far zooms sample them: the table's, those beside
// the 64-bit limits, and random ones near the origin and anywhere, past one
// batch and of an odd count. Each is the scalar biome of that chunk alone, and
// nothing is written past the last id.
TEST_P(TerrainPaths, SpreadChunkBiomesEqualSingleChunks) {
    std::vector<Vec2i> chunks(std::begin(BIOME_CHUNKS), std::end(BIOME_CHUNKS));
    for (std::int64_t x : {I64_MIN, I64_MIN + 1, std::int64_t{-1}, I64_MAX - 1, I64_MAX})
        for (std::int64_t y : {I64_MAX, I64_MIN + 1, std::int64_t{0}}) chunks.push_back({x, y});
    Random random{11};
    for (int i = 0; i < 150; ++i)
        chunks.push_back({static_cast<std::int64_t>(random.next() % 40001) - 20000,
                          static_cast<std::int64_t>(random.next() % 40001) - 20000});
    for (int i = 0; i < 160; ++i)
        chunks.push_back({static_cast<std::int64_t>(random.next()), static_cast<std::int64_t>(random.next())});
    ASSERT_GT(chunks.size(), 256u);
    for (std::int64_t seed : BIOME_SEEDS) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        for (NoisePath p : {path(), SCALAR_NOISE}) {
            std::vector<std::int32_t> ids(chunks.size() + 1, -7);
            get_chunk_biomes_at(chunks.data(), chunks.size(), seed, ids.data(), p);
            for (std::size_t i = 0; i < chunks.size(); ++i)
                ASSERT_EQ(ids[i], get_chunk_biome(chunks[i].x, chunks[i].y, seed, SCALAR_NOISE).id)
                    << "chunk (" << chunks[i].x << ", " << chunks[i].y << ") on path " << static_cast<int>(p);
            EXPECT_EQ(ids[chunks.size()], -7) << "written past the end";
        }
    }
}

}  // namespace
}  // namespace game
