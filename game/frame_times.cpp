/*
 * Prints a run's frame times as a text report. print_frame_times gives totals over all frames,
 * sets frame 0 aside as start-up, and gathers the rest into one list per table row. summarise
 * reduces each list to its figures and print_row writes them, before print_slowest names the
 * longest frames. Values stay in seconds until they are printed as milliseconds.
 */
#include "game/frame_times.h"

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace game {

namespace {

struct Summary {
    double median = 0;
    double p99 = 0;
    double max = 0;
    int over_budget = 0;
};

// Takes a copy, so sorting leaves the caller's list in frame order. An empty list, such as a run
// without crossings, gives a row of zeros.
Summary summarise(std::vector<double> seconds) {
    if (seconds.empty()) return Summary{};
    std::sort(seconds.begin(), seconds.end());
    std::size_t n = seconds.size();
    // The nearest rank, counted from 1: 150 frames give ceil(148.5) = 149, which is index 148. One
    // frame gives rank 1, so rank - 1 never wraps.
    auto rank = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(n)));
    // With an even count the median is the upper of the middle two: index 2 of 4.
    Summary s{seconds[n / 2], seconds[rank - 1], seconds.back(), 0};
    for (double t : seconds) s.over_budget += t > FRAME_BUDGET_SECONDS;
    return s;
}

void print_row(std::FILE* out, const char* name, Summary s) {
    std::fprintf(out, "  %-24s %9.3f %9.3f %9.3f %12d\n", name, s.median * 1e3, s.p99 * 1e3, s.max * 1e3,
                 s.over_budget);
}

const char* frame_kind(const FrameTime& t) {
    if (t.crossed) return t.tree ? "border and tree" : "border";
    return t.tree ? "tree" : "plain";
}

// Needs at least one frame, or size() - 1 would wrap; the caller has returned by then if there are
// fewer than two.
void print_slowest(std::FILE* out, const std::vector<FrameTime>& frames) {
    std::vector<std::size_t> order(frames.size() - 1);
    // Holds frame numbers rather than times, starting at 1 to leave out start-up, so the number
    // printed is the frame's own.
    std::iota(order.begin(), order.end(), 1);
    std::size_t shown = std::min<std::size_t>(5, order.size());
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(shown), order.end(),
                      [&](std::size_t a, std::size_t b) { return frames[a].frame > frames[b].frame; });
    std::fprintf(out, "slowest frames:\n");
    for (std::size_t i = 0; i < shown; ++i) {
        const FrameTime& t = frames[order[i]];
        std::fprintf(out, "  %5zu %-16s update %8.3f draw %8.3f frame %8.3f\n", order[i], frame_kind(t), t.update * 1e3,
                     t.draw * 1e3, t.frame * 1e3);
    }
}

}  // namespace

void print_frame_times(std::FILE* out, const FrameTimes& times) {
    const std::vector<FrameTime>& frames = times.frames;
    double wall = 0;
    for (const FrameTime& t : frames) wall += t.frame;
    // At 120 frames a second the last figure is 120 / 60 = 2.0 times real time.
    double rate = wall > 0 ? static_cast<double>(frames.size()) / wall : 0;
    std::fprintf(out, "frames: %zu in %.3f s: %.1f a second, %.1f times real time\n", frames.size(), wall, rate,
                 rate * FRAME_BUDGET_SECONDS);
    if (frames.size() < 2) return;
    double startup = std::chrono::duration<double>(times.loop_began - times.started).count() + frames[0].frame;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::fprintf(out, "start-up to the end of the first frame: %.1f ms\n", startup * 1e3);
    // Linux gives ru_maxrss in kilobytes.
    std::fprintf(out, "peak resident memory: %.1f MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);

    std::vector<double> update, draw, frame, record, unrecorded, crossing, tree, others;
    for (std::size_t f = 1; f < frames.size(); ++f) {
        // A frame that both crossed a border and collected a tree counts only as crossing, so the
        // last three lists never share a frame.
        const FrameTime& t = frames[f];
        update.push_back(t.update);
        draw.push_back(t.draw);
        frame.push_back(t.frame);
        record.push_back(t.record);
        unrecorded.push_back(t.frame - t.record);
        (t.crossed ? crossing : t.tree ? tree : others).push_back(t.frame);
    }
    // Without a recorder each record time is 0, and both recording rows are left out.
    bool recorded = std::any_of(frames.begin(), frames.end(), [](const FrameTime& t) { return t.record > 0; });
    std::fprintf(out, "frames 1 to %zu, milliseconds:\n", frames.size() - 1);
    std::fprintf(out, "  %-24s %9s %9s %9s %12s\n", "", "median", "p99", "max", "over 16.7 ms");
    print_row(out, "update", summarise(update));
    print_row(out, "draw", summarise(draw));
    print_row(out, "frame", summarise(frame));
    if (recorded) {
        print_row(out, "recording", summarise(record));
        print_row(out, "frame less recording", summarise(unrecorded));
    }
    char name[64];
    std::snprintf(name, sizeof name, "frame, %zu crossing", crossing.size());
    print_row(out, name, summarise(crossing));
    std::snprintf(name, sizeof name, "frame, %zu with a tree", tree.size());
    print_row(out, name, summarise(tree));
    std::snprintf(name, sizeof name, "frame, %zu others", others.size());
    print_row(out, name, summarise(others));
    print_slowest(out, frames);
}

}  // namespace game
