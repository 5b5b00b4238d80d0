#include "live_listing.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>

#include "game/store/chunk_names.h"

namespace tools {

namespace {

// Directory times are coarse: a listing made within this time of the last
// change may have missed a second change of the same tick, so it is made
// again after CHECK_TIME until it is older than that.
constexpr std::int64_t RACY_NS = 1000000000;
// The timed look at the directory, for file systems that give no events.
constexpr auto CHECK_TIME = std::chrono::milliseconds(250);

std::int64_t wall_ns() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec * 1000000000 + now.tv_nsec;
}

// The listing made again; the old one.
std::shared_ptr<const ChunkListing> relist(LiveListing* live, const FileStamp& dir_stamp) {
    auto fresh = std::make_shared<const ChunkListing>(list_chunk_files(live->dir));
    std::lock_guard lock(live->mutex);
    live->listed_wall_ns = wall_ns();
    live->dir_stamp = dir_stamp;
    std::swap(live->current, fresh);
    return fresh;
}

FileStamp dir_stamp_of(const std::string& dir) {
    struct stat info;
    return stat(dir.c_str(), &info) == 0 ? stamp_of(info) : FileStamp{};
}

// The timed look: whether the directory changed since the listing, or
// changed so shortly before it that a change may have been missed.
bool dir_changed(LiveListing* live, const FileStamp& stamp) {
    std::lock_guard lock(live->mutex);
    return !(stamp == live->dir_stamp) || live->listed_wall_ns < live->dir_stamp.mtime_ns + RACY_NS;
}

// The chunks whose files came, went or changed between two listings.
std::vector<game::Vec2i> changed_chunks(const ChunkListing& before, const ChunkListing& after) {
    std::vector<game::Vec2i> changed;
    auto a = before.files.begin();
    auto b = after.files.begin();
    while (a != before.files.end() || b != after.files.end()) {
        if (b == after.files.end() || (a != before.files.end() && row_then_column(*a, *b))) {
            changed.push_back((a++)->pos);
        } else if (a == before.files.end() || row_then_column(*b, *a)) {
            changed.push_back((b++)->pos);
        } else {
            if (!(a->stamp == b->stamp)) changed.push_back(a->pos);
            ++a;
            ++b;
        }
    }
    return changed;
}

}  // namespace

std::shared_ptr<const ChunkListing> current_listing(LiveListing* live) {
    std::lock_guard lock(live->mutex);
    return live->current;
}

void start_listing(LiveListing* live, const std::string& dir) {
    live->dir = dir;
    relist(live, dir_stamp_of(dir));
}

// Changes are found from inotify's events on the directory, and from a look
// at its stamp every CHECK_TIME.
void watch_listing(LiveListing* live, const ListingLooked& looked) {
    constexpr std::uint32_t EVENTS = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    int events = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    int watch = -1;
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        if (watch < 0 && events >= 0) watch = inotify_add_watch(events, live->dir.c_str(), EVENTS);
        pollfd ready{events, POLLIN, 0};
        bool changed = false;
        if (poll(&ready, events >= 0 ? 1 : 0, static_cast<int>(CHECK_TIME.count())) > 0) {
            for (ssize_t size; (size = read(events, buffer, sizeof buffer)) > 0;) {
                for (char* at = buffer; at < buffer + size;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(at);
                    game::Vec2i pos;
                    if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) watch = -1;
                    changed = changed || (event->mask & IN_Q_OVERFLOW) || watch < 0 ||
                              (event->len > 0 && game::parse_chunk_file_name(event->name, &pos));
                    at += sizeof(inotify_event) + event->len;
                }
            }
        }
        std::vector<game::Vec2i> chunks;
        FileStamp stamp = dir_stamp_of(live->dir);
        if (changed || dir_changed(live, stamp)) {
            std::shared_ptr<const ChunkListing> before = relist(live, stamp);
            chunks = changed_chunks(*before, *current_listing(live));
        }
        looked(chunks);
    }
}

}  // namespace tools
