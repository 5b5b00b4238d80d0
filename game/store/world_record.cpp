/*
 * Turns a world's record into text and back, and reads and writes it on disk. Reading goes through
 * parse_world_record, which takes the text line by line, lets take_value fill the record, and then
 * checks that the four known keys were there. Failures come back as a RecordRead with the line at
 * fault, or 0 when no single line is to blame. The caller's record may be partly filled by then,
 * so it counts only with RECORD_READ.
 */
#include "game/store/world_record.h"

#include <cstring>
#include <ctime>
#include <sstream>

#include "game/format.h"
#include "game/store/chunk_io.h"
#include "game/store/files.h"

namespace game {

namespace {

std::string trimmed(const std::string& text) {
    // With '\r' among the blanks, a record saved with CRLF line ends reads the same.
    std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    std::size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

RecordRead damaged(int line, const std::string& why) {
    return {RECORD_DAMAGED, line, why};
}

// An ISO 8601 time in UTC as the record writes it: 2026-12-24T07:33:41Z.
bool is_utc_time(const std::string& text) {
    const char* shape = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != std::strlen(shape)) return false;
    // A 'd' in the shape takes one digit and the other characters stand for themselves, so
    // "2026-12-24 07:33:41Z" fails at index 10, where the T is due.
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool digit = text[i] >= '0' && text[i] <= '9';
        if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return false;
    }
    return true;
}

// The value read into the record; false when it is not one the key takes.
bool take_value(const std::string& key, const std::string& value, WorldRecord* record) {
    if (key == "seed") return parse_int64(value, &record->seed);
    if (key == "generator") return parse_int64(value, &record->generator) && record->generator > 0;
    if (key == "format") return parse_int64(value, &record->format) && record->format > 0;
    // What is left is taken as created, so a key added to the parser's list needs its own branch
    // above.
    record->created = value;
    return is_utc_time(value);
}

RecordRead bad_value(int line, const std::string& key, const std::string& value) {
    return damaged(line, "the " + key + " \"" + value + "\" is not one");
}

}  // namespace

std::string world_record_path(const std::string& world_dir) {
    return world_dir + "/" + WORLD_RECORD_NAME;
}

std::string format_world_record(const WorldRecord& record) {
    return "seed = " + std::to_string(record.seed) + "\n" + "generator = " + std::to_string(record.generator) + "\n" +
           "format = " + std::to_string(record.format) + "\n" + "created = " + record.created + "\n";
}

RecordRead parse_world_record(const std::string& text, WorldRecord* record) {
    struct Key {
        const char* name;
        // The line that gave the key; 0 means not seen yet, as line numbers start at 1.
        int line = 0;
    };
    Key seed{"seed"}, generator{"generator"}, format{"format"}, created{"created"};
    Key* keys[] = {&seed, &generator, &format, &created};
    std::istringstream lines(text);
    int number = 0;
    for (std::string raw; std::getline(lines, raw);) {
        ++number;
        std::string line = trimmed(raw);
        if (line.empty() || line[0] == '#') continue;
        std::size_t equals = line.find('=');
        if (equals == std::string::npos) return damaged(number, "a line that is no \"key = value\"");
        std::string key = trimmed(line.substr(0, equals));
        std::string value = trimmed(line.substr(equals + 1));
        for (Key* known : keys) {
            if (key != known->name) continue;
            if (known->line != 0) return damaged(number, "a key given twice");
            known->line = number;
            if (!take_value(key, value, record)) return bad_value(number, key, value);
        }
    }
    for (Key* known : keys) {
        if (known->line == 0) return damaged(0, std::string("no line gives the ") + known->name);
    }
    if (record->format != WORLD_RECORD_FORMAT) {
        return damaged(format.line, "format " + std::to_string(record->format) + " is newer than this build reads");
    }
    return {RECORD_READ, 0, ""};
}

RecordRead read_world_record(const std::string& world_dir, WorldRecord* record) {
    std::string text;
    FileRead read = read_whole_file(world_record_path(world_dir), MAX_RECORD_SIZE, &text);
    switch (read.status) {
        case FILE_READ: return parse_world_record(text, record);
        case FILE_MISSING: return {RECORD_MISSING, 0, ""};
        case FILE_TOO_LARGE: return damaged(0, "it is far too long to be a record");
        // Leaves the switch for the return below, the one result that passes on read.why.
        case FILE_UNREADABLE: break;
    }
    return {RECORD_UNREADABLE, 0, read.why};
}

bool write_world_record(const std::string& world_dir, const WorldRecord& record) {
    return write_file_atomically(world_record_path(world_dir), format_world_record(record));
}

std::string utc_time(std::time_t time) {
    std::tm utc{};
    gmtime_r(&time, &utc);
    // A time with a four-digit year takes 20 characters and the ending null; time 0 gives
    // 1970-01-01T00:00:00Z.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string utc_now() {
    return utc_time(std::time(nullptr));
}

}  // namespace game
