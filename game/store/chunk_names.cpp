/*
 * Builds the names used in a chunks directory and parses them back. Building appends tags to a
 * chunk's name from left to right, and parsing takes them off from the right: suffix, number, boot
 * id, then the coordinates. The two directions must change together, since an entry whose name
 * does not parse is ignored by the code that looks for leftovers. Parsing is strict about
 * coordinates, so two spellings cannot stand for one chunk.
 */
#include "game/store/chunk_names.h"

#include <cstdint>
#include <cstring>
#include <iterator>

namespace game {

namespace {

constexpr const char* CHUNK_SUFFIX = ".chunk";
constexpr const char* TEMP_SUFFIX = ".tmp";
constexpr const char* REPLACED_SUFFIX = ".old";
// kept_path indexes this array with the enum value, and is_kept_aside_name walks it from
// KEPT_SHORT to KEPT_UNFLUSHED, so a new kind must be added in the same place in both and that
// loop's bound checked.
constexpr const char* KEPT_SUFFIXES[] = {".short", ".long", ".damaged", ".unflushed"};  // by KeptAside
constexpr std::size_t BOOT_ID_LENGTH = 36;

bool ends_with(const std::string& text, const std::string& end) {
    // The size test comes first because the subtraction would wrap around for a text shorter than
    // the ending.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool all_digits(const std::string& text) {
    // Refusing an empty text also refuses a lone minus and a missing coordinate.
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// A decimal as the formatter prints it: an optional minus, no leading zero,
// within 64 bits.
bool parse_coordinate(const std::string& text, std::int64_t* v) {
    bool negative = !text.empty() && text[0] == '-';
    std::string digits = negative ? text.substr(1) : text;
    if (!all_digits(digits) || (digits.size() > 1 && digits[0] == '0') || (negative && digits == "0")) return false;
    std::uint64_t magnitude = 0;
    for (char c : digits) {
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so the 64-bit product and sum below cannot overflow.
        if (magnitude > (UINT64_MAX - digit) / 10) return false;
        magnitude = magnitude * 10 + digit;
    }
    // The negative side reaches one further: "-9223372036854775808" is accepted, and the same
    // digits without the minus are refused. Negating as unsigned avoids signed overflow at that
    // value.
    std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    if (magnitude > limit) return false;
    *v = static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude);
    return true;
}

// "<x>_<y>.chunk" followed by a suffix the caller has taken off.
bool parse_chunk_stem(const std::string& stem, Vec2i* pos) {
    if (!ends_with(stem, CHUNK_SUFFIX)) return false;
    std::string coordinates = stem.substr(0, stem.size() - std::strlen(CHUNK_SUFFIX));
    // The search starts at 1 because x needs at least one character. A second underscore lands in
    // the text of y, where all_digits refuses it.
    std::size_t split = coordinates.find('_', 1);
    if (split == std::string::npos) return false;
    // x may already be written when y fails, so callers pass a local and copy it only on success.
    return parse_coordinate(coordinates.substr(0, split), &pos->x) &&
           parse_coordinate(coordinates.substr(split + 1), &pos->y);
}

// Takes off ".<n>" where one ends the text, into *n.
std::string without_number(const std::string& text, std::uint64_t* n = nullptr) {
    std::size_t dot = text.rfind('.');
    std::string digits = dot == std::string::npos ? "" : text.substr(dot + 1);
    // Nineteen digits always fit in 64 unsigned bits, so stoull cannot throw. A longer number
    // stays on the text, and the name then fails to parse.
    if (!all_digits(digits) || digits.size() > 19) return text;
    if (n) *n = std::stoull(digits);
    return text.substr(0, dot);
}

// The kernel writes it as 8-4-4-4-12 hexadecimal digits.
bool is_boot_id(const std::string& text) {
    if (text.size() != BOOT_ID_LENGTH) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The dashes follow the groups of 8, 4, 4 and 4 digits. Capital letters are refused.
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        bool hex = (text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f');
        if (dash ? text[i] != '-' : !hex) return false;
    }
    return true;
}

// Takes off ".<boot id>" where one ends the text, into *boot_id.
std::string without_boot_id(const std::string& text, std::string* boot_id) {
    // The length test guarantees a character before the id, so the index cannot wrap around.
    if (text.size() <= BOOT_ID_LENGTH || text[text.size() - BOOT_ID_LENGTH - 1] != '.') return text;
    std::string id = text.substr(text.size() - BOOT_ID_LENGTH);
    if (!is_boot_id(id)) return text;
    *boot_id = id;
    return text.substr(0, text.size() - BOOT_ID_LENGTH - 1);
}

// Number 0 is the bare name: "a.short" comes first, then "a.short.1".
std::string numbered(const std::string& base, int n) {
    return n == 0 ? base : base + "." + std::to_string(n);
}

}  // namespace

bool is_world_name(const std::string& name) {
    // Dots and slashes are refused below, so neither ".." nor a nested path can pass as a name.
    if (name.empty() || name.size() > MAX_WORLD_NAME) return false;
    for (char c : name) {
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '_' && c != '-') return false;
    }
    return true;
}

std::string world_path(const std::string& data_dir, const std::string& name) {
    return data_dir + "/worlds/" + name;
}

std::string chunks_dir_path(const std::string& data_path) {
    return data_path + "/chunks";
}

std::string chunk_file_path(const std::string& chunks_dir, Vec2i pos) {
    // to_string prints the one form parse_coordinate accepts: {-3, 12} gives "-3_12.chunk".
    return chunks_dir + "/" + std::to_string(pos.x) + "_" + std::to_string(pos.y) + CHUNK_SUFFIX;
}

namespace {

std::string tagged_path(const std::string& path, const std::string& boot_id, std::uint64_t n, const char* suffix) {
    std::size_t slash = path.rfind('/');
    std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    // The dot goes after the last slash: "w/0_0.chunk" becomes "w/.0_0.chunk". Staying in the same
    // directory lets a rename replace the file atomically.
    std::string base = path.substr(0, start) + "." + path.substr(start);
    // Without a boot id number 0 is left out; with one the number is always written.
    if (boot_id.empty()) return (n == 0 ? base : base + "." + std::to_string(n)) + suffix;
    return base + "." + boot_id + "." + std::to_string(n) + suffix;
}

}  // namespace

std::string temporary_path(const std::string& path, const std::string& boot_id, std::uint64_t n) {
    return tagged_path(path, boot_id, n, TEMP_SUFFIX);
}

std::string replaced_path(const std::string& path, const std::string& boot_id, std::uint64_t n) {
    return tagged_path(path, boot_id, n, REPLACED_SUFFIX);
}

std::string kept_path(const std::string& path, KeptAside why, int n) {
    return numbered(path + KEPT_SUFFIXES[why], n);
}

bool parse_chunk_file_name(const std::string& name, Vec2i* pos) {
    Vec2i parsed;
    if (!parse_chunk_stem(name, &parsed)) return false;
    *pos = parsed;
    return true;
}

bool parse_temporary_name(const std::string& name, TemporaryName* temporary) {
    TemporaryName parsed;
    parsed.replaced = ends_with(name, REPLACED_SUFFIX);
    const char* suffix = parsed.replaced ? REPLACED_SUFFIX : TEMP_SUFFIX;
    if (name.size() < 2 || name[0] != '.' || !ends_with(name, suffix)) return false;
    // Example: ".3_-4.chunk.<boot>.7.tmp" loses its dot and suffix, then gives n = 7, then the
    // boot id, and leaves "3_-4.chunk" for the position. A missing number or boot id keeps its
    // default, so the shorter older names parse too.
    std::string stem = without_number(name.substr(1, name.size() - 1 - std::strlen(suffix)), &parsed.n);
    stem = without_boot_id(stem, &parsed.boot_id);
    if (!parse_chunk_stem(stem, &parsed.pos)) return false;
    *temporary = parsed;
    return true;
}

bool is_temporary_name(const std::string& name) {
    TemporaryName temporary;
    return parse_temporary_name(name, &temporary);
}

bool is_kept_aside_name(const std::string& name, KeptAside* why) {
    // Example: "3_4.chunk.short.2" becomes "3_4.chunk.short", and without the suffix "3_4.chunk",
    // which must itself be a valid chunk name.
    std::string stem = without_number(name);
    for (int kind = KEPT_SHORT; kind <= KEPT_UNFLUSHED; ++kind) {
        const char* suffix = KEPT_SUFFIXES[kind];
        Vec2i pos;
        if (ends_with(stem, suffix) && parse_chunk_stem(stem.substr(0, stem.size() - std::strlen(suffix)), &pos)) {
            if (why) *why = static_cast<KeptAside>(kind);
            return true;
        }
    }
    return false;
}

}  // namespace game
