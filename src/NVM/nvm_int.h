// Settings tag store: the state shared by the interface and the tag-file code.
#pragma once

#include "NVM/nvm.h"
#include "TSK/tsk.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct nvm_chunk {
    // Allocated by the store; its address is the chunk's reference. A deleted chunk's data is
    // freed at once: its address then only names the chunk (a walk continues after it), and the
    // store allocates no new data there while the deleted chunk is listed.
    std::uint8_t *data;
    std::uint16_t size; // never 0
    std::uint8_t deleted;
};

struct nvm_ref_entry {
    nvm_tag_id tag;
    std::uint32_t pos; // in the tag's chunk list
};

struct nvm_store {
    std::map<nvm_tag_id, std::vector<nvm_chunk>> tags; // ascending: the order of saving
    std::unordered_map<const void *, nvm_ref_entry> refs;
    TSK_Mutex lock;
    bool dirty[NVM_FILE_COUNT] = {};
    // The file's loading stopped at damage: its original is kept beside it at the next save.
    bool damaged[NVM_FILE_COUNT] = {};
    // The file's last save failed (a full store, say): its changes are only in memory.
    bool unsaved[NVM_FILE_COUNT] = {};
    // Tags found in another file than their own, with the file they were found in. That file
    // keeps them until their own file has been saved with them.
    std::map<nvm_tag_id, int> misplaced;
    // Blocks the allocator handed out at the address of a deleted chunk, cut to a few bytes and
    // held until that chunk's name goes: the allocator hands each such address out once.
    mutable std::unordered_set<void *> parked;

    nvm_store() = default;
    nvm_store(const nvm_store &) = delete;
    nvm_store &operator=(const nvm_store &) = delete;
    ~nvm_store() {
        for (void *p : parked)
            std::free(p);
    }
};

// The store while it exists (between nvm_init and nvm_term).
extern nvm_store *nvm_g_store;

// Holds the store lock for a scope. A task that is being stopped leaves at the lock by the stop
// exception. Fatal assertion when there is no store.
class nvm_lock {
public:
    nvm_lock();
    nvm_store &store() const { return *m_store; }

private:
    nvm_store *m_store;
    tsk_mutex_guard m_hold;
};

// The file a tag is kept in.
int nvm_tag_file(nvm_tag_id tag);

// Data for a new chunk, at an address that names no chunk of the store.
std::uint8_t *nvm_chunk_alloc(const nvm_store &store, std::uint32_t size);
// Frees every chunk of the tag and forgets their references; the tag stays in the map.
void nvm_free_chunks(nvm_store &store, std::vector<nvm_chunk> &chunks);
// Makes `chunks` the tag's list (replacing an old one) and enters their references.
void nvm_set_chunks(nvm_store &store, nvm_tag_id tag, std::vector<nvm_chunk> chunks);
// Whether the file is to receive a tag that was found in another file.
bool nvm_file_gains(const nvm_store &store, int file);

// The tag files' bytes by file number; no value where there is no file.
using nvm_file_bytes = std::array<std::optional<std::string>, NVM_FILE_COUNT>;
// For tests that load and save the store many times over: from now on the store loads its files
// from `files` and saves them there, decoding and encoding them as it does the files on the disk.
// What only a disk needs is left out: the temporary file and rename of a save, the kept copy of a
// damaged file, the flush. Null gives the files in "\Morvex\" back.
void nvm_keep_files_in(nvm_file_bytes *files);
