/*
 * Turns the examined entries into counts, then prints them as text or as JSON written piece by
 * piece. summarise runs first and its Summary goes to either printer, so both show the same
 * numbers, while the findings are read from the entries again. It has to run after the fixes are
 * written, as it judges them by their text.
 */
#include "check_report.h"

#include <cstdio>
#include <string>

#include "check_fix.h"
#include "json.h"

namespace tools::check {

namespace {

std::string seed_text(const Seed& seed) {
    return seed.known ? std::to_string(seed.value) : "not known";
}

// The key arrives already in its JSON quotes, while json_string supplies the quotes of the values.
// With last set no comma follows the list, which JSON would not allow before the closing brace.
void print_findings(const char* key, const std::vector<Entry>& entries, bool problems, bool last) {
    std::printf("  %s: [", key);
    const char* separator = "\n";
    for (const Entry& entry : entries) {
        for (const Finding& f : problems ? entry.problems : entry.notes) {
            std::printf("%s    {\"file\": %s, \"kind\": %s, \"detail\": %s", separator, json_string(entry.name).c_str(),
                        json_string(f.kind).c_str(), json_string(f.detail).c_str());
            if (!f.fix.empty()) std::printf(", \"fix\": %s", json_string(f.fix).c_str());
            std::printf("}");
            separator = ",\n";
        }
    }
    // The separator starts with a comma only after something was printed, so an empty list closes
    // at once as [] and a filled one closes on its own line.
    std::printf("%s]%s\n", separator[0] == ',' ? "\n  " : "", last ? "" : ",");
}

}  // namespace

Summary summarise(const std::vector<Entry>& entries) {
    Summary s;
    for (const Entry& entry : entries) {
        // Adds 0 or 1: the record lies outside the chunks directory and is not counted as a file,
        // though its problems and notes are.
        s.files += entry.in_chunks_dir;
        s.chunk_files += entry.chunk_file;
        // A chunk with 3 changed tiles adds 1 here and 3 to the tiles.
        s.chunks_changed += entry.changed_tiles > 0;
        s.tiles_changed += entry.changed_tiles;
        s.notes += static_cast<int>(entry.notes.size());
        for (const Finding& problem : entry.problems) {
            ++s.problems;
            // Without --fix the fix texts are empty and fixed says yes to them, so left has a
            // meaning only with --fix; both printers read it only then.
            s.left += !fixed(problem);
        }
    }
    return s;
}

void print_text(const Seed& seed, const Options& options, const std::vector<Entry>& entries, const Summary& s) {
    std::printf("world: %s (seed %s)\n", options.world.c_str(), seed_text(seed).c_str());
    std::printf("files: %d (%d chunk files)\n", s.files, s.chunk_files);
    std::printf("chunks changed by play: %d (%d tiles)\n", s.chunks_changed, s.tiles_changed);
    std::printf("problems found: %d", s.problems);
    if (options.fix) std::printf(" (%d fixed)", s.problems - s.left);
    std::printf("\n");
    for (const Entry& entry : entries) {
        for (const Finding& p : entry.problems) {
            std::printf("problem: %s: %s: %s%s%s\n", entry.name.c_str(), p.kind.c_str(), p.detail.c_str(),
                        p.fix.empty() ? "" : " -> ", p.fix.c_str());
        }
    }
    // A second pass, so that the problems of all entries stand before the first note.
    for (const Entry& entry : entries) {
        for (const Finding& n : entry.notes) {
            std::printf("note: %s: %s: %s\n", entry.name.c_str(), n.kind.c_str(), n.detail.c_str());
        }
    }
}

void print_json(const Seed& seed, const Options& options, const std::vector<Entry>& entries, const Summary& s) {
    std::printf("{\n");
    std::printf("  \"world\": %s,\n", json_string(options.world).c_str());
    // An unknown seed becomes a JSON null rather than the words seed_text has for people.
    std::printf("  \"seed\": %s,\n", seed.known ? seed_text(seed).c_str() : "null");
    std::printf("  \"files\": %d,\n  \"chunk_files\": %d,\n", s.files, s.chunk_files);
    std::printf("  \"chunks_changed\": %d,\n  \"tiles_changed\": %d,\n", s.chunks_changed, s.tiles_changed);
    std::printf("  \"changed\": [");
    const char* separator = "\n";
    for (const Entry& entry : entries) {
        if (entry.changed_tiles == 0) continue;
        // The casts make the coordinates fit %lld whatever integer type the position uses.
        std::printf("%s    {\"file\": %s, \"x\": %lld, \"y\": %lld, \"tiles\": %d}", separator,
                    json_string(entry.name).c_str(), static_cast<long long>(entry.pos.x),
                    static_cast<long long>(entry.pos.y), entry.changed_tiles);
        separator = ",\n";
    }
    std::printf("%s],\n", separator[0] == ',' ? "\n  " : "");
    std::printf("  \"problems_found\": %d,\n", s.problems);
    // The key is left out without --fix, so scripts can tell "none fixed" from "not asked to fix".
    if (options.fix) std::printf("  \"problems_fixed\": %d,\n", s.problems - s.left);
    print_findings("\"problems\"", entries, true, false);
    print_findings("\"notes\"", entries, false, true);
    std::printf("}\n");
}

}  // namespace tools::check
