// Settings tag store: reading and writing the tag files.
//
// A tag file, little-endian without padding: u16 version (0), u16 number of tags, then per tag
// u32 tag number (the tag in the low 16 bits), u32 number of chunks, and the chunks, each a u16
// size and that many bytes.
//
// A file is saved into "<name>.TMP" beside it, flushed, and only then renamed over the old one,
// so that a crash or a full disk never leaves a half-written tag file. A ".TMP" found without its
// file is taken only when it is whole. A file whose loading stopped at damage is kept as
// "<name>.BAD" when it is first replaced. A file with bytes after the records its header counts
// is loaded up to there and saved again at once, so that the junk is read only once.
//
// A tag found in another file than its own stays in that file until its own file is saved with
// it: for a moment it is in both, and a load that finds it twice keeps the copy of its own file.
//
// A file is read whole and decoded from memory: one read of the file system instead of one per
// field. A save writes field by field, so that a failed write names the field it could not write.
// Tests may keep the files in memory (nvm_keep_files_in): loading decodes and saving encodes them
// with the same code; only what belongs to files on a disk is left out.

#include "NVM/nvm_int.h"
#include "PLM/PLM_FileStream.h"
#include "UTL/utl_le.h"
#include "ce/files.h"
#include "ce/kernel.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The tag files in memory when a test keeps them there; null for the files in "\Morvex\".
nvm_file_bytes *g_memory_files = nullptr;

constexpr const char *kFileNames[NVM_FILE_COUNT] = {
    "MORVEX.NVM",      "MORVEX_ARTE.NVM", "MORVEX_ATRK.NVM", "MORVEX_MPM.NVM",
    "MORVEX_SRTE.NVM", "MORVEX_STRK.NVM", "MORVEX_WPT.NVM",
};

constexpr std::uint8_t kOpenCreate = PLM_FILE_WRITE | PLM_FILE_CREATE | PLM_FILE_TEXT;

// The file's path with the extension ".NVM" replaced by `ext` (".NVM" keeps the name).
std::string file_path(int file, const char *ext) {
    std::string name = kFileNames[file];
    name.replace(name.size() - 4, 4, ext);
    return "\\Morvex\\" + name;
}

// The names are ASCII, so widening byte by byte is exact.
std::u16string wide(const std::string &s) {
    return std::u16string(s.begin(), s.end());
}

bool file_exists(const std::u16string &path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Reads the whole file (opened without sharing, as every open of a tag file); false when it
// cannot be opened. A read that fails or ends early leaves the bytes that were read.
bool read_whole(const std::u16string &path, std::string &bytes) {
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const DWORD size = GetFileSize(h, nullptr);
    bytes.assign(size == INVALID_FILE_SIZE ? 0 : size, '\0');
    DWORD got = 0;
    if (!bytes.empty() && !ReadFile(h, bytes.data(), size, &got, nullptr))
        got = 0;
    bytes.resize(got);
    CloseHandle(h);
    return true;
}

// The bytes of a tag file, taken field by field from the front.
class TagBytes {
public:
    explicit TagBytes(const std::string &bytes) : m_at(bytes.data()), m_end(m_at + bytes.size()) {}
    // True only when all n bytes were there; a field cut by the end of the file ends the file.
    bool take(void *out, std::uint32_t n) {
        if (static_cast<std::size_t>(m_end - m_at) < n) {
            m_at = m_end;
            return false;
        }
        std::memcpy(out, m_at, n);
        m_at += n;
        return true;
    }

private:
    const char *m_at;
    const char *m_end;
};

// Where a save puts a tag file's fields: the open temporary file, or the bytes of a file kept in
// memory.
class TagSink {
public:
    explicit TagSink(HANDLE file) : m_file(file) {}
    explicit TagSink(std::string &bytes) : m_bytes(&bytes) {}
    // False when the field could not be written (the stream has logged why).
    bool put(const void *p, std::uint32_t n) {
        if (!m_bytes)
            return PLM_file_strm_wrt(m_file, p, n);
        m_bytes->append(static_cast<const char *>(p), n);
        return true;
    }

private:
    HANDLE m_file = INVALID_HANDLE_VALUE;
    std::string *m_bytes = nullptr;
};

// Reads the chunks of one tag, at most `count`; false when the file ends or breaks within them.
bool read_chunks(const nvm_store &store, TagBytes &in, nvm_tag_id tag, std::uint32_t count,
                 std::vector<nvm_chunk> &chunks) {
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t raw[2];
        if (!in.take(raw, sizeof raw)) {
            err_log("Error reading chunk size for tag %d", tag);
            return false;
        }
        const std::uint16_t size = utl_le_u16(raw);
        if (size == 0)
            continue;
        std::uint8_t *data = nvm_chunk_alloc(store, size);
        if (!in.take(data, size)) {
            std::free(data);
            err_log("Error reading chunk of size %d", size);
            return false;
        }
        chunks.push_back({data, size, 0});
    }
    return true;
}

// Enters a tag read from `file` into the store.
void take_tag(nvm_store &store, int file, nvm_tag_id tag, std::vector<nvm_chunk> chunks) {
    const int owner = nvm_tag_file(tag);
    const auto found_elsewhere = store.misplaced.find(tag);
    if (owner == file) {
        nvm_set_chunks(store, tag, std::move(chunks));
        if (found_elsewhere != store.misplaced.end()) {
            store.dirty[found_elsewhere->second] = true; // drops its copy at its next save
            store.misplaced.erase(found_elsewhere);
        }
        return;
    }
    // Found in the wrong file: the next flush moves it into its own.
    store.dirty[file] = true;
    if (store.tags.count(tag) != 0 && found_elsewhere == store.misplaced.end()) {
        nvm_free_chunks(store, chunks); // its own file's copy wins
        return;
    }
    nvm_set_chunks(store, tag, std::move(chunks));
    store.misplaced[tag] = file;
    store.dirty[owner] = true;
}

enum class Loaded { whole, damaged, trailing };

// Loads a tag file's bytes: whole, stopped at damage (or of an unknown version), or whole with
// bytes after its records.
Loaded load(nvm_store &store, int file, TagBytes &in) {
    std::uint8_t header[4];
    if (!in.take(header, sizeof header)) {
        err_log("Unable to read non-vol version for tag file %d.", file);
        return Loaded::damaged;
    }
    const std::uint16_t version = utl_le_u16(header);
    const std::uint16_t expected = utl_le_u16(header + 2);
    if (version != 0) {
        err_log("Ignoring unknown non-vol version %d for tag file %d", version, file);
        return Loaded::damaged;
    }
    bool whole = true;
    int read = 0;
    std::uint8_t tag_header[8];
    // A count of 0 gives no end (a file of 65536 tags wraps to it): read to the end of the file.
    while ((expected == 0 || read < expected) && in.take(tag_header, sizeof tag_header)) {
        ++read;
        const auto tag = static_cast<nvm_tag_id>(utl_le_u32(tag_header));
        std::vector<nvm_chunk> chunks;
        if (!read_chunks(store, in, tag, utl_le_u32(tag_header + 4), chunks))
            whole = false;
        // A tag whose chunks could not be read leaves a copy from an earlier file alone.
        if (!chunks.empty())
            take_tag(store, file, tag, std::move(chunks));
    }
    if (expected != 0 && expected != read) {
        err_log("Error reading non-vol file. Read %d tags but expected %d for tag file %d", read,
                expected, file);
        whole = false;
    }
    std::uint8_t more = 0;
    if (whole && expected != 0 && in.take(&more, 1)) {
        err_log("Ignoring data after the last tag of tag file %d.", file);
        return Loaded::trailing;
    }
    return whole ? Loaded::whole : Loaded::damaged;
}

std::uint32_t live_count(const std::vector<nvm_chunk> &chunks) {
    std::uint32_t live = 0;
    for (const nvm_chunk &c : chunks)
        live += c.deleted ? 0 : 1;
    return live;
}

// Whether a save of `file` writes the tag: its own tags, and those found in it whose own file has
// not been saved since.
bool written_in(const nvm_store &store, nvm_tag_id tag, int file) {
    if (nvm_tag_file(tag) == file)
        return true;
    const auto it = store.misplaced.find(tag);
    return it != store.misplaced.end() && it->second == file;
}

// Writes the live chunks of the file's tags; false after the first failed write.
bool save(nvm_store &store, int file, TagSink &out) {
    std::uint16_t count = 0;
    for (const auto &[tag, chunks] : store.tags)
        if (written_in(store, tag, file) && live_count(chunks) != 0)
            ++count;
    std::uint8_t header[4];
    utl_le_put16(header, 0);
    utl_le_put16(header + 2, count);
    if (!out.put(header, sizeof header)) {
        err_log("Error writing version to non-vol file.");
        return false;
    }
    for (const auto &[tag, chunks] : store.tags) {
        if (!written_in(store, tag, file))
            continue;
        const std::uint32_t live = live_count(chunks);
        if (live == 0)
            continue;
        std::uint8_t tag_header[8];
        utl_le_put32(tag_header, tag);
        utl_le_put32(tag_header + 4, live);
        if (!out.put(tag_header, sizeof tag_header)) {
            err_log("Error writing non-vol tag header %d with %d entries.", tag,
                    static_cast<int>(live));
            return false;
        }
        for (const nvm_chunk &c : chunks) {
            if (c.deleted)
                continue;
            std::uint8_t size[2];
            utl_le_put16(size, c.size);
            if (!out.put(size, sizeof size)) {
                err_log("Error writing chunk size %d for tag %d", c.size, tag);
                return false;
            }
            if (!out.put(c.data, c.size)) {
                err_log("Error writing chunk of size %d for tag %d", c.size, tag);
                return false;
            }
        }
    }
    return true;
}

// Whether the bytes are a whole tag file: a known version, exactly the tags its header counts,
// and nothing after them.
bool decodes_whole(const std::string &file) {
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(file.data());
    if (file.size() < 4 || utl_le_u16(bytes) != 0)
        return false;
    const std::size_t end = file.size();
    std::size_t at = 4;
    unsigned tags = 0;
    while (at < end) {
        if (end - at < 8)
            return false;
        std::uint32_t chunks = utl_le_u32(bytes + at + 4);
        at += 8;
        for (; chunks != 0; --chunks) {
            if (end - at < 2 || end - at - 2 < utl_le_u16(bytes + at))
                return false;
            at += 2 + utl_le_u16(bytes + at);
        }
        ++tags;
    }
    return tags == utl_le_u16(bytes + 2);
}

// Reads the tag file from the disk; false when there is none to load. A save that was cut off
// between removing the old file and renaming the new one left the complete new file under the
// temporary name; one cut off while it was written (the first save of a file, when there was
// none before) is kept aside and nothing is loaded. Without either there is nothing to open, and
// the file is not looked for a third time.
bool read_from_disk(int file, std::string &bytes) {
    const std::u16string wpath = wide(file_path(file, ".NVM"));
    const std::u16string wtemp = wide(file_path(file, ".TMP"));
    if (!file_exists(wpath)) {
        if (!file_exists(wtemp))
            return false;
        if (!read_whole(wtemp, bytes) || !decodes_whole(bytes)) {
            err_log("Ignoring incomplete non-vol save for tag file %d.", file);
            const std::u16string wbad = wide(file_path(file, ".BAD"));
            DeleteFileW(wbad.c_str());
            MoveFileW(wtemp.c_str(), wbad.c_str());
            return false;
        }
        MoveFileW(wtemp.c_str(), wpath.c_str());
    }
    return read_whole(wpath, bytes);
}

// Saves the tag file on the disk: written into the temporary file, flushed, and renamed over the
// old one once a damaged original is kept. False when the file is still to be saved.
bool save_to_disk(nvm_store &store, int file) {
    const std::string temp = file_path(file, ".TMP");
    const std::u16string wtemp = wide(temp);
    const std::u16string wpath = wide(file_path(file, ".NVM"));
    HANDLE h;
    if (!PLM_file_strm_opn(&h, temp.c_str(), kOpenCreate)) {
        err_log("Error %d creating non-vol tag file %d.", static_cast<int>(GetLastError()), file);
        return false; // stays dirty, tried again at the next flush
    }
    TagSink out(h);
    bool written = save(store, file, out);
    if (written && !FlushFileBuffers(h)) {
        err_log("Error flushing non-vol tag file %d.", file);
        written = false;
    }
    PLM_file_strm_cls(h);
    if (!written) {
        DeleteFileW(wtemp.c_str());
        return false;
    }
    if (store.damaged[file] && file_exists(wpath)) {
        // The damaged original is replaced only once it is kept; until then the file stays
        // changed and the save is tried again at the next flush.
        const std::u16string wbad = wide(file_path(file, ".BAD"));
        DeleteFileW(wbad.c_str());
        if (!MoveFileW(wpath.c_str(), wbad.c_str())) {
            err_log("Error %d keeping damaged non-vol tag file %d.",
                    static_cast<int>(GetLastError()), file);
            DeleteFileW(wtemp.c_str());
            return false;
        }
        store.damaged[file] = false;
    }
    DeleteFileW(wpath.c_str());
    if (!MoveFileW(wtemp.c_str(), wpath.c_str())) {
        err_log("Error %d replacing non-vol tag file %d.", static_cast<int>(GetLastError()), file);
        return false;
    }
    return true;
}

// The tags found in other files whose own file `file` has just been saved: from now on their copies
// elsewhere are dropped at those files' next saves.
void settle_moves(nvm_store &store, int file) {
    for (auto it = store.misplaced.begin(); it != store.misplaced.end();) {
        if (nvm_tag_file(it->first) == file) {
            store.dirty[it->second] = true;
            it = store.misplaced.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace

bool nvm_file_gains(const nvm_store &store, int file) {
    for (const auto &[tag, found_in] : store.misplaced)
        if (nvm_tag_file(tag) == file)
            return true;
    return false;
}

void nvm_keep_files_in(nvm_file_bytes *files) {
    g_memory_files = files;
}

void nvm_load_file(int file) {
    nvm_lock lock;
    std::string bytes;
    if (g_memory_files) {
        if (!(*g_memory_files)[file])
            return;
        bytes = *(*g_memory_files)[file];
    } else if (!read_from_disk(file, bytes)) {
        return;
    }
    TagBytes in(bytes);
    const Loaded loaded = load(lock.store(), file, in);
    if (loaded != Loaded::whole)
        lock.store().damaged[file] = true;
    if (loaded == Loaded::trailing)
        lock.store().dirty[file] = true; // saved whole at the flush that ends the loading
}

void nvm_save_file(int file) {
    nvm_lock lock;
    nvm_store &store = lock.store();
    if (g_memory_files) {
        std::string bytes;
        TagSink out(bytes);
        save(store, file, out); // memory takes every field
        (*g_memory_files)[file] = std::move(bytes);
    } else if (!save_to_disk(store, file)) {
        store.unsaved[file] = true;
        return;
    }
    store.unsaved[file] = false;
    store.dirty[file] = false;
    store.damaged[file] = false;
    settle_moves(store, file);
}
