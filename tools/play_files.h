// kestrel-map --serve --play DIR: the files of a web build of the game,
// under /play/, read from DIR as they are at each request.
//
// Only regular files within DIR are sent: a path with a "." or ".." part,
// or one through a link, names nothing.
#ifndef KESTREL_TOOLS_PLAY_FILES_H
#define KESTREL_TOOLS_PLAY_FILES_H

#include <cstddef>
#include <string>

namespace tools {

// The web build's wasm is about a megabyte; nothing it holds comes near this.
inline constexpr std::size_t MAX_PLAY_FILE = std::size_t{64} << 20;

// DIR opened for the serving, when it holds an index.html; otherwise the
// command line is refused, with status 2.
int open_play_dir(const std::string& dir);

struct PlayFile {
    std::string bytes;
    std::string content_type;
    const char* cache_control = "no-cache";
    bool gzipped = false;   // the bytes are the .gz beside the file
    bool has_gzip = false;  // so the answer varies with Accept-Encoding
};

// The file at NAME (relative to DIR, "" for index.html); false when there
// is none that may be sent.
bool read_play_file(int dir_fd, const std::string& name, bool gzip_accepted, PlayFile* file);

// Whether an Accept-Encoding header lets the answer be gzip.
bool accepts_gzip(const std::string& accept_encoding);

}  // namespace tools

#endif
