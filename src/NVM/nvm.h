// Settings tag store: the settings and user data of the program as tagged records of chunks, kept
// in memory and saved file by file into seven tag files in "\Morvex\".
#pragma once

#include <cstdint>

using nvm_tag_id = std::uint16_t;

// A chunk reference is the address of the chunk's data as the store keeps it. It continues a walk
// through a tag's chunks and names a chunk to replace or delete; it stays valid until the chunk
// is replaced by different contents or the store is cleared or stopped. A deleted chunk's data is
// gone at once: its reference still continues a walk, and a write through it restores the chunk
// with a copy of the bytes under a new reference.
using nvm_chunk_ref = const void *;

inline constexpr std::uint32_t NVM_NONE = 0xFFFFFFFF; // no (further) live chunk
inline constexpr std::uint32_t NVM_ADDED = 0;
inline constexpr std::uint32_t NVM_REPLACED = 1;
inline constexpr std::uint32_t NVM_REFUSED = 2;        // a chunk too large for the tag files
inline constexpr std::uint32_t NVM_CHUNK_MAX = 0xFFFF; // chunk sizes are 16 bits in the files
inline constexpr int NVM_FILE_COUNT = 7;

// Reads the first live chunk of `tag` (no reference, or a zero one) or the first one after the
// referenced chunk, which must be of the same tag. With a buffer, copies at most `size` bytes and
// answers the count; without one, answers the chunk's size. The chunk's reference goes to `ref`.
// NVM_NONE (and a zero reference) when there is no such chunk.
std::uint32_t nvm_read(nvm_tag_id tag, void *buffer, std::uint32_t size, nvm_chunk_ref *ref);
// The same walk without copying: the caller reads the data in place through the reference.
std::uint32_t nvm_get(nvm_tag_id tag, nvm_chunk_ref *ref);
// Stores a copy of the bytes: replaces the referenced chunk when `ref` holds a reference (of the
// same tag), else appends a new chunk. NVM_REPLACED, NVM_ADDED, or NVM_REFUSED for a chunk larger
// than NVM_CHUNK_MAX, which changes nothing. Rewriting the same contents marks nothing changed.
std::uint32_t nvm_write(nvm_tag_id tag, const void *data, std::uint32_t size, nvm_chunk_ref *ref);
void nvm_delete(nvm_chunk_ref ref);
// Size of the referenced chunk, at most `max`; 0 for a deleted chunk or a reference the store
// does not know.
std::uint16_t nvm_size(nvm_chunk_ref ref, std::uint16_t max);
// True when `ref` names a deleted chunk of `tag` that the store still lists, so that a write
// through it restores that chunk; false for a live chunk, another tag's, or a reference the store
// no longer knows (after it was loaded or cleared again).
bool nvm_is_deleted(nvm_tag_id tag, nvm_chunk_ref ref);
// Saves every changed tag file. A file that cannot be written keeps its changes in memory and
// stays changed: every later flush tries it again.
void nvm_flush();
// True while the last save of a changed tag file failed (of any file for -1): its changes are
// only in memory.
bool nvm_save_failed(int file = -1);
inline constexpr int NVM_FILE_WPT = 6; // "MORVEX_WPT.NVM": the user waypoints
// Drops every tag; the next flush writes seven empty files.
void nvm_clear_all();
int nvm_can_write();

void nvm_init(); // creates the store and loads the tag files
void nvm_term(); // last flush, then the store is gone and no flush writes any more
void nvm_load_file(int file);
void nvm_save_file(int file);

struct nvm_stats {
    std::uint32_t tags;
    std::uint32_t chunks;
    std::uint32_t live_bytes;
    std::uint32_t deleted_bytes;
    std::uint32_t largest_tag_bytes;
    nvm_tag_id largest_tag;
};
void nvm_get_stats(nvm_stats *stats);
