// libFuzzer target: any bytes as a world record. A text the reader takes
// holds the values its writer gives back, and anything else is refused with
// a reason; nothing crashes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "game/store/world_record.h"

namespace {

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    game::WorldRecord record;
    game::RecordRead read = game::parse_world_record(text, &record);
    if (read.status != game::RECORD_READ) {
        check(read.status == game::RECORD_DAMAGED && !read.why.empty(), "a refused record without a reason");
        return 0;
    }
    game::WorldRecord again;
    check(game::parse_world_record(game::format_world_record(record), &again).status == game::RECORD_READ,
          "the writer's text is refused");
    check(again.seed == record.seed && again.generator == record.generator && again.format == record.format &&
              again.created == record.created,
          "the writer's text gives other values");
    return 0;
}
