/*
 * Finds files of a web build below an open folder and settles the type, caching and compression
 * each one goes out with. open_play_dir checks the folder once and hands back the descriptor that
 * read_play_file takes. There a name is split and checked, its folders are opened one after
 * another, and the last part is read from the folder reached. Nothing is kept between calls, so a
 * changed file shows at the next one. accepts_gzip yields the kind of answer that read_play_file
 * takes as gzip_accepted.
 */
#include "play_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <utility>
#include <vector>

#include "game/messages.h"
#include "game/store/files.h"

namespace tools {

namespace {

bool ends_with(const std::string& text, const std::string& end) {
    // The size test must come first: for a text shorter than the end the subtraction would wrap,
    // and compare would throw.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The build names its script and its wasm NAME.HASH.js and NAME.HASH.wasm,
// HASH in hexadecimal, so that a name never holds two contents.
bool is_hashed_name(const std::string& name) {
    std::size_t last = name.rfind('.');
    if (last == std::string::npos || last == 0) return false;
    std::string type = name.substr(last);
    if (type != ".js" && type != ".wasm") return false;
    // With "app.0a1b2c3d.js", last is 12, dot is 3 and digits is 8. A last of 0 was turned away
    // above, so last - 1 cannot wrap.
    std::size_t dot = name.rfind('.', last - 1);
    if (dot == std::string::npos || dot == 0) return false;
    std::size_t digits = last - dot - 1;
    // A short part that happens to be hexadecimal, as in "app.cafe.js", does not count as a hash;
    // otherwise read_play_file would mark the file immutable for a year.
    if (digits < 8 || digits > 64) return false;
    for (std::size_t n = dot + 1; n < last; ++n) {
        if (!std::isxdigit(static_cast<unsigned char>(name[n]))) return false;
    }
    return true;
}

const char* content_type_of(const std::string& name) {
    const std::pair<const char*, const char*> types[] = {
        {".html", "text/html; charset=utf-8"}, {".js", "text/javascript"},
        {".wasm", "application/wasm"},         {".png", "image/png"},
        {".gz", "application/gzip"},           {".css", "text/css"},
    };
    for (const auto& [end, type] : types) {
        if (ends_with(name, end)) return type;
    }
    return "application/octet-stream";
}

// The parts of a relative path; false when one is empty, "." or "..".
bool split_path(const std::string& name, std::vector<std::string>* parts) {
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = name.find('/', start);
        std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // A leading, doubled or trailing slash gives an empty part: "a/" yields "a", then "", and
        // is refused.
        if (part.empty() || part == "." || part == "..") return false;
        parts->push_back(part);
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

// The folder that holds the last part, opened a part at a time without
// following a link; -1 when there is none.
int open_folder_of(int dir_fd, const std::vector<std::string>& parts) {
    // A duplicate, because the loop closes each folder it leaves and the caller's descriptor must
    // stay open.
    int fd = dup(dir_fd);
    for (std::size_t n = 0; fd >= 0 && n + 1 < parts.size(); ++n) {
        // O_NOFOLLOW guards only the last part of a path, which is why each openat is given a
        // single part.
        int next = openat(fd, parts[n].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        fd = next;
    }
    return fd;
}

bool read_file(int folder, const std::string& name, std::string* bytes) {
    return game::read_whole_file_at(folder, name, false, MAX_PLAY_FILE, bytes).status == game::FILE_READ;
}

}  // namespace

int open_play_dir(const std::string& dir) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) game::fatal(game::USAGE_STATUS, game::Message::PLAY_DIR_NOT_OPENED, dir, std::strerror(errno));
    std::string why;
    int index = game::open_regular_file(fd, "index.html", false, &why);
    if (index < 0) game::fatal(game::USAGE_STATUS, game::Message::PLAY_DIR_WITHOUT_INDEX, dir, why);
    // Opened only to prove that it is there; its contents are read at each request.
    close(index);
    return fd;
}

bool read_play_file(int dir_fd, const std::string& name, bool gzip_accepted, PlayFile* file) {
    std::vector<std::string> parts;
    if (!split_path(name.empty() ? "index.html" : name, &parts)) return false;
    int folder = open_folder_of(dir_fd, parts);
    if (folder < 0) return false;
    const std::string& last = parts.back();
    // A wasm goes out compressed when the build left its .gz beside it: the
    // browser takes it at a third of the size.
    std::string gzip;
    // Looked for even when gzip is not accepted, since has_gzip must tell the caller that the
    // answer depends on the header.
    file->has_gzip = ends_with(last, ".wasm") && read_file(folder, last + ".gz", &gzip);
    file->gzipped = file->has_gzip && gzip_accepted;
    bool found = file->gzipped ? (file->bytes = std::move(gzip), true) : read_file(folder, last, &file->bytes);
    close(folder);
    // Taken from the name asked for, so a compressed wasm still goes out as application/wasm.
    file->content_type = content_type_of(last);
    file->cache_control = is_hashed_name(last) ? "public, max-age=31536000, immutable" : "no-cache";
    return found;
}

bool accepts_gzip(const std::string& accept_encoding) {
    bool any = false;
    std::size_t start = 0;
    while (start <= accept_encoding.size()) {
        std::size_t comma = accept_encoding.find(',', start);
        std::string item =
            accept_encoding.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        start = comma == std::string::npos ? accept_encoding.size() + 1 : comma + 1;
        std::size_t semicolon = item.find(';');
        std::string coding = item.substr(0, semicolon);
        std::erase_if(coding, [](char c) { return c == ' ' || c == '\t'; });
        for (char& c : coding) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // q=0, q=0.0, q=0.000: not acceptable.
        bool refused = false;
        if (semicolon != std::string::npos) {
            std::string q = item.substr(semicolon + 1);
            std::erase_if(q, [](char c) { return c == ' ' || c == '\t'; });
            refused = q.rfind("q=0", 0) == 0 && q.find_first_not_of("0.", 2) == std::string::npos;
        }
        // A gzip item decides at once, while "*" is only remembered: "*;q=0, gzip" gives true and
        // "gzip;q=0, *" gives false.
        if (coding == "gzip" || coding == "x-gzip") return !refused;
        if (coding == "*") any = !refused;
    }
    return any;
}

}  // namespace tools
