/*
 * Builds the text of the browser map's page and of the scripts beside it. map_page writes the
 * world and the view as a JavaScript object and puts it at the mark in the page's HTML. For the
 * one-file export, single_file_page then takes that finished page and puts the files read by
 * load_leaflet in place of the tags that name them. biome_script stands apart and wraps one block
 * of biome data as a script.
 */
#include "map_page.h"

#include <cstdio>

#include "game/chunk.h"
#include "game/store/files.h"
#include "game/terrain.h"

namespace tools {

extern const char* const MAP_PAGE_HTML;
extern const char* const PMTILES_JS;

namespace {

constexpr const char* CONFIG_MARK = "/*KESTREL_MAP*/";
constexpr int REFRESH_MS = 2000;
// Leaflet's files are some hundred kilobytes at most.
constexpr std::size_t MAX_LEAFLET_FILE = 16 << 20;

// The bytes stay empty here: load_leaflet hands out copies with them filled in.
const PageFile LEAFLET_FILES[] = {
    {"leaflet/leaflet.js", "application/javascript", ""},  {"leaflet/leaflet.css", "text/css", ""},
    {"leaflet/images/layers.png", "image/png", ""},        {"leaflet/images/layers-2x.png", "image/png", ""},
    {"leaflet/images/marker-icon.png", "image/png", ""},   {"leaflet/images/marker-icon-2x.png", "image/png", ""},
    {"leaflet/images/marker-shadow.png", "image/png", ""},
};

// A JSON string of plain text.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20 || c == '<') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string number(double v) {
    // Seventeen significant digits bring a double back exactly when it is parsed; the longest such
    // text is 24 characters.
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

std::string biome_names() {
    std::string names = "{";
    // Only ids 0 to 3 get a name in the page, so a further biome needs this bound raised.
    for (std::int32_t id = 0; id < 4; ++id) {
        names += (id ? ", " : "") + quoted(std::to_string(id)) + ": " + quoted(game::get_biome_from_id(id).name);
    }
    return names + "}";
}

// The region's edges in tiles: from its first chunk's corner to past its last.
// One snprintf rather than a chain of string sums: g++ 12 at -O2 and above
// sees a false overlap (-Wrestrict) in the inlined sums.
std::string bounds(const ChunkRect& r) {
    // Converted before multiplying, so a far chunk cannot overflow an integer.
    auto edge = [](std::int64_t chunk) { return static_cast<double>(chunk) * game::CHUNK_SIZE; };
    char text[128];
    std::snprintf(text, sizeof text, "[%.17g, %.17g, %.17g, %.17g]", edge(r.from.x), edge(r.from.y), edge(r.to.x + 1),
                  edge(r.to.y + 1));
    return text;
}

std::string pmtiles_config(const PageView& view) {
    if (view.pmtiles.empty()) return "null";
    std::string origins;
    // Origins are listed from zoom 0 down, so entry n belongs to zoom -n and the keys run "0",
    // "-1", "-2". The cast comes before the minus because negating an unsigned n would wrap.
    for (std::size_t n = 0; n < view.pmtiles_origins.size(); ++n) {
        origins += (n ? ", " : "") + quoted(std::to_string(-static_cast<int>(n))) + ": [" +
                   std::to_string(view.pmtiles_origins[n].first) + ", " +
                   std::to_string(view.pmtiles_origins[n].second) + "]";
    }
    return "{url: " + quoted(view.pmtiles) + ", zoom_offset: " + std::to_string(view.pmtiles_zoom_offset) +
           ", origins: {" + origins + "}}";
}

// The text in place of the first instance of a mark.
void put_in_place(std::string* page, const std::string& mark, const std::string& text) {
    // The mark must be in the page: otherwise find gives npos and replace throws
    // std::out_of_range.
    page->replace(page->find(mark), mark.size(), text);
}

}  // namespace

std::string single_file_page(const std::string& page, const std::vector<PageFile>& leaflet) {
    std::string out = page;
    for (const PageFile& file : leaflet) {
        if (file.path == "leaflet/leaflet.css") {
            put_in_place(&out, "<link rel=\"stylesheet\" href=\"leaflet/leaflet.css\">",
                         "<style>\n" + file.bytes + "</style>");
        } else if (file.path == "leaflet/leaflet.js") {
            // The archive's reader gets a script element of its own after Leaflet's, so it runs
            // once Leaflet has. The images in the list match neither branch and are left out of
            // the page.
            put_in_place(&out, "<script src=\"leaflet/leaflet.js\"></script>",
                         "<script>\n" + file.bytes + "</script>\n<script>\n" + PMTILES_JS + "</script>");
        }
    }
    return out;
}

// On false, files may hold those read before the one that failed, so use them only on true.
bool load_leaflet(std::vector<PageFile>* files, std::string* error) {
    files->clear();
    for (const PageFile& file : LEAFLET_FILES) {
        // The first folder is swapped for LEAFLET_DIR and the slash kept:
        // "leaflet/images/layers.png" is read from LEAFLET_DIR followed by "/images/layers.png".
        std::string path = std::string(LEAFLET_DIR) + file.path.substr(file.path.find('/'));
        std::string bytes;
        game::FileRead read = game::read_whole_file(path, MAX_LEAFLET_FILE, &bytes);
        if (read.status != game::FILE_READ || bytes.empty()) {
            *error = "cannot read " + path + " (Debian's package libjs-leaflet): ";
            error->append(read.status != game::FILE_READ ? read.why : "it is empty");
            return false;
        }
        files->push_back({file.path, file.content_type, bytes});
    }
    return true;
}

std::string map_page(const MapWorld& world, const PageView& view) {
    // The seed goes in as a string because a JavaScript number is exact only up to 2^53.
    std::string config =
        "const KESTREL_MAP = {\n    world: " + quoted(world.name) +
        ",\n    seed: " + quoted(std::to_string(world.seed)) + ",\n    live: " + (view.live ? "true" : "false") +
        ",\n    play: " + (view.play ? "true" : "false") + ",\n    fresh_version: " + quoted(view.fresh_version) +
        ",\n    refresh_ms: " + std::to_string(REFRESH_MS) + ",\n    min_zoom: " + std::to_string(view.min_zoom) +
        ",\n    view: [" + std::to_string(view.zoom) + ", " + number(view.centre_x) + ", " + number(view.centre_y) +
        "],\n    bounds: " + (view.bounded ? bounds(view.region) : "null") + ",\n    biomes: " + biome_names() +
        ",\n    pmtiles: " + pmtiles_config(view) + ",\n};";
    std::string page = MAP_PAGE_HTML;
    put_in_place(&page, CONFIG_MARK, config);
    return page;
}

// The block goes between the quotes unescaped, so it must hold no quote, backslash or line break.
std::string biome_script(std::int64_t i, std::int64_t j, const std::string& block) {
    return "kestrel_biomes(" + std::to_string(i) + ", " + std::to_string(j) + ", \"" + block + "\");\n";
}

}  // namespace tools
