#include "game/store/world_archive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "game/config.h"
#include "game/store/chunk_format.h"
#include "game/store/chunk_io.h"
#include "game/store/chunk_names.h"
#include "game/store/file_calls.h"
#include "game/store/files.h"
#include "game/store/world_folder.h"
#include "game/store/world_lock.h"
#include "game/store/world_record.h"

namespace game {

namespace {

constexpr std::size_t TAR_BLOCK = 512;
constexpr mode_t FILE_MODE = 0644;
constexpr mode_t FOLDER_MODE = 0775;
constexpr const char* CHUNKS_FOLDER = "chunks";
constexpr const char* IMPORT_SUFFIX = ".import";
// The largest time eleven octal digits hold.
constexpr std::int64_t MAX_MTIME = (std::int64_t{1} << 33) - 1;

// A POSIX ustar header: text fields, numbers in octal.
struct UstarHeader {
    char name[100];
    char mode[8];
    char uid[8];
    char gid[8];
    char size[12];
    char mtime[12];
    char checksum[8];
    char type;
    char linkname[100];
    char magic[6];
    char version[2];
    char uname[32];
    char gname[32];
    char devmajor[8];
    char devminor[8];
    char prefix[155];
    char unused[12];
};
static_assert(sizeof(UstarHeader) == TAR_BLOCK);

constexpr char USTAR_MAGIC[6] = {'u', 's', 't', 'a', 'r', '\0'};
constexpr char USTAR_VERSION[2] = {'0', '0'};
constexpr char REGULAR = '0';
constexpr char OLD_REGULAR = '\0';
constexpr char FOLDER = '5';

std::uint64_t padded(std::uint64_t size) {
    return (size + TAR_BLOCK - 1) / TAR_BLOCK * TAR_BLOCK;
}

// The sum of the header's bytes, its checksum field taken as spaces.
std::uint32_t checksum_of(const UstarHeader& header) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&header);
    std::size_t from = offsetof(UstarHeader, checksum);
    std::size_t to = from + sizeof header.checksum;
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < TAR_BLOCK; ++i) sum += i >= from && i < to ? ' ' : bytes[i];
    return sum;
}

std::string error_text() {
    return std::strerror(errno);
}

std::string chunk_files_text(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " chunk file" : " chunk files");
}

std::int64_t mtime_of(const std::string& path) {
    struct stat info;
    return file_calls.stat(path.c_str(), &info) == 0 ? static_cast<std::int64_t>(info.st_mtime) : 0;
}

// ---------------------------------------------------------------------------
// Writing

// Zero-padded octal in all of the field but its last byte, a NUL.
void put_octal(char* field, std::size_t size, std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%0*llo", static_cast<int>(size - 1), static_cast<unsigned long long>(value));
    std::memcpy(field, text, size);
}

// A path longer than the name field is split at a slash, its head in the
// prefix, as ustar has it; a world's paths always fit.
void make_header(const std::string& path, char type, std::uint64_t size, std::int64_t mtime, UstarHeader* header) {
    *header = UstarHeader{};
    std::size_t split =
        path.size() <= sizeof header->name ? std::string::npos : path.find('/', path.size() - sizeof header->name - 1);
    std::string name = split == std::string::npos ? path : path.substr(split + 1);
    std::memcpy(header->name, name.data(), std::min(name.size(), sizeof header->name));
    if (split != std::string::npos) std::memcpy(header->prefix, path.data(), std::min(split, sizeof header->prefix));
    put_octal(header->mode, sizeof header->mode, type == FOLDER ? FOLDER_MODE : FILE_MODE);
    put_octal(header->uid, sizeof header->uid, 0);
    put_octal(header->gid, sizeof header->gid, 0);
    put_octal(header->size, sizeof header->size, size);
    put_octal(header->mtime, sizeof header->mtime,
              static_cast<std::uint64_t>(std::clamp<std::int64_t>(mtime, 0, MAX_MTIME)));
    header->type = type;
    std::memcpy(header->magic, USTAR_MAGIC, sizeof USTAR_MAGIC);
    std::memcpy(header->version, USTAR_VERSION, sizeof USTAR_VERSION);
    put_octal(header->devmajor, sizeof header->devmajor, 0);
    put_octal(header->devminor, sizeof header->devminor, 0);
    put_octal(header->checksum, sizeof header->checksum - 1, checksum_of(*header));
    header->checksum[sizeof header->checksum - 1] = ' ';
}

// The room an export needs besides the archive: one chunk at a time.
struct ExportWork {
    ChunkImage image;
    Chunk chunk;
    std::vector<std::uint8_t> blocks;
};

// One entry, its header and its bytes padded to whole blocks, in one write.
bool write_entry(int fd, const std::string& path, char type, const std::uint8_t* data, std::size_t size,
                 std::int64_t mtime, std::vector<std::uint8_t>* blocks) {
    blocks->assign(TAR_BLOCK + padded(size), 0);
    UstarHeader header;
    make_header(path, type, size, mtime, &header);
    std::memcpy(blocks->data(), &header, TAR_BLOCK);
    if (size > 0) std::memcpy(blocks->data() + TAR_BLOCK, data, size);
    return write_whole(fd, blocks->data(), blocks->size());
}

// The saves a game left on their way, put in place as its next start would;
// a torn one of an earlier boot is left for that start to keep aside.
std::string take_up_pending_saves(const std::string& chunks) {
    bool changed = false;
    if (!drop_replaced_versions(chunks)) return "cannot flush " + chunks + ": " + error_text();
    for (const FoundTemporary& found : find_temporaries(chunks, this_boot_id())) {
        std::string temp = chunks + "/" + found.name;
        bool done = found.fate == TEMPORARY_ADOPTED   ? adopt_temporary_now(chunks, found)
                    : found.fate == TEMPORARY_DROPPED ? file_calls.unlink(temp.c_str()) == 0
                                                      : true;
        if (!done) return "cannot take up the save " + temp + " a game left: " + error_text();
        changed = changed || found.fate == TEMPORARY_ADOPTED || found.fate == TEMPORARY_DROPPED;
    }
    if (changed && !sync_directory(chunks)) return "cannot flush " + chunks + ": " + error_text();
    if (!drop_replaced_versions(chunks)) return "cannot flush " + chunks + ": " + error_text();
    return "";
}

// The record as it is on disk, which must be one an import takes.
std::string read_record(const std::string& world_dir, std::string* text) {
    std::string path = world_record_path(world_dir);
    FileRead read = read_whole_file(path, MAX_RECORD_SIZE, text);
    if (read.status == FILE_MISSING) {
        return "it has no " + std::string(WORLD_RECORD_NAME) + ": play it once to give it one";
    }
    if (read.status != FILE_READ) return "cannot read " + path + ": " + read.why;
    WorldRecord record;
    RecordRead parsed = parse_world_record(*text, &record);
    if (parsed.status == RECORD_READ) return "";
    std::string where = parsed.line > 0 ? " at line " + std::to_string(parsed.line) : "";
    return path + " is damaged" + where + ": " + parsed.why;
}

// The positions of the world's chunk files, in order; none where it has no
// chunks folder yet.
std::string list_chunk_files(const std::string& chunks, std::vector<Vec2i>* positions) {
    DIR* listing = opendir(chunks.c_str());
    if (!listing) return errno == ENOENT ? "" : "cannot list " + chunks + ": " + error_text();
    while (const dirent* entry = readdir(listing)) {
        Vec2i pos;
        if (parse_chunk_file_name(entry->d_name, &pos)) positions->push_back(pos);
    }
    closedir(listing);
    std::sort(positions->begin(), positions->end(),
              [](Vec2i a, Vec2i b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    return "";
}

// A chunk file as an import takes it: a chunk's size, holding its own
// position.
std::string read_chunk_to_archive(const std::string& chunks, Vec2i pos, ExportWork* work) {
    std::string path = chunk_file_path(chunks, pos);
    ChunkFileRead read = read_chunk_file(path, &work->image);
    if (read.status == CHUNK_SHORT || (read.status == CHUNK_WHOLE && read.size != CHUNK_FILE_SIZE)) {
        return path + " has " + std::to_string(read.size) + " bytes, not a chunk's " + std::to_string(CHUNK_FILE_SIZE) +
               "; kestrel-check --fix mends it";
    }
    if (read.status != CHUNK_WHOLE) return "cannot read " + path + ": " + describe_read_error(read.error);
    decode_chunk(work->image, &work->chunk);
    if (work->chunk.pos == pos) return "";
    return path + " holds the chunk " + std::to_string(work->chunk.pos.x) + "_" + std::to_string(work->chunk.pos.y) +
           "; kestrel-check --fix mends it";
}

// The archive: the world's folder, its record, its chunks folder and every
// chunk file in it, and the two empty blocks that end an archive.
std::string write_archive(int fd, const std::string& world_dir, const std::string& name, const std::string& record,
                          const std::vector<Vec2i>& positions) {
    auto work = std::make_unique<ExportWork>();
    std::string chunks = chunks_dir_path(world_dir);
    std::string top = name + "/";
    const auto* text = reinterpret_cast<const std::uint8_t*>(record.data());
    bool written = write_entry(fd, top, FOLDER, nullptr, 0, mtime_of(world_dir), &work->blocks) &&
                   write_entry(fd, top + WORLD_RECORD_NAME, REGULAR, text, record.size(),
                               mtime_of(world_record_path(world_dir)), &work->blocks) &&
                   write_entry(fd, top + CHUNKS_FOLDER + "/", FOLDER, nullptr, 0, mtime_of(chunks), &work->blocks);
    for (std::size_t i = 0; written && i < positions.size(); ++i) {
        std::string why = read_chunk_to_archive(chunks, positions[i], work.get());
        if (!why.empty()) return why;
        written = write_entry(fd, chunk_file_path(top + CHUNKS_FOLDER, positions[i]), REGULAR, work->image.data(),
                              work->image.size(), mtime_of(chunk_file_path(chunks, positions[i])), &work->blocks);
    }
    if (written) {
        work->blocks.assign(2 * TAR_BLOCK, 0);
        written = write_whole(fd, work->blocks.data(), work->blocks.size());
    }
    return written ? "" : "a write failed: " + error_text();
}

// A new temporary beside the archive's place; one there already is passed
// over, never removed.
int create_archive_temporary(const std::string& path, std::string* temp) {
    for (int n = 0; n < NAME_TRIES; ++n) {
        *temp = temporary_path(path, "", static_cast<std::uint64_t>(n));
        int fd = file_calls.open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, FILE_MODE);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// The temporary given the archive's name where nothing holds it: by a rename
// that never replaces, or a link where the file system has no such rename.
bool name_without_replacing(const std::string& temp, const std::string& path) {
    if (file_calls.renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL || file_calls.link(temp.c_str(), path.c_str()) != 0) return false;
    file_calls.unlink(temp.c_str());
    return true;
}

// Under the world's lock: nothing a game writes can change it meanwhile.
ArchiveResult export_locked(const std::string& world_dir, const std::string& name, const std::string& file,
                            const std::string& resolved) {
    std::string failed = "cannot export " + world_dir + " to " + file + ": ";
    std::string chunks = chunks_dir_path(world_dir);
    std::string record;
    std::vector<Vec2i> positions;
    std::string why = take_up_pending_saves(chunks);
    if (why.empty()) why = read_record(world_dir, &record);
    if (why.empty()) why = list_chunk_files(chunks, &positions);
    if (!why.empty()) return {1, failed + why};
    std::string temp;
    int fd = create_archive_temporary(resolved, &temp);
    if (fd < 0) return {1, failed + "cannot make a temporary beside it: " + error_text()};
    why = write_archive(fd, world_dir, name, record, positions);
    if (!why.empty()) {
        file_calls.close(fd);
    } else if (!sync_and_close(fd)) {
        why = "cannot flush it: " + error_text();
    }
    int status = 1;
    if (why.empty() && !name_without_replacing(temp, resolved)) {
        status = errno == EEXIST ? 2 : 1;
        why = errno == EEXIST ? "a file of that name was made meanwhile, and an export never replaces one"
                              : "cannot give it its name: " + error_text();
    }
    if (!why.empty()) {
        file_calls.unlink(temp.c_str());
        return {status, failed + why};
    }
    if (!sync_directory(directory_of(resolved))) {
        return {1, failed + "it is written, but its folder cannot be flushed: " + error_text()};
    }
    return {0, "Exported the world " + name + " to " + file + ": " + chunk_files_text(positions.size())};
}

// ---------------------------------------------------------------------------
// Reading

enum EntryKind { END_OF_ARCHIVE, WORLD_FOLDER, CHUNKS_FOLDER_ENTRY, RECORD_FILE, CHUNK_FILE };

struct Entry {
    EntryKind kind = END_OF_ARCHIVE;
    std::string path;  // as the archive names it
    std::string top;   // the world's folder it lies in
    std::uint64_t size = 0;
    Vec2i pos{};  // of a chunk file
};

// The archive being read, and room for one header and one file.
struct ArchiveReader {
    int fd = -1;
    std::uint64_t offset = 0;  // of the next byte
    UstarHeader header{};
    ChunkImage image{};
    Chunk chunk{};
    std::string record;
};

// The next size bytes; false, with *why, where the archive ends before them
// or a read fails.
bool read_archive(ArchiveReader* reader, void* data, std::size_t size, std::string* why) {
    auto* bytes = static_cast<std::uint8_t*>(data);
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = file_calls.read(reader->fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) *why = "a read failed: " + error_text();
        if (n == 0) *why = "it is cut short at byte " + std::to_string(reader->offset + done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    reader->offset += size;
    return true;
}

bool skip_padding(ArchiveReader* reader, std::uint64_t size, std::string* why) {
    std::uint8_t padding[TAR_BLOCK];
    std::size_t count = static_cast<std::size_t>(padded(size) - size);
    return count == 0 || read_archive(reader, padding, count, why);
}

bool is_zero_block(const UstarHeader& header) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&header);
    return std::all_of(bytes, bytes + TAR_BLOCK, [](unsigned char b) { return b == 0; });
}

// A number as ustar writes it: octal digits, maybe after spaces, then only
// NULs or spaces to the field's end. GNU tar's base-256 sizes are not taken.
bool parse_octal(const char* field, std::size_t size, std::uint64_t* value) {
    std::size_t i = 0;
    while (i < size && field[i] == ' ') ++i;
    std::size_t first = i;
    std::uint64_t v = 0;
    for (; i < size && field[i] >= '0' && field[i] <= '7'; ++i) v = v * 8 + static_cast<std::uint64_t>(field[i] - '0');
    if (i == first) return false;
    for (; i < size; ++i) {
        if (field[i] != '\0' && field[i] != ' ') return false;
    }
    *value = v;
    return true;
}

std::string field_text(const char* field, std::size_t size) {
    return std::string(field, strnlen(field, size));
}

// A name as the line that refuses it shows it: bytes that print, no others.
std::string shown(const Entry& entry) {
    std::string text = entry.path;
    for (char& c : text) {
        if (c < 0x20 || c > 0x7e) c = '?';
    }
    return "the entry \"" + text + "\"";
}

std::string kind_of_type(char type) {
    switch (type) {
        case '1': return "a hard link";
        case '2': return "a symbolic link";
        case '3': return "a character device";
        case '4': return "a block device";
        case '6': return "a FIFO";
        default: break;
    }
    if (type > 0x20 && type < 0x7f) return std::string("an entry of type '") + type + "'";
    return "an entry of type " + std::to_string(static_cast<unsigned char>(type));
}

// What a path in the world's folder names, by what follows the folder's
// name; END_OF_ARCHIVE for nothing a world holds.
EntryKind kind_of_path(bool folder, bool folder_alone, const std::string& rest, Vec2i* pos) {
    std::string chunks = std::string(CHUNKS_FOLDER) + "/";
    if (folder) return folder_alone ? WORLD_FOLDER : rest == CHUNKS_FOLDER ? CHUNKS_FOLDER_ENTRY : END_OF_ARCHIVE;
    if (rest == WORLD_RECORD_NAME) return RECORD_FILE;
    bool chunk = rest.compare(0, chunks.size(), chunks) == 0 && parse_chunk_file_name(rest.substr(chunks.size()), pos);
    return chunk ? CHUNK_FILE : END_OF_ARCHIVE;
}

// What a world archive may hold: NAME/, NAME/world.txt, NAME/chunks/ and
// NAME/chunks/<x>_<y>.chunk, NAME a world's name.
std::string classify(char type, Entry* entry) {
    bool folder = type == FOLDER;
    if (!folder && type != REGULAR && type != OLD_REGULAR) {
        return shown(*entry) + " is " + kind_of_type(type) + ", and a world archive holds only files and folders";
    }
    std::string path = entry->path;
    if (folder && !path.empty() && path.back() == '/') path.pop_back();
    std::size_t slash = path.find('/');
    entry->top = path.substr(0, slash);
    entry->kind = END_OF_ARCHIVE;
    if (is_world_name(entry->top)) {
        std::string rest = slash == std::string::npos ? "" : path.substr(slash + 1);
        entry->kind = kind_of_path(folder, slash == std::string::npos, rest, &entry->pos);
    }
    if (entry->kind == END_OF_ARCHIVE) {
        return shown(*entry) + " is none of a world's files (NAME/world.txt, NAME/chunks/<x>_<y>.chunk)";
    }
    return folder && entry->size != 0 ? shown(*entry) + " is a folder with content" : "";
}

// The next entry's header, checked; END_OF_ARCHIVE at the two empty blocks
// that end the archive.
std::string read_entry(ArchiveReader* reader, Entry* entry) {
    std::string at = std::to_string(reader->offset);
    std::string why;
    UstarHeader& header = reader->header;
    if (!read_archive(reader, &header, TAR_BLOCK, &why)) return why;
    if (is_zero_block(header)) {
        if (!read_archive(reader, &header, TAR_BLOCK, &why)) return why;
        if (!is_zero_block(header)) return "the empty block at byte " + at + " is not the archive's end";
        *entry = Entry{};
        return "";
    }
    if (std::memcmp(header.magic, USTAR_MAGIC, sizeof USTAR_MAGIC) != 0 ||
        std::memcmp(header.version, USTAR_VERSION, sizeof USTAR_VERSION) != 0) {
        return "the block at byte " + at + " is no POSIX ustar header (GNU tar makes them with --format=ustar)";
    }
    std::uint64_t checksum = 0;
    if (!parse_octal(header.checksum, sizeof header.checksum, &checksum) || checksum != checksum_of(header)) {
        return "the header at byte " + at + " has a wrong checksum";
    }
    std::string prefix = field_text(header.prefix, sizeof header.prefix);
    std::string name = field_text(header.name, sizeof header.name);
    entry->path = prefix.empty() ? name : prefix + "/" + name;
    if (!parse_octal(header.size, sizeof header.size, &entry->size)) {
        return shown(*entry) + " has a size that is no octal number";
    }
    return classify(header.type, entry);
}

// An import under way, and what it made.
struct Import {
    std::string name;
    std::string worlds;  // DATA/worlds
    std::string folder;  // the temporary folder the world is written to
    std::string target;  // the world's own folder
    bool folder_made = false;
    int lock = -1;                  // on the temporary folder
    std::vector<std::string> made;  // the data and worlds folders, where this made them
    bool top_seen = false;
    bool chunks_seen = false;
    bool has_record = false;
    WorldRecord record;
    std::size_t chunk_files = 0;
};

bool is_import_folder_name(const std::string& name) {
    std::size_t suffix = std::strlen(IMPORT_SUFFIX);
    return name.size() > 1 + suffix && name[0] == '.' &&
           name.compare(name.size() - suffix, suffix, IMPORT_SUFFIX) == 0 &&
           is_world_name(name.substr(1, name.size() - 1 - suffix));
}

// What an import writes in its folder, then the folder: nothing else is ever
// removed, so a folder holding anything more stays.
void remove_import_folder(const std::string& folder) {
    std::string chunks = chunks_dir_path(folder);
    std::vector<Vec2i> positions;
    DIR* listing = opendir(chunks.c_str());
    while (const dirent* entry = listing ? readdir(listing) : nullptr) {
        Vec2i pos;
        if (parse_chunk_file_name(entry->d_name, &pos)) positions.push_back(pos);
    }
    if (listing) closedir(listing);
    for (Vec2i pos : positions) file_calls.unlink(chunk_file_path(chunks, pos).c_str());
    rmdir(chunks.c_str());
    file_calls.unlink(world_record_path(folder).c_str());
    rmdir(folder.c_str());
}

// The folders of imports a stop ended: no import holds their lock.
void remove_abandoned_imports(const std::string& worlds) {
    std::vector<std::string> names;
    DIR* listing = opendir(worlds.c_str());
    while (const dirent* entry = listing ? readdir(listing) : nullptr) {
        if (is_import_folder_name(entry->d_name)) names.push_back(entry->d_name);
    }
    if (listing) closedir(listing);
    for (const std::string& name : names) {
        std::string folder = worlds;
        folder.append("/").append(name);
        struct stat info;
        int lock = -1;
        if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
        if (lock_world_directory(folder, &lock) != LOCKED) continue;
        remove_import_folder(folder);
        unlock_world_directory(&lock);
    }
}

std::string make_import_folder(Import* import) {
    if (file_calls.mkdir(import->folder.c_str(), FOLDER_MODE) != 0) {
        if (errno == EEXIST) return "another import of " + import->name + " is under way";
        return "cannot make " + import->folder + ": " + error_text();
    }
    import->folder_made = true;
    if (lock_world_directory(import->folder, &import->lock) != LOCKED) {
        return "cannot lock " + import->folder + ": " + error_text();
    }
    std::string chunks = chunks_dir_path(import->folder);
    if (file_calls.mkdir(chunks.c_str(), FOLDER_MODE) != 0) return "cannot make " + chunks + ": " + error_text();
    return "";
}

// The data folder and its worlds folder made where missing, the imports a
// stop ended removed, and a temporary folder of this import's own made and
// locked: all under a lock on the worlds folder, so that no import removes
// another's folder before it is locked.
std::string begin_import(const std::string& data_dir, Import* import) {
    for (const std::string& dir : {data_dir, import->worlds}) {
        if (file_calls.mkdir(dir.c_str(), FOLDER_MODE) == 0) {
            import->made.push_back(dir);
        } else if (errno != EEXIST) {
            return "cannot make " + dir + ": " + error_text();
        }
    }
    int worlds = file_calls.open(import->worlds.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (worlds < 0) return "cannot open " + import->worlds + ": " + error_text();
    std::string why;
    if (file_calls.flock(worlds, LOCK_EX) != 0) {
        why = "cannot lock " + import->worlds + ": " + error_text();
    } else {
        remove_abandoned_imports(import->worlds);
        why = make_import_folder(import);
    }
    file_calls.close(worlds);
    return why;
}

void abandon_import(Import* import) {
    if (import->folder_made) remove_import_folder(import->folder);
    unlock_world_directory(&import->lock);
    for (auto dir = import->made.rbegin(); dir != import->made.rend(); ++dir) rmdir(dir->c_str());
}

// A new file of the import, flushed at its end; one there already is an
// entry given twice.
std::string write_new_file(const std::string& path, const std::uint8_t* data, std::size_t size, const Entry& entry) {
    int fd = file_calls.open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, FILE_MODE);
    if (fd < 0 && errno == EEXIST) return shown(entry) + " is given twice";
    bool written = fd >= 0 && write_whole(fd, data, size);
    std::string why = written ? "" : "cannot write " + path + ": " + error_text();
    if (fd >= 0 && !written) file_calls.close(fd);
    if (written && file_calls.close(fd) != 0) why = "cannot write " + path + ": " + error_text();
    return why;
}

std::string flush_file(const std::string& path) {
    int fd = file_calls.open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    return fd >= 0 && sync_and_close(fd) ? "" : "cannot flush " + path + ": " + error_text();
}

// Every file of the import, then its folders. Flushed together once all are
// written, rather than each as it is written, they keep the disk waiting
// far less.
std::string flush_import_folder(const std::string& folder) {
    std::string chunks = chunks_dir_path(folder);
    DIR* listing = opendir(chunks.c_str());
    if (!listing) return "cannot list " + chunks + ": " + error_text();
    std::string why;
    while (const dirent* entry = why.empty() ? readdir(listing) : nullptr) {
        Vec2i pos;
        if (parse_chunk_file_name(entry->d_name, &pos)) why = flush_file(chunks + "/" + entry->d_name);
    }
    closedir(listing);
    if (why.empty()) why = flush_file(world_record_path(folder));
    if (why.empty() && !sync_directory(chunks)) why = "cannot flush " + chunks + ": " + error_text();
    if (why.empty() && !sync_directory(folder)) why = "cannot flush " + folder + ": " + error_text();
    return why;
}

std::string take_record(ArchiveReader* reader, const Entry& entry, Import* import) {
    if (entry.size > MAX_RECORD_SIZE) {
        return shown(entry) + " has " + std::to_string(entry.size) + " bytes, more than a record's " +
               std::to_string(MAX_RECORD_SIZE);
    }
    std::string why;
    reader->record.resize(static_cast<std::size_t>(entry.size));
    if (!read_archive(reader, reader->record.data(), reader->record.size(), &why) ||
        !skip_padding(reader, entry.size, &why)) {
        return why;
    }
    RecordRead parsed = parse_world_record(reader->record, &import->record);
    if (parsed.status != RECORD_READ) {
        std::string where = parsed.line > 0 ? " at line " + std::to_string(parsed.line) : "";
        return shown(entry) + " is no world record" + where + ": " + parsed.why;
    }
    import->has_record = true;
    const auto* text = reinterpret_cast<const std::uint8_t*>(reader->record.data());
    return write_new_file(world_record_path(import->folder), text, reader->record.size(), entry);
}

std::string take_chunk(ArchiveReader* reader, const Entry& entry, Import* import) {
    if (entry.size != CHUNK_FILE_SIZE) {
        return shown(entry) + " has " + std::to_string(entry.size) + " bytes, not a chunk's " +
               std::to_string(CHUNK_FILE_SIZE);
    }
    std::string why;
    if (!read_archive(reader, reader->image.data(), reader->image.size(), &why) ||
        !skip_padding(reader, entry.size, &why)) {
        return why;
    }
    decode_chunk(reader->image, &reader->chunk);
    if (reader->chunk.pos != entry.pos) {
        return shown(entry) + " holds the chunk " + std::to_string(reader->chunk.pos.x) + "_" +
               std::to_string(reader->chunk.pos.y) + ", not the one its name says";
    }
    ++import->chunk_files;
    return write_new_file(chunk_file_path(chunks_dir_path(import->folder), entry.pos), reader->image.data(),
                          reader->image.size(), entry);
}

std::string take_folder(bool* seen, const Entry& entry) {
    if (*seen) return shown(entry) + " is given twice";
    *seen = true;
    return "";
}

std::string take_entry(ArchiveReader* reader, const Entry& entry, Import* import) {
    switch (entry.kind) {
        case WORLD_FOLDER: return take_folder(&import->top_seen, entry);
        case CHUNKS_FOLDER_ENTRY: return take_folder(&import->chunks_seen, entry);
        case RECORD_FILE: return take_record(reader, entry, import);
        case CHUNK_FILE: return take_chunk(reader, entry, import);
        case END_OF_ARCHIVE: break;
    }
    return "";
}

// Every entry, from the first one read, to the archive's end.
std::string take_entries(ArchiveReader* reader, Entry entry, Import* import) {
    const std::string top = entry.top;
    while (entry.kind != END_OF_ARCHIVE) {
        if (entry.top != top) return shown(entry) + " lies outside the world's folder " + top;
        std::string why = take_entry(reader, entry, import);
        if (why.empty()) why = read_entry(reader, &entry);
        if (!why.empty()) return why;
    }
    return import->has_record ? "" : "it holds no " + std::string(WORLD_RECORD_NAME);
}

// The world on disk whole, and then given its name, unless one holds it.
ArchiveResult finish_import(Import* import, const std::string& file) {
    std::string failed = "cannot import " + file + ": ";
    std::string why = flush_import_folder(import->folder);
    if (!why.empty()) return {1, failed + why};
    if (file_calls.renameat2(AT_FDCWD, import->folder.c_str(), AT_FDCWD, import->target.c_str(), RENAME_NOREPLACE) !=
        0) {
        if (errno == EEXIST) return {2, failed + "a world " + import->target + " was made meanwhile"};
        return {1, failed + "cannot rename " + import->folder + " to " + import->target + ": " + error_text()};
    }
    import->folder_made = false;
    if (!sync_directory(import->worlds)) {
        return {1, failed + import->target + " is made, but " + import->worlds + " cannot be flushed: " + error_text()};
    }
    return {0, "Imported " + file + " as the world " + import->name + ": " + chunk_files_text(import->chunk_files) +
                   ", seed " + std::to_string(import->record.seed)};
}

ArchiveResult import_from(ArchiveReader* reader, const std::string& file, const std::string& data_dir,
                          const std::string& name) {
    std::string failed = "cannot import " + file + ": ";
    Entry first;
    std::string why = read_entry(reader, &first);
    if (why.empty() && first.kind == END_OF_ARCHIVE) why = "it holds no world";
    if (!why.empty()) return {1, failed + why};
    Import import;
    import.name = name.empty() ? first.top : name;
    import.worlds = data_dir + "/worlds";
    import.target = world_path(data_dir, import.name);
    import.folder = import.worlds + "/." + import.name + IMPORT_SUFFIX;
    struct stat info;
    if (lstat(import.target.c_str(), &info) == 0) {
        return {2, failed + "there is a world " + import.target + " already; name another for it"};
    }
    why = begin_import(data_dir, &import);
    if (why.empty()) why = take_entries(reader, first, &import);
    ArchiveResult result = why.empty() ? finish_import(&import, file) : ArchiveResult{1, failed + why};
    if (result.status != 0) abandon_import(&import);
    unlock_world_directory(&import.lock);
    return result;
}

// The page passes on what the player typed, so the name is checked here too.
ArchiveResult refused_name(const std::string& name) {
    return {2, "\"" + name + "\" is no world's name: 1 to 64 letters, digits, _ or -"};
}

}  // namespace

ArchiveResult export_world(const std::string& data_dir, const std::string& name, const std::string& file) {
    if (!is_world_name(name)) return refused_name(name);
    std::string world_dir = world_path(data_dir, name);
    if (!is_directory(world_dir)) return {1, "cannot export: there is no world " + world_dir};
    std::string resolved;
    if (!resolve_path(file, &resolved)) return {1, "cannot write " + file + ": " + error_text()};
    std::string around = world_around(resolved, world_dir);
    if (!around.empty()) {
        return {2, "will not write " + file + ": it lies in the world at " + around +
                       ", whose files an archive must never replace"};
    }
    struct stat info;
    if (lstat(file.c_str(), &info) == 0) return {2, file + " is there already, and an export never replaces a file"};
    int lock = -1;
    LockResult locked = lock_world_directory(world_dir, &lock);
    if (locked == IN_USE) {
        return {1, "cannot export " + world_dir + ": a running game has it open; export it once the game has ended"};
    }
    if (locked != LOCKED) return {1, "cannot export " + world_dir + ": cannot lock it: " + error_text()};
    ArchiveResult result = export_locked(world_dir, name, file, resolved);
    unlock_world_directory(&lock);
    return result;
}

ArchiveResult import_world(const std::string& file, const std::string& data_dir, const std::string& name) {
    if (!name.empty() && !is_world_name(name)) return refused_name(name);
    auto reader = std::make_unique<ArchiveReader>();
    std::string why;
    reader->fd = open_regular_file(AT_FDCWD, file, true, &why);
    if (reader->fd < 0) return {1, "cannot import " + file + ": " + why};
    ArchiveResult result = import_from(reader.get(), file, data_dir, name);
    file_calls.close(reader->fd);
    return result;
}

}  // namespace game
