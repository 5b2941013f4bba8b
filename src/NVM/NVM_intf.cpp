// Settings tag store: the in-memory store of tagged chunks, their references and the dirty marking
// of the tag files. The files themselves are read and written in NVM_file.

#include "NVM/nvm_int.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

nvm_store *nvm_g_store = nullptr;

namespace {

// Set by nvm_term: from then on no flush writes anything.
std::atomic<bool> g_powered_down{false};

// Files 1 to 6 and their tags; every other tag belongs to file 0.
constexpr nvm_tag_id kFile1[] = {4124, 4458, 4159};
constexpr nvm_tag_id kFile2[] = {4156, 4429};
constexpr nvm_tag_id kFile3[] = {4355, 4356, 4357, 4358};
constexpr nvm_tag_id kFile4[] = {4168};
constexpr nvm_tag_id kFile5[] = {4399, 4161};
constexpr nvm_tag_id kFile6[] = {4162};

struct file_tags {
    const nvm_tag_id *tags;
    std::size_t count;
};

template <std::size_t N> constexpr file_tags list(const nvm_tag_id (&tags)[N]) {
    return {tags, N};
}

constexpr file_tags kFileTags[NVM_FILE_COUNT] = {
    {nullptr, 0}, list(kFile1), list(kFile2), list(kFile3),
    list(kFile4), list(kFile5), list(kFile6),
};

// The chunk a reference names, checked against the reference map; misuse is fatal.
nvm_chunk &chunk_of(nvm_store &store, nvm_chunk_ref ref, nvm_ref_entry &entry) {
    const auto it = store.refs.find(ref);
    if (it == store.refs.end())
        tsk_assert_fail(__FILE__, __LINE__);
    entry = it->second;
    const auto tag = store.tags.find(entry.tag);
    if (tag == store.tags.end() || entry.pos >= tag->second.size() ||
        tag->second[entry.pos].data != ref)
        tsk_assert_fail(__FILE__, __LINE__);
    return tag->second[entry.pos];
}

// The first live chunk of the tag, or the first after the referenced one. Null at the end.
const nvm_chunk *next_live(nvm_store &store, nvm_tag_id tag, nvm_chunk_ref after) {
    std::uint32_t pos = 0;
    if (after) {
        nvm_ref_entry entry{};
        chunk_of(store, after, entry);
        if (entry.tag != tag)
            tsk_assert_fail(__FILE__, __LINE__);
        pos = entry.pos + 1;
    }
    const auto it = store.tags.find(tag);
    if (it == store.tags.end())
        return nullptr;
    for (; pos < it->second.size(); ++pos)
        if (!it->second[pos].deleted)
            return &it->second[pos];
    return nullptr;
}

std::uint8_t *chunk_copy(const nvm_store &store, const void *data, std::uint32_t size) {
    std::uint8_t *copy = nvm_chunk_alloc(store, size);
    std::memcpy(copy, data, size);
    return copy;
}

void mark_dirty(nvm_store &store, nvm_tag_id tag) {
    store.dirty[nvm_tag_file(tag)] = true;
}

} // namespace

namespace {

nvm_store *existing_store() {
    if (!nvm_g_store)
        tsk_assert_fail(__FILE__, __LINE__);
    return nvm_g_store;
}

} // namespace

nvm_lock::nvm_lock() : m_store(existing_store()), m_hold(&m_store->lock) {}

int nvm_tag_file(nvm_tag_id tag) {
    for (int f = 1; f < NVM_FILE_COUNT; ++f)
        for (std::size_t i = 0; i < kFileTags[f].count; ++i)
            if (kFileTags[f].tags[i] == tag)
                return f;
    return 0;
}

std::uint8_t *nvm_chunk_alloc(const nvm_store &store, std::uint32_t size) {
    // The only chunk addresses the allocator can hand out again are those of deleted chunks,
    // whose data is freed: such a block is cut to a few bytes, which keeps its address, and
    // parked until the chunk's name goes, so that a reference never names two chunks. (Handed
    // back at once, it came again at the next write, and every write walked them all.)
    // Some allocators move a block they shrink (and free the old address): such an address is
    // parked whole when it comes again.
    void *p = nullptr;
    std::vector<std::uintptr_t> moved; // addresses only: the blocks there are freed
    for (;;) {
        p = std::malloc(size);
        if (!p || store.refs.find(p) == store.refs.end())
            break;
        const auto addr = reinterpret_cast<std::uintptr_t>(p);
        if (std::find(moved.begin(), moved.end(), addr) != moved.end()) {
            store.parked.insert(p);
            continue;
        }
        void *cut = std::realloc(p, 1);
        if (!cut) {
            store.parked.insert(p);
            continue;
        }
        if (reinterpret_cast<std::uintptr_t>(cut) == addr) {
            store.parked.insert(cut);
            continue;
        }
        std::free(cut);
        moved.push_back(addr);
    }
    if (!p)
        tsk_assert_fail(__FILE__, __LINE__);
    return static_cast<std::uint8_t *>(p);
}

// A deleted chunk's name goes: the block parked at its address, if any, is let go.
static void release_name(nvm_store &store, void *name) {
    if (store.parked.erase(name) != 0)
        std::free(name);
}

void nvm_free_chunks(nvm_store &store, std::vector<nvm_chunk> &chunks) {
    for (nvm_chunk &c : chunks) {
        store.refs.erase(c.data);
        if (!c.deleted)
            std::free(c.data);
        else
            release_name(store, c.data);
    }
    chunks.clear();
}

void nvm_set_chunks(nvm_store &store, nvm_tag_id tag, std::vector<nvm_chunk> chunks) {
    std::vector<nvm_chunk> &list = store.tags[tag];
    nvm_free_chunks(store, list);
    list = std::move(chunks);
    for (std::uint32_t pos = 0; pos < list.size(); ++pos)
        store.refs[list[pos].data] = {tag, pos};
}

std::uint32_t nvm_read(nvm_tag_id tag, void *buffer, std::uint32_t size, nvm_chunk_ref *ref) {
    nvm_lock lock;
    const nvm_chunk *c = next_live(lock.store(), tag, ref ? *ref : nullptr);
    if (ref)
        *ref = c ? c->data : nullptr;
    if (!c)
        return NVM_NONE;
    if (!buffer)
        return c->size;
    const std::uint32_t n = size < c->size ? size : c->size;
    std::memcpy(buffer, c->data, n);
    return n;
}

std::uint32_t nvm_get(nvm_tag_id tag, nvm_chunk_ref *ref) {
    if (!ref)
        tsk_assert_fail(__FILE__, __LINE__);
    return nvm_read(tag, nullptr, 0, ref);
}

std::uint32_t nvm_write(nvm_tag_id tag, const void *data, std::uint32_t size, nvm_chunk_ref *ref) {
    if (!data || size == 0)
        tsk_assert_fail(__FILE__, __LINE__);
    nvm_lock lock;
    nvm_store &store = lock.store();
    if (size > NVM_CHUNK_MAX) {
        // The files keep chunk sizes in 16 bits: a cut chunk would be read back wrong.
        err_log("Error, chunk of %u bytes for tag %d is too large to store", size, tag);
        return NVM_REFUSED;
    }
    if (ref && *ref) {
        nvm_ref_entry entry{};
        nvm_chunk &c = chunk_of(store, *ref, entry);
        if (entry.tag != tag) {
            err_log("Error, trying to replace tag %d with tag %d", entry.tag, tag);
            tsk_assert_fail(__FILE__, __LINE__);
        }
        // Same contents: the data and its reference stay. A deleted chunk has no contents left
        // to compare: it is restored with a copy of the bytes (and a new reference).
        if (!c.deleted && c.size == size && std::memcmp(c.data, data, size) == 0)
            return NVM_REPLACED;
        std::uint8_t *copy = chunk_copy(store, data, size);
        store.refs.erase(c.data);
        if (!c.deleted)
            std::free(c.data);
        else
            release_name(store, c.data);
        c = {copy, static_cast<std::uint16_t>(size), 0};
        store.refs[copy] = entry;
        *ref = copy;
        mark_dirty(store, tag);
        return NVM_REPLACED;
    }
    std::uint8_t *copy = chunk_copy(store, data, size);
    std::vector<nvm_chunk> &list = store.tags[tag];
    list.push_back({copy, static_cast<std::uint16_t>(size), 0});
    store.refs[copy] = {tag, static_cast<std::uint32_t>(list.size() - 1)};
    if (ref)
        *ref = copy;
    mark_dirty(store, tag);
    return NVM_ADDED;
}

void nvm_delete(nvm_chunk_ref ref) {
    if (!ref)
        return;
    nvm_lock lock;
    nvm_ref_entry entry{};
    nvm_chunk &c = chunk_of(lock.store(), ref, entry);
    if (c.deleted)
        tsk_assert_fail(__FILE__, __LINE__);
    c.deleted = 1;
    std::free(c.data); // the address stays the chunk's name, see nvm_chunk_alloc
    mark_dirty(lock.store(), entry.tag);
}

std::uint16_t nvm_size(nvm_chunk_ref ref, std::uint16_t max) {
    nvm_lock lock;
    const auto it = lock.store().refs.find(ref);
    if (it == lock.store().refs.end())
        return 0;
    const nvm_chunk &c = lock.store().tags[it->second.tag][it->second.pos];
    if (c.deleted)
        return 0; // gone for every reader, as for nvm_read
    return c.size < max ? c.size : max;
}

bool nvm_is_deleted(nvm_tag_id tag, nvm_chunk_ref ref) {
    nvm_lock lock;
    const auto it = lock.store().refs.find(ref);
    if (!ref || it == lock.store().refs.end() || it->second.tag != tag)
        return false;
    return lock.store().tags[tag][it->second.pos].deleted != 0;
}

void nvm_flush() {
    if (g_powered_down) {
        err_log("Trying to flush non-vol after power down!");
        return;
    }
    if (!nvm_g_store)
        return;
    nvm_lock lock;
    nvm_store &store = lock.store();
    // A file that gains a tag found in another file goes first: the other file keeps the tag
    // until then, so that a save cut off between the two loses nothing.
    for (int f = 0; f < NVM_FILE_COUNT; ++f)
        if (store.dirty[f] && nvm_file_gains(store, f))
            nvm_save_file(f);
    for (int f = 0; f < NVM_FILE_COUNT; ++f)
        if (store.dirty[f])
            nvm_save_file(f);
}

bool nvm_save_failed(int file) {
    if (!nvm_g_store)
        return false;
    nvm_lock lock;
    for (int f = 0; f < NVM_FILE_COUNT; ++f)
        if ((file < 0 || f == file) && lock.store().unsaved[f] && lock.store().dirty[f])
            return true;
    return false;
}

void nvm_clear_all() {
    nvm_lock lock;
    nvm_store &store = lock.store();
    for (auto &[tag, chunks] : store.tags)
        nvm_free_chunks(store, chunks);
    store.tags.clear();
    store.refs.clear();
    store.misplaced.clear();
    for (bool &d : store.dirty)
        d = true;
}

int nvm_can_write() {
    return 1;
}

void nvm_init() {
    if (nvm_g_store)
        tsk_assert_fail(__FILE__, __LINE__);
    auto *store = new (std::nothrow) nvm_store;
    if (!store || !store->lock.mutex)
        tsk_assert_fail(__FILE__, __LINE__);
    g_powered_down = false;
    nvm_g_store = store;
    nvm_lock lock;
    for (int f = 0; f < NVM_FILE_COUNT; ++f)
        nvm_load_file(f);
    nvm_flush();
}

void nvm_term() {
    if (!nvm_g_store)
        return;
    nvm_flush();
    g_powered_down = true;
    nvm_clear_all();
    nvm_store *store = nvm_g_store;
    nvm_g_store = nullptr;
    delete store;
}

void nvm_get_stats(nvm_stats *stats) {
    nvm_lock lock;
    *stats = {};
    for (const auto &[tag, chunks] : lock.store().tags) {
        std::uint32_t tag_bytes = 0;
        ++stats->tags;
        for (const nvm_chunk &c : chunks) {
            ++stats->chunks;
            (c.deleted ? stats->deleted_bytes : stats->live_bytes) += c.size;
            tag_bytes += c.size;
        }
        if (tag_bytes > stats->largest_tag_bytes) {
            stats->largest_tag_bytes = tag_bytes;
            stats->largest_tag = tag;
        }
    }
}
