// The map-image container: the images (partitions) of each slot, their directories, the table of
// subfile handles, the directory-name cache and the shared sector cache.
//
// Container layout (little-endian): sector 0 of a slot holds the image header with the partition
// table at 446; each partition starts with its header, its directory lies from the directory
// start on, one 512-byte entry per part of a subfile with 240 block numbers each, and the blocks
// of 2^n sectors follow. The images are outside data: every count, position and block number
// taken from them is checked against the image before it is used.

#include "FIL/fil_int.h"

#include "PLM/plm.h"
#include "TSK/tsk.h"
#include "UTL/utl_le.h"
#include "ce/kernel.h"

#include <atomic>
#include <cstring>

namespace {

constexpr std::uint32_t kImgSector = 512;
constexpr std::uint32_t kBlocksPerPart = 240;
constexpr std::uint32_t kSectorLimit = 0x20000000; // sectors an image address can name
constexpr std::uint16_t kNone16 = 0xFFFF;
constexpr std::uint32_t kNoSector = 0xFFFFFFFF;
constexpr std::uint32_t kEmptyKey = 0xFFFFFFFF;
constexpr unsigned kMaxBlockExp = 15;
constexpr unsigned kHashChains = 512;

struct fil_img_rec {
    bool mounted;
    std::uint8_t sector_exp;
    std::uint8_t block_exp;
    std::uint8_t version[2];
    std::uint8_t update[2];
    std::uint8_t byte14;
    std::uint8_t dir_start_byte;
    std::uint8_t bytes48[9];
    char description[51];
    std::uint16_t entries;
    bool contiguous;
    std::uint16_t sector_size;
    std::uint16_t sector_mask;
    std::uint16_t block_mask;
    std::uint16_t total_blocks;
    std::uint16_t used_blocks;
    std::uint16_t cr_year;
    std::uint8_t cr_month, cr_day, cr_hour, cr_minute, cr_second;
    std::uint32_t start_sector; // the partition's first sector in the slot
    std::uint32_t part_sectors; // sectors per directory part: 240 * sectors per block
    std::uint32_t part_bytes;   // bytes per directory part
    std::uint32_t dir_start;    // in sectors from the partition's first sector
    std::uint32_t block_limit;  // block numbers below it lie in the partition and the image
};

struct fil_name_ent {
    char name[11];
    std::uint8_t flags; // open bit and slot bits as in the handle
    std::uint8_t part;
    std::uint8_t image; // entries of another partition of the same slot do not match
    std::uint16_t dir_pos;
    std::uint32_t stamp;
};

struct fil_cache_ent {
    std::uint16_t next, prev; // links of the free, in-use or released list
    std::uint16_t hash_next;
    std::uint32_t key; // image address; kEmptyKey when empty
    std::uint16_t use;
    std::uint8_t data[kImgSector];
};

struct fil_list {
    std::uint16_t head = kNone16, tail = kNone16;
};

struct fil_ctrl {
    fil_img_rec img[FIL_IMAGES];
    fil_sub_hdl hdl[FIL_HANDLES];
    fil_name_ent names[FIL_HANDLES];
    std::uint32_t stamp;
    tsk_mhndl cache_mem;
    fil_cache_ent *cache;
    std::uint16_t cache_count;
    std::uint16_t hash[kHashChains];
    fil_list free_list, used_list, released_list;
    CRITICAL_SECTION cs;
    bool ready;
};

fil_ctrl g_fil;

// The container's lock, entered with tracking so that a task stopped inside lets it go.
class fil_lock {
public:
    fil_lock() { tsk_crit_enter(&g_fil.cs, 1); }
    ~fil_lock() { tsk_crit_leave(&g_fil.cs, 1); }
    fil_lock(const fil_lock &) = delete;
    fil_lock &operator=(const fil_lock &) = delete;
};

// The cache lists and handle flags change with the calling thread at the highest priority, so
// that a reader of another priority never waits behind a half-done change for long.
class fil_prio_raise {
public:
    fil_prio_raise() : prev_(plm_thrd_prio_raise()) {}
    ~fil_prio_raise() { plm_thrd_prio_set(prev_); }
    fil_prio_raise(const fil_prio_raise &) = delete;
    fil_prio_raise &operator=(const fil_prio_raise &) = delete;

private:
    int prev_;
};

// ---------------------------------------------------------------------------------------------
// Sector cache

fil_cache_ent &ent(std::uint16_t i) {
    return g_fil.cache[i];
}

void list_push_back(fil_list &l, std::uint16_t i) {
    ent(i).next = kNone16;
    ent(i).prev = l.tail;
    if (l.tail != kNone16)
        ent(l.tail).next = i;
    else
        l.head = i;
    l.tail = i;
}

void list_remove(fil_list &l, std::uint16_t i) {
    if (ent(i).prev != kNone16)
        ent(ent(i).prev).next = ent(i).next;
    else
        l.head = ent(i).next;
    if (ent(i).next != kNone16)
        ent(ent(i).next).prev = ent(i).prev;
    else
        l.tail = ent(i).prev;
    ent(i).next = ent(i).prev = kNone16;
}

std::uint16_t hash_find(std::uint32_t key) {
    for (std::uint16_t i = g_fil.hash[key & (kHashChains - 1)]; i != kNone16; i = ent(i).hash_next)
        if (ent(i).key == key)
            return i;
    return kNone16;
}

void hash_insert(std::uint16_t i) {
    std::uint16_t &chain = g_fil.hash[ent(i).key & (kHashChains - 1)];
    ent(i).hash_next = chain;
    chain = i;
}

void hash_remove(std::uint16_t i) {
    std::uint16_t *p = &g_fil.hash[ent(i).key & (kHashChains - 1)];
    while (*p != kNone16 && *p != i)
        p = &ent(*p).hash_next;
    if (*p == i)
        *p = ent(i).hash_next;
    ent(i).hash_next = kNone16;
}

bool slot_mapped(fil_slot s) {
    return fil_slots[s].view != nullptr;
}

// Makes the sector at an image address available: a pointer into the mapped view, or a cache
// entry (read on a miss) whose use count protects it.
int cache_get(fil_img_addr key, const std::uint8_t **data) {
    const fil_slot s = static_cast<fil_slot>(key >> 29);
    if (slot_mapped(s)) {
        const std::uint64_t at = std::uint64_t(key & (kSectorLimit - 1)) * kImgSector;
        if (at + kImgSector > fil_slots[s].size)
            return FIL_ERR;
        *data = fil_slots[s].view + at;
        return FIL_OK;
    }
    std::uint16_t i;
    {
        fil_prio_raise prio;
        i = hash_find(key);
        if (i != kNone16) {
            if (ent(i).use++ == 0) {
                list_remove(g_fil.released_list, i);
                list_push_back(g_fil.used_list, i);
            }
            *data = ent(i).data;
            return FIL_OK;
        }
        if (g_fil.free_list.head != kNone16) {
            i = g_fil.free_list.head;
            list_remove(g_fil.free_list, i);
        } else if (g_fil.released_list.head != kNone16) {
            i = g_fil.released_list.head;
            list_remove(g_fil.released_list, i);
            hash_remove(i);
        } else {
            return FIL_ERR; // every entry is in use
        }
        ent(i).key = kEmptyKey;
    }
    // The device is read (and a file read retried) at the caller's own priority; the entry is on
    // no list meanwhile, and the container's lock keeps others away from it.
    const int rc = fil_read(key, ent(i).data, kImgSector);
    fil_prio_raise prio;
    if (rc != FIL_OK) {
        list_push_back(g_fil.free_list, i);
        return rc;
    }
    ent(i).key = key;
    ent(i).use = 1;
    hash_insert(i);
    list_push_back(g_fil.used_list, i);
    *data = ent(i).data;
    return FIL_OK;
}

void cache_release(fil_img_addr key) {
    if (slot_mapped(static_cast<fil_slot>(key >> 29)))
        return;
    fil_prio_raise prio;
    const std::uint16_t i = hash_find(key);
    if (i == kNone16 || ent(i).use == 0)
        return;
    if (--ent(i).use == 0) {
        list_remove(g_fil.used_list, i);
        list_push_back(g_fil.released_list, i); // kept for later hits, reused oldest first
    }
}

// Empties every cache entry of a slot (only the in-use and released lists hold sectors).
void cache_drop_slot(fil_slot s) {
    fil_prio_raise prio;
    for (fil_list *l : {&g_fil.used_list, &g_fil.released_list}) {
        for (std::uint16_t i = l->head; i != kNone16;) {
            const std::uint16_t next = ent(i).next;
            if ((ent(i).key >> 29) == s) {
                hash_remove(i);
                list_remove(*l, i);
                ent(i).key = kEmptyKey;
                ent(i).use = 0;
                list_push_back(g_fil.free_list, i);
            }
            i = next;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Images

fil_slot slot_of_image(unsigned image) {
    return static_cast<fil_slot>(image & 7);
}

// Image address of a sector of a partition; false when it lies beyond what an address can name.
bool part_addr(const fil_img_rec &img, fil_slot s, std::uint64_t sector, fil_img_addr *addr) {
    const std::uint64_t abs = std::uint64_t(img.start_sector) + sector;
    if (abs >= kSectorLimit)
        return false;
    *addr = fil_addr(s, static_cast<std::uint32_t>(abs));
    return true;
}

// Reads one whole sector of a partition, bypassing the cache (mounting).
bool part_read(const fil_img_rec &img, fil_slot s, std::uint64_t sector, std::uint8_t *buf) {
    fil_img_addr a;
    return part_addr(img, s, sector, &a) && fil_read(a, buf, kImgSector) == FIL_OK;
}

void copy_description(fil_img_rec &img, const std::uint8_t *part_hdr) {
    std::memset(img.description, ' ', sizeof img.description);
    std::memcpy(img.description, part_hdr + 73, 20);
    if (part_hdr[101] != 0)
        std::memcpy(img.description + 20, part_hdr + 101, 30);
    img.description[50] = '\0';
    for (int i = 49; i >= 0 && img.description[i] == ' '; --i)
        img.description[i] = '\0';
}

// Mounts partition p of slot s from the image header in hdr; false when it is not usable.
bool mount_partition(fil_slot s, unsigned p, const std::uint8_t *hdr) {
    fil_img_rec &img = g_fil.img[p * 8 + s];
    std::memset(&img, 0, sizeof img);
    img.version[0] = hdr[8];
    img.version[1] = hdr[9];
    img.update[0] = hdr[10];
    img.update[1] = hdr[11];
    img.byte14 = hdr[14];
    std::memcpy(img.bytes48, hdr + 48, 9);
    img.cr_year = utl_le_u16(hdr + 57);
    img.cr_month = hdr[59];
    img.cr_day = hdr[60];
    img.cr_hour = hdr[61];
    img.cr_minute = hdr[62];
    img.cr_second = hdr[63];
    img.start_sector = utl_le_u32(hdr + 446 + 16 * p + 8);
    const std::uint32_t partition_sectors = utl_le_u32(hdr + 446 + 16 * p + 12);

    std::uint8_t buf[kImgSector];
    if (!part_read(img, s, 0, buf) || std::memcmp(buf + 65, "MORVEX\0\0", 8) != 0)
        return false;
    img.dir_start_byte = buf[64];
    img.dir_start = buf[64] ? buf[64] : 256;
    img.sector_exp = buf[97];
    img.block_exp = buf[98];
    img.total_blocks = utl_le_u16(buf + 99);
    copy_description(img, buf);
    if (img.sector_exp != 9 || img.block_exp > kMaxBlockExp)
        return false;
    const std::uint32_t spb = 1u << img.block_exp;
    img.sector_size = kImgSector;
    img.sector_mask = kImgSector - 1;
    img.block_mask = static_cast<std::uint16_t>(spb - 1);
    img.part_sectors = kBlocksPerPart * spb;
    img.part_bytes = img.part_sectors * kImgSector;

    // Blocks that lie beyond the image are ignored like those beyond the total.
    img.block_limit = img.total_blocks;
    const std::uint64_t size = fil_slots[s].size;
    if (size != FIL_SIZE_UNKNOWN) {
        const std::uint64_t sectors = (size + kImgSector - 1) / kImgSector;
        const std::uint64_t avail = sectors > img.start_sector ? sectors - img.start_sector : 0;
        const std::uint64_t blocks = (avail + spb - 1) / spb;
        if (blocks < img.block_limit)
            img.block_limit = static_cast<std::uint32_t>(blocks);
    }

    // The header-area entry gives the size of the directory.
    if (!part_read(img, s, img.dir_start, buf) || buf[0] != 1)
        return false;
    const std::uint32_t header_sectors = utl_le_u32(buf + 12) >> img.sector_exp;
    if (header_sectors <= img.dir_start)
        return false;
    std::uint64_t count = header_sectors - img.dir_start;
    // Entries beyond what a directory position can name, beyond the partition or beyond the image
    // are not walked. The partition's sector count is the only bound of a card region, whose size
    // is unknown: without it a damaged entry would make every mount read 32 MiB through the card.
    if (count > 0xFFFFu - img.dir_start)
        count = 0xFFFFu - img.dir_start;
    if (partition_sectors <= img.dir_start)
        return false;
    if (count > partition_sectors - img.dir_start)
        count = partition_sectors - img.dir_start;
    if (size != FIL_SIZE_UNKNOWN) {
        const std::uint64_t sectors = size / kImgSector;
        const std::uint64_t dir_abs = std::uint64_t(img.start_sector) + img.dir_start;
        if (dir_abs >= sectors)
            return false;
        if (count > sectors - dir_abs)
            count = sectors - dir_abs;
    }

    bool contiguous = true;
    std::uint32_t expected = 0;
    std::uint32_t used = 0;
    std::uint32_t last = img.dir_start;
    char prev_name[11] = {};
    int prev_part = -1;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t pos = img.dir_start + i;
        if (!part_read(img, s, pos, buf))
            return false;
        if (buf[0] != 1)
            continue;
        const int part = buf[17];
        if (contiguous) {
            if (part == 0)
                expected = utl_le_u16(buf + 32);
            else if (std::memcmp(prev_name, buf + 1, 11) != 0 || part != prev_part + 1)
                contiguous = false;
        }
        for (std::uint32_t b = 0; b < kBlocksPerPart; ++b) {
            const std::uint16_t block = utl_le_u16(buf + 32 + 2 * b);
            if (block >= img.block_limit)
                continue;
            if (contiguous) {
                if (block != expected)
                    contiguous = false;
                else
                    ++expected;
            }
            ++used;
        }
        std::memcpy(prev_name, buf + 1, 11);
        prev_part = part;
        last = pos;
    }
    img.used_blocks = static_cast<std::uint16_t>(used > 0xFFFF ? 0xFFFF : used);
    img.entries = static_cast<std::uint16_t>(last - img.dir_start + 1);
    img.contiguous = contiguous;
    img.mounted = true;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Directory

bool hdl_open(const fil_sub_hdl *h) {
    return h && (h->flags & FIL_HDL_OPEN);
}

std::uint8_t slot_flags(unsigned image) {
    return static_cast<std::uint8_t>(FIL_HDL_OPEN | (slot_of_image(image) << FIL_HDL_SLOT_SHIFT));
}

// The name cache: the directory position of a name's part, renewing the entry's stamp. oldest
// receives the entry to reuse.
std::uint16_t names_find(const char name[11], unsigned image, std::uint8_t part,
                         fil_name_ent **oldest) {
    ++g_fil.stamp;
    *oldest = &g_fil.names[0];
    const std::uint8_t flags = slot_flags(image);
    for (auto &e : g_fil.names) {
        if (e.stamp < (*oldest)->stamp)
            *oldest = &e;
        if (e.flags == flags && e.image == image && e.part == part &&
            std::memcmp(e.name, name, 11) == 0) {
            e.stamp = g_fil.stamp;
            return e.dir_pos;
        }
    }
    return kNone16;
}

void names_store(fil_name_ent *e, const std::uint8_t *entry, unsigned image, std::uint16_t pos) {
    std::memcpy(e->name, entry + 1, 11);
    e->flags = slot_flags(image);
    e->part = entry[17];
    e->image = static_cast<std::uint8_t>(image);
    e->dir_pos = pos;
    e->stamp = g_fil.stamp;
}

bool entry_matches(const std::uint8_t *entry, const char name[11], int part) {
    if (entry[0] != 1 || (part >= 0 && entry[17] != part))
        return false;
    for (int i = 0; i < 11; ++i)
        if (name[i] != '?' && name[i] != static_cast<char>(entry[1 + i]))
            return false;
    return true;
}

// Looks at directory position pos; FIL_OK with the entry copied when it matches, FIL_ERR_NO_ENT
// when it does not, FIL_ERR when it cannot be read.
int check_entry(unsigned image, std::uint32_t pos, const char name[11], int part,
                std::uint8_t *entry) {
    const fil_img_rec &img = g_fil.img[image];
    fil_img_addr a;
    const std::uint8_t *data;
    if (!part_addr(img, slot_of_image(image), pos, &a))
        return FIL_ERR;
    if (cache_get(a, &data) != FIL_OK)
        return FIL_ERR;
    const bool match = entry_matches(data, name, part);
    if (match)
        std::memcpy(entry, data, kImgSector);
    cache_release(a);
    return match ? FIL_OK : FIL_ERR_NO_ENT;
}

// Searches the directory for a part of a name (part -1: any), looking at start first; the
// matching entry is copied out and its position returned in pos.
int dir_search(unsigned image, const char name[11], int part, std::uint32_t start,
               std::uint8_t *entry, std::uint16_t *pos) {
    const fil_img_rec &img = g_fil.img[image];
    const std::uint32_t first = img.dir_start;
    const std::uint32_t last = img.dir_start + img.entries - 1;
    if (start >= first && start <= last) {
        const int rc = check_entry(image, start, name, part, entry);
        if (rc != FIL_ERR_NO_ENT) {
            *pos = static_cast<std::uint16_t>(start);
            return rc;
        }
    }
    for (std::uint32_t p = first; p <= last; ++p) {
        if (p == start)
            continue;
        const int rc = check_entry(image, p, name, part, entry);
        if (rc != FIL_ERR_NO_ENT) {
            *pos = static_cast<std::uint16_t>(p);
            return rc;
        }
    }
    return FIL_ERR_NO_ENT;
}

// Finds the entry of a part through the name cache, then the directory (from start).
int find_part(unsigned image, const char name[11], std::uint8_t part, std::uint32_t start,
              std::uint8_t *entry, std::uint16_t *pos, bool *cache_hit) {
    fil_name_ent *oldest;
    const std::uint16_t cached = names_find(name, image, part, &oldest);
    *cache_hit = cached != kNone16;
    const int rc = dir_search(image, name, part, *cache_hit ? cached : start, entry, pos);
    if (rc == FIL_OK && !*cache_hit)
        names_store(oldest, entry, image, *pos);
    return rc;
}

// Parses "<image>:<NAME>.<EXT>" into the handle's name (blank-padded, upper case) and image.
bool parse_name(const char *text, fil_sub_hdl *h) {
    if (!text)
        return false;
    unsigned image = 0;
    int digits = 0;
    while (*text >= '0' && *text <= '9' && digits < 2) {
        image = image * 10 + static_cast<unsigned>(*text++ - '0');
        ++digits;
    }
    if (digits == 0 || *text++ != ':' || image >= FIL_IMAGES)
        return false;
    std::memset(h->name, ' ', sizeof h->name);
    auto take = [&](char *out, int width, char stop) {
        int n = 0;
        for (; *text && *text != stop; ++text, ++n) {
            char c = *text;
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
            const bool ok =
                (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '?';
            if (!ok || n >= width)
                return false;
            out[n] = c;
        }
        return true;
    };
    if (!take(h->name, 8, '.'))
        return false;
    if (*text == '.') {
        ++text;
        if (!take(h->name + 8, 3, '\0'))
            return false;
    }
    if (*text)
        return false;
    h->image = static_cast<std::uint8_t>(image);
    return true;
}

void hdl_drop_sector(fil_sub_hdl *h) {
    if (h->data)
        cache_release(h->addr);
    h->data = nullptr;
    h->sector = kNoSector;
}

// The partition sector that holds sector n of a subfile; false when a part is missing from the
// directory or a block number lies beyond the image. A contiguous subfile is one run from its
// first sector. Otherwise the directory entry of n's part gives its block, unless n lies in the
// block of the sector loaded before (same_block), whose start the handle keeps.
bool subfile_sector(fil_sub_hdl *h, const fil_img_rec &img, std::uint32_t n, bool same_block,
                    std::uint64_t *psec) {
    if (img.contiguous) {
        *psec = std::uint64_t(h->first_sector) + n;
        return true;
    }
    if (!same_block) {
        const std::uint32_t part = n / img.part_sectors;
        const std::uint32_t index = (n % img.part_sectors) >> img.block_exp;
        if (part > 0xFF)
            return false;
        std::uint8_t entry[kImgSector];
        std::uint16_t pos;
        bool hit;
        if (find_part(h->image, h->name, static_cast<std::uint8_t>(part), h->part_pos, entry, &pos,
                      &hit) != FIL_OK)
            return false;
        h->part_pos = pos;
        const std::uint16_t block = utl_le_u16(entry + 32 + 2 * index);
        if (block >= img.block_limit)
            return false;
        h->block_sector = std::uint32_t(block) << img.block_exp;
    }
    *psec = std::uint64_t(h->block_sector) + (n & img.block_mask);
    return true;
}

// Makes sector n of the subfile current; the sector loaded before is given back first.
int sctr_load(fil_sub_hdl *h, std::uint32_t n) {
    const fil_img_rec &img = g_fil.img[h->image];
    const bool same_block = h->data && (h->sector >> img.block_exp) == (n >> img.block_exp);
    hdl_drop_sector(h);
    if (!img.mounted)
        return FIL_ERR;
    // At the very end of a subfile that fills its last sector there is nothing to read.
    if (h->position >= 0 && std::uint32_t(h->position) == h->size && h->size % kImgSector == 0 &&
        n == h->size / kImgSector) {
        h->sector = n;
        return FIL_OK;
    }
    std::uint64_t psec;
    fil_img_addr a;
    const std::uint8_t *data;
    if (!subfile_sector(h, img, n, same_block, &psec) ||
        !part_addr(img, slot_of_image(h->image), psec, &a) || cache_get(a, &data) != FIL_OK)
        return FIL_ERR;
    h->addr = a;
    h->data = data;
    h->sector = n;
    return FIL_OK;
}

} // namespace

// ---------------------------------------------------------------------------------------------

unsigned fil_cache_entries = FIL_CACHE_SECTORS;
// Moves on before any image's bytes change under an index: see fil_img_generation.
std::atomic<std::uint32_t> fil_generation{1};

void fil_img_init() {
    fil_generation.fetch_add(1, std::memory_order_acq_rel);
    g_fil = fil_ctrl{};
    InitializeCriticalSection(&g_fil.cs);
    for (auto &h : g_fil.hdl) {
        h.sector = kNoSector;
        h.dir_pos = kNone16;
    }
    const unsigned n =
        fil_cache_entries < FIL_CACHE_SECTORS ? fil_cache_entries : FIL_CACHE_SECTORS;
    if (!tsk_mem_alloc(static_cast<std::uint32_t>(n * sizeof(fil_cache_ent)), TSK_MEM_UNOWNED,
                       &g_fil.cache_mem))
        tsk_assert_fail(__FILE__, __LINE__);
    g_fil.cache = static_cast<fil_cache_ent *>(tsk_mem_lock(g_fil.cache_mem));
    if (!g_fil.cache)
        tsk_assert_fail(__FILE__, __LINE__);
    g_fil.cache_count = static_cast<std::uint16_t>(n);
    std::memset(g_fil.hash, 0xFF, sizeof g_fil.hash);
    for (std::uint16_t i = 0; i < n; ++i) {
        ent(i).key = kEmptyKey;
        ent(i).use = 0;
        ent(i).hash_next = kNone16;
        list_push_back(g_fil.free_list, i);
    }
    g_fil.ready = true;
}

void fil_img_term() {
    if (!g_fil.ready)
        return;
    g_fil.ready = false;
    fil_generation.fetch_add(1, std::memory_order_acq_rel);
    tsk_mem_free(&g_fil.cache_mem);
    g_fil.cache = nullptr;
    g_fil.cache_count = 0;
    DeleteCriticalSection(&g_fil.cs);
}

void fil_unmount(fil_slot s) {
    // Nothing is mounted before the container's start (or after its end).
    if (!g_fil.ready)
        return;
    fil_lock lk;
    fil_generation.fetch_add(1, std::memory_order_acq_rel);
    for (unsigned p = 0; p < 4; ++p)
        g_fil.img[p * 8 + s].mounted = false;
    {
        fil_prio_raise prio;
        for (auto &h : g_fil.hdl) {
            if (!hdl_open(&h) || slot_of_image(h.image) != s)
                continue;
            hdl_drop_sector(&h);
            h.flags &= static_cast<std::uint8_t>(~FIL_HDL_OPEN);
        }
        for (auto &e : g_fil.names)
            if (slot_of_image(e.image) == s)
                e.flags &= static_cast<std::uint8_t>(~FIL_HDL_OPEN);
    }
    cache_drop_slot(s);
}

bool fil_mount(fil_slot s) {
    fil_unmount(s);
    fil_lock lk;
    std::uint8_t hdr[kImgSector];
    if (fil_read(fil_addr(s, 0), hdr, kImgSector) != FIL_OK)
        return false;
    if ((std::memcmp(hdr + 16, "DSKIMG", 6) != 0 && std::memcmp(hdr + 16, "DSDIMG", 6) != 0) ||
        utl_le_u16(hdr + 22) != kImgSector)
        return false;
    bool any = false;
    for (unsigned p = 0; p < 4; ++p) {
        if (utl_le_u32(hdr + 446 + 16 * p + 12) == 0)
            break;
        if (mount_partition(s, p, hdr))
            any = true;
        else
            g_fil.img[p * 8 + s].mounted = false;
    }
    return any;
}

int fil_img_check_header(fil_slot slot) {
    if (slot >= FIL_SLOT_COUNT)
        return 0;
    fil_lock lk;
    std::uint8_t hdr[kImgSector];
    if (fil_read(fil_addr(slot, 0), hdr, kImgSector) != FIL_OK)
        return 0;
    if (std::memcmp(hdr + 16, "DSKIMG", 6) == 0)
        return 1;
    if (std::memcmp(hdr + 16, "DSDIMG", 6) == 0)
        return 2;
    return 0;
}

int fil_img_info_get(unsigned image, fil_img_info *info) {
    if (image >= FIL_IMAGES)
        return FIL_ERR;
    fil_lock lk;
    const fil_img_rec &img = g_fil.img[image];
    if (!img.mounted)
        return FIL_ERR;
    *info = fil_img_info{};
    info->sector_size = img.sector_size;
    info->sectors_per_block = static_cast<std::uint16_t>(1u << img.block_exp);
    info->total_blocks = img.total_blocks;
    info->used_blocks = img.used_blocks;
    info->version_major = img.version[0];
    info->version_minor = img.version[1];
    info->update_month = img.update[0];
    info->update_year = img.update[1];
    info->hdr_byte14 = img.byte14;
    info->dir_start = img.dir_start_byte;
    std::memcpy(info->hdr_bytes48, img.bytes48, 9);
    info->creation_month = img.cr_month;
    info->creation_day = img.cr_day;
    info->creation_year = img.cr_year;
    info->creation_hour = img.cr_hour;
    info->creation_minute = img.cr_minute;
    info->creation_second = img.cr_second;
    std::memcpy(info->description, img.description, sizeof info->description);
    return FIL_OK;
}

int fil_sub_open(fil_sub_hdl **out, const char *name, std::uint16_t hint) {
    fil_lock lk;
    fil_sub_hdl *h = nullptr;
    {
        fil_prio_raise prio;
        for (auto &c : g_fil.hdl) {
            if (!hdl_open(&c)) {
                h = &c;
                break;
            }
        }
        if (!h)
            return FIL_ERR;
        std::memset(h, 0, sizeof *h);
        h->flags = FIL_HDL_OPEN;
        h->dir_pos = kNone16;
        h->sector = kNoSector;
    }
    auto give_back = [&](int rc) {
        h->flags = 0;
        return rc;
    };
    if (!parse_name(name, h))
        return give_back(FIL_ERR);
    h->flags = slot_flags(h->image);
    const fil_img_rec &img = g_fil.img[h->image];
    if (!img.mounted)
        return give_back(FIL_ERR);

    std::uint8_t entry[kImgSector];
    std::uint16_t pos;
    bool hit;
    const int rc = find_part(h->image, h->name, 0, hint == FIL_NO_HINT ? img.dir_start : hint,
                             entry, &pos, &hit);
    if (rc != FIL_OK)
        return give_back(rc);
    std::memcpy(h->name, entry + 1, 11); // the actual name: wildcards resolved
    h->flags = static_cast<std::uint8_t>(slot_flags(h->image) | (entry[16] & FIL_HDL_ENTRY_FLAGS));
    h->dir_pos = pos;
    h->size = utl_le_u32(entry + 12);
    h->position = 0;
    h->sector = kNoSector;
    h->first_sector = img.contiguous ? std::uint32_t(utl_le_u16(entry + 32)) << img.block_exp : 0;
    h->part_pos = pos;
    *out = h;
    return FIL_OK;
}

int fil_sub_read(fil_sub_hdl *h, void *buffer, std::uint32_t n) {
    tsk_check_terminate();
    fil_lock lk;
    if (!hdl_open(h) || h->position < 0)
        return FIL_ERR;
    const std::uint32_t start = static_cast<std::uint32_t>(h->position);
    if (std::uint64_t(start) + n > h->size)
        return FIL_ERR_EOF;
    auto *out = static_cast<std::uint8_t *>(buffer);
    std::uint32_t pos = start;
    std::uint32_t left = n;
    while (left) {
        const std::uint32_t sector = pos / kImgSector;
        if (h->sector != sector || !h->data) {
            if (sctr_load(h, sector) != FIL_OK || !h->data) {
                h->position = static_cast<std::int32_t>(start);
                return FIL_ERR;
            }
        }
        const std::uint32_t off = pos % kImgSector;
        const std::uint32_t take = left < kImgSector - off ? left : kImgSector - off;
        std::memcpy(out, h->data + off, take);
        out += take;
        pos += take;
        left -= take;
        h->position = static_cast<std::int32_t>(pos);
    }
    return FIL_OK;
}

int fil_sub_read_heads(fil_sub_hdl *h, std::uint32_t sector, std::uint32_t count,
                       std::uint32_t head, void *buffer) {
    tsk_check_terminate();
    fil_lock lk;
    if (!hdl_open(h) || head > kImgSector)
        return FIL_ERR;
    if (count == 0)
        return FIL_OK;
    if ((std::uint64_t(sector) + count - 1) * kImgSector >= h->size)
        return FIL_ERR_EOF;
    auto *out = static_cast<std::uint8_t *>(buffer);
    for (std::uint32_t k = 0; k < count; ++k, out += head) {
        const std::uint32_t n = sector + k;
        if ((h->sector != n || !h->data) && (sctr_load(h, n) != FIL_OK || !h->data))
            return FIL_ERR;
        const std::uint32_t left = h->size - n * kImgSector;
        const std::uint32_t take = left < head ? left : head;
        if (take == 32)
            std::memcpy(out, h->data, 32); // a directory entry's head: a copy of known size
        else
            std::memcpy(out, h->data, take);
        h->position = static_cast<std::int32_t>(n * kImgSector + take);
    }
    return FIL_OK;
}

int fil_sub_close(fil_sub_hdl **hdl) {
    if (!hdl)
        return FIL_ERR;
    fil_lock lk;
    fil_sub_hdl *h = *hdl;
    if (!hdl_open(h))
        return FIL_ERR;
    fil_prio_raise prio;
    hdl_drop_sector(h);
    h->flags = 0;
    *hdl = nullptr;
    return 0;
}

int fil_sub_sctr_load(fil_sub_hdl *h, std::uint32_t sector) {
    fil_lock lk;
    if (!hdl_open(h))
        return FIL_ERR;
    return sctr_load(h, sector);
}

void fil_sub_name(const fil_sub_hdl *h, char out[9]) {
    fil_lock lk;
    if (!hdl_open(h))
        return;
    int n = 8;
    while (n > 0 && h->name[n - 1] == ' ')
        --n;
    std::memcpy(out, h->name, static_cast<std::size_t>(n));
    out[n] = '\0';
}
