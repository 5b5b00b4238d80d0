// The live map's listing of a world's chunk files, kept fresh by a thread of
// its own from inotify's events on the chunks directory and from a timed
// look at it (for file systems without events, a directory made after the
// start, and a watch that was lost), so that a request makes no call to the
// file system to learn which files there are.
#ifndef KESTREL_TOOLS_LIVE_LISTING_H
#define KESTREL_TOOLS_LIVE_LISTING_H

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "game/math.h"
#include "world_files.h"

namespace tools {

struct LiveListing {
    std::mutex mutex;
    std::string dir;
    std::shared_ptr<const ChunkListing> current;
    FileStamp dir_stamp;  // all zero while there is no directory
    std::int64_t listed_wall_ns = 0;
};

// The listing as it stands, held for as long as the caller keeps it.
std::shared_ptr<const ChunkListing> current_listing(LiveListing* live);
// The first listing, before the watch starts.
void start_listing(LiveListing* live, const std::string& dir);

// Called after every look at the directory, at least every quarter of a
// second, with the chunks whose files came, went or changed (often none).
using ListingLooked = std::function<void(const std::vector<game::Vec2i>& changed)>;
// Keeps the listing fresh for good: the body of the watching thread.
[[noreturn]] void watch_listing(LiveListing* live, const ListingLooked& looked);

}  // namespace tools

#endif
