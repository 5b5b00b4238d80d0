// libFuzzer target: any bytes as a recording. What the reader takes, the
// writer gives back byte for byte up to its last whole record, and reads
// again the same, and a replay's first read through counts alike; what it
// refuses it gives a reason for; nothing crashes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "game/recording.h"

namespace {

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

bool same_runs(const std::vector<game::FrameRun>& a, const std::vector<game::FrameRun>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const game::FrameInput& x = a[i].input;
        const game::FrameInput& y = b[i].input;
        if (a[i].count != b[i].count || x.held != y.held || x.pressed != y.pressed || x.resized != y.resized ||
            x.width != y.width || x.height != y.height) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    game::Recording recording;
    game::RecordingRead read = game::parse_recording(data, size, &recording);
    if (!read.ok) {
        check(!read.why.empty(), "a refused recording without a reason");
        return 0;
    }
    std::vector<std::uint8_t> written = game::encode_recording(recording);
    check(written.size() <= size && std::memcmp(written.data(), data, written.size()) == 0,
          "the writer's bytes are not the ones read");
    check(!recording.ended || written.size() == size, "an ended recording written back shorter");
    game::RecordingStream stream;
    game::RecordingHeader header;
    game::RecordingSummary summary;
    check(game::open_recording(data, size, &stream, &header).ok && game::skim_recording(&stream, &summary).ok &&
              summary.frames == recording.frames && summary.hashes == recording.hashes.size() &&
              summary.ended == recording.ended,
          "read through once, the recording counts otherwise");
    game::Recording again;
    check(game::parse_recording(written.data(), written.size(), &again).ok, "the writer's bytes are refused");
    check(again.frames == recording.frames && again.ended == recording.ended &&
              again.hashes.size() == recording.hashes.size() && same_runs(again.runs, recording.runs) &&
              again.header.chunk_files == recording.header.chunk_files,
          "the writer's bytes read as another recording");
    return 0;
}
