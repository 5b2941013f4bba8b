// The map-list builder: the map list made from the mounted containers. Each container's directory
// is checksummed; stored records of a container with the same checksum and total size are taken
// as they are, and only new or changed containers are read map by map. The new list is made aside
// and installed at once when the build ends.

#include "MDB/mdb_find.h"
#include "MDB/mdb_int.h"
#include "MDB/mdb_lbl.h"
#include "MDB/mdb_lst_int.h"
#include "MDB/mdb_mdr.h"
#include "MDB/mdb_rgn.h"
#include "MDB/mdb_srt.h"

#include "FIL/fil.h"
#include "NVM/nvm.h"
#include "TSK/tsk.h"
#include "VPM/vpm.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr nvm_tag_id kListTag = 4122;
constexpr nvm_tag_id kSetTag = 4123;
constexpr nvm_tag_id kIdxTag = 4362;
constexpr nvm_tag_id kFeatTag = 4412;

constexpr vpm_evt_code kEvtBuildFailed = 194;
constexpr vpm_evt_code kEvtChunksFull = 195;
constexpr vpm_evt_code kEvtNoRouting = 197;
constexpr vpm_evt_code kEvtFeatures = 199;
constexpr vpm_evt_code kEvtBuildStart = 200;

constexpr std::uint32_t kCrcInit = 0xFFFFFBFE;
constexpr std::uint32_t kTrimBytes = 0x30D0F;
constexpr unsigned kFeatRec = 8 + MDB_FEAT_SIZE;
constexpr unsigned kIdxMax = 10, kIdxEntry = 20, kSetEntry = 4, kHdr = 12;
constexpr unsigned kSrtMax = 75;
constexpr unsigned kTexts = 4, kTextLen = 100;
constexpr unsigned kMpsMaxL = 256;

// A container's identity: the checksum of its directory and the total size of its subfiles.
struct Identity {
    std::uint32_t crc = 0, total = 0;
    bool operator==(const Identity &) const = default;
};

// The identity inside a stored record: at 8 in map-list records, at 4 in map-set and
// product-index records, at 0 in feature records.
unsigned ident_at(nvm_tag_id tag) {
    return tag == kListTag ? 8 : tag == kFeatTag ? 0 : 4;
}

bool has_identity(nvm_tag_id tag, const std::uint8_t *p, std::uint32_t size, Identity id) {
    const unsigned at = ident_at(tag);
    return size >= at + 8 && utl_le_u32(p + at) == id.crc && utl_le_u32(p + at + 4) == id.total;
}

// A stored chunk read in place. The records of these tags change only under the records lock,
// which a build holds throughout: the bytes stay put until the build itself rewrites or deletes
// the chunk.
struct Stored {
    nvm_chunk_ref ref = nullptr;
    const std::uint8_t *data = nullptr;
    std::uint32_t size = 0;
};

// The live chunks of the builder's tags, as one build sees them: each tag is walked once, and
// again only after the build changed it. Every write and delete of these tags in a build goes
// through here. A tag's list holds until the next `live` of that tag after a change.
class Records {
public:
    const std::vector<Stored> &live(nvm_tag_id tag) {
        Tag &t = of(tag);
        if (!t.valid) {
            t.live.clear();
            nvm_chunk_ref ref = nullptr;
            for (std::uint32_t size = nvm_get(tag, &ref); size != NVM_NONE;
                 size = nvm_get(tag, &ref))
                t.live.push_back({ref, static_cast<const std::uint8_t *>(ref), size});
            t.valid = true;
        }
        return t.live;
    }
    // The live chunks of a tag with the container's identity, into `out`.
    void of_identity(nvm_tag_id tag, Identity id, std::vector<Stored> &out) {
        out.clear();
        for (const Stored &s : live(tag))
            if (has_identity(tag, s.data, s.size, id))
                out.push_back(s);
    }
    void remove(nvm_tag_id tag, nvm_chunk_ref ref) {
        if (!ref)
            return;
        nvm_delete(ref);
        of(tag).valid = false;
    }
    // Writes the bytes into the referenced chunk, or into a new one when *ref is null.
    void write(nvm_tag_id tag, const std::uint8_t *bytes, std::size_t size, nvm_chunk_ref *ref) {
        nvm_write(tag, bytes, static_cast<std::uint32_t>(size), ref);
        of(tag).valid = false;
    }
    nvm_chunk_ref write_new(nvm_tag_id tag, const std::vector<std::uint8_t> &bytes) {
        nvm_chunk_ref ref = nullptr;
        write(tag, bytes.data(), bytes.size(), &ref);
        return ref;
    }
    // Deletes every stored record of the tags with the identity.
    void delete_identity(Identity id, std::initializer_list<nvm_tag_id> tags) {
        for (nvm_tag_id tag : tags) {
            std::vector<Stored> gone;
            of_identity(tag, id, gone);
            for (const Stored &s : gone)
                remove(tag, s.ref);
        }
    }

private:
    struct Tag {
        nvm_tag_id id;
        bool valid = false;
        std::vector<Stored> live;
    };
    std::array<Tag, 4> m_tags{
        {{kListTag, false, {}}, {kSetTag, false, {}}, {kIdxTag, false, {}}, {kFeatTag, false, {}}}};
    Tag &of(nvm_tag_id tag) {
        for (Tag &t : m_tags)
            if (t.id == tag)
                return t;
        tsk_assert_fail(__FILE__, __LINE__);
    }
};

// One row of the directory table: a map's subfile entries by name.
struct Row {
    std::string name;
    std::array<std::uint16_t, 6> hint; // TRE, LBL, RGN, NET, NOD, DEM
};

struct IdxName {
    std::string name;
    std::uint16_t entry;
};

struct SrtEntry {
    std::uint16_t entry;
    std::uint8_t slot;
    std::string name;
    bool listed = false;
    std::vector<mdb_srt_id> ids; // its (sort id, second id) pairs
};

// A map subfile's directory entry: name, kind (the order of Row::hint) and position.
struct DirEnt {
    std::array<char, 8> name;
    std::uint8_t kind;
    std::uint16_t pos;
};

// What the scan of a container's directory gives.
struct Scan {
    Identity id;
    std::uint16_t tre_count = 0;
    std::uint16_t mps = FIL_NO_HINT;
    std::vector<IdxName> indexes;
    std::vector<DirEnt> ents; // the map subfiles in directory order
};

// The directory table: a row per map name, the maps with a TRE in the order of their TRE entries.
std::vector<Row> make_rows(const Scan &sc) {
    std::vector<Row> rows;
    std::unordered_map<std::string, std::size_t> row_of;
    std::vector<std::pair<std::uint16_t, std::size_t>> tre_rows; // TRE position, row
    for (const DirEnt &d : sc.ents) {
        std::string nm(d.name.data(), 8);
        while (!nm.empty() && (nm.back() == ' ' || nm.back() == '\0'))
            nm.pop_back();
        auto [it, added] = row_of.try_emplace(nm, rows.size());
        if (added) {
            Row r{nm, {}};
            r.hint.fill(FIL_NO_HINT);
            rows.push_back(r);
        }
        rows[it->second].hint[d.kind] = d.pos;
        if (d.kind == 0)
            tre_rows.emplace_back(d.pos, it->second);
    }
    std::sort(tre_rows.begin(), tre_rows.end());
    std::vector<Row> maps;
    maps.reserve(tre_rows.size());
    for (const auto &[pos, r] : tre_rows)
        maps.push_back(rows[r]);
    return maps;
}

struct Text {
    std::uint32_t ref, key;
    std::string text;
};

// The work of one build.
struct Build {
    std::unique_ptr<mdb_lst> list = std::make_unique<mdb_lst>();
    mdb_map_ctx *ctx = nullptr;
    std::vector<SrtEntry> srts;                                    // over the whole build
    std::vector<std::pair<mdb_map_key, std::uint32_t>> road_flags; // maps with sorted roads
    std::array<std::uint8_t, MDB_FEAT_SIZE> feat{};
    std::vector<Text> texts;
    bool built_any = false, built_other = false;
    Records records;
    bool stale_gone = false;                     // map lists of another format deleted
    std::vector<Stored> lists, sets, idx, feats; // of the container being taken
};

bool stopped() {
    return mdb_stop_flag();
}

unsigned base_slot() {
    return fil_slot_of_image_kind(3);
}

std::string trimmed(const std::uint8_t *p, unsigned n) {
    std::string s(reinterpret_cast<const char *>(p), n);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
        s.pop_back();
    return s;
}

Identity slot_identity(const mdb_lst &l, unsigned slot) {
    if (l.slot[slot].chunks.empty())
        return {};
    const std::uint8_t *r = l.slot[slot].chunks[0]->list.bytes.data();
    return {utl_le_u32(r + 8), utl_le_u32(r + 12)};
}

// The lower slot that lists a container of this identity already (one image in the store and on
// a card): both would share the stored records, and a rewrite for one would leave the other on
// freed bytes. -1 when none does.
int listed_in(const mdb_lst &l, unsigned slot, Identity id) {
    for (unsigned s = 0; s < slot; ++s)
        if (!l.slot[s].chunks.empty() && slot_identity(l, s) == id)
            return static_cast<int>(s);
    return -1;
}

// The directory is read a block of sectors at a time; of each sector only its entry's first bytes
// are used (the first sector's whole).
constexpr std::uint32_t kDirBlock = 32, kDirHead = 32;
using DirHeads = std::array<std::uint8_t, kDirBlock * kDirHead>;

// Reads the used bytes of the block of directory sectors from `idx` on: false when one of the
// block's sectors cannot be read.
bool read_heads(fil_sub_hdl *dir, std::uint32_t idx, std::array<std::uint8_t, 512> &first,
                DirHeads &heads) {
    const std::uint32_t end = std::min<std::uint32_t>(dir->size, (idx + kDirBlock) * 512);
    const std::uint32_t count = (end - idx * 512 + 511) / 512;
    if (idx > 0)
        return fil_sub_read_heads(dir, idx, count, kDirHead, heads.data()) == FIL_OK;
    return fil_sub_read_heads(dir, 0, 1, 512, first.data()) == FIL_OK &&
           (count == 1 ||
            fil_sub_read_heads(dir, 1, count - 1, kDirHead, heads.data() + kDirHead) == FIL_OK);
}

// A subfile kind (the three letters of a directory entry's extension) as one number.
constexpr std::uint32_t ext_code(const char *ext) {
    return std::uint32_t{static_cast<std::uint8_t>(ext[0])} |
           std::uint32_t{static_cast<std::uint8_t>(ext[1])} << 8 |
           std::uint32_t{static_cast<std::uint8_t>(ext[2])} << 16;
}
std::uint32_t ext_code(const std::uint8_t *ext) {
    return std::uint32_t{ext[0]} | std::uint32_t{ext[1]} << 8 | std::uint32_t{ext[2]} << 16;
}

// A map subfile's kind (the order of Row::hint) by its extension code; -1 for another subfile.
int map_kind(std::uint32_t code) {
    switch (code) {
    case ext_code("TRE"):
        return 0;
    case ext_code("LBL"):
        return 1;
    case ext_code("RGN"):
        return 2;
    case ext_code("NET"):
        return 3;
    case ext_code("NOD"):
        return 4;
    case ext_code("DEM"):
        return 5;
    default:
        return -1;
    }
}

// Notes a map subfile of the directory entry `e`, written in place (the scan's hot path).
void add_ent(Scan &out, const std::uint8_t *e, std::uint8_t kind, std::uint16_t pos) {
    DirEnt &d = out.ents.emplace_back();
    std::memcpy(d.name.data(), e + 1, 8);
    d.kind = kind;
    d.pos = pos;
}

// Reads the directory of a slot's container into the scan: false when it cannot be opened.
bool scan(Build &b, unsigned slot, Scan &out) {
    char name[] = "0:.";
    name[0] = static_cast<char>('0' + slot);
    fil_sub_hdl *dir = nullptr;
    if (fil_sub_open(&dir, name, FIL_NO_HINT) != FIL_OK)
        return false;
    fil_img_info info{};
    fil_img_info_get(slot, &info);
    const unsigned dir_start = info.dir_start ? info.dir_start : 256;
    std::uint32_t crc = kCrcInit;
    // Each entry's first 32 bytes (the first entry whole) go into the checksum, a block at a time;
    // a block with a sector that cannot be read ends the scan before its first entry.
    std::array<std::uint8_t, 512> first{};
    DirHeads heads{};
    const std::uint32_t size = dir->size;
    const std::uint32_t entries =
        size < 512 ? 0 : std::min<std::uint32_t>((size - 32) / 512 + 1, 0xFFFF);
    out.ents.reserve(entries);
    for (std::uint32_t idx = 0; idx < entries; ++idx) {
        const std::uint32_t in_block = idx % kDirBlock;
        if (in_block == 0) {
            if (!read_heads(dir, idx, first, heads))
                break;
            const std::uint32_t n = std::min(kDirBlock, entries - idx);
            if (idx == 0)
                crc = mdb_crc32(crc, first.data(), first.size());
            crc = mdb_crc32(crc, heads.data() + (idx == 0 ? kDirHead : 0),
                            (idx == 0 ? n - 1 : n) * kDirHead);
        }
        const std::uint8_t *e = idx == 0 ? first.data() : heads.data() + in_block * kDirHead;
        if (idx < dir_start || e[0] != 1 || e[17] != 0)
            continue;
        out.id.total += utl_le_u32(e + 12);
        const auto pos = static_cast<std::uint16_t>(idx);
        const std::uint32_t code = ext_code(e + 9);
        switch (code) {
        case ext_code("MPS"):
            if (out.mps == FIL_NO_HINT)
                out.mps = pos;
            break;
        case ext_code("MDR"):
            if (out.indexes.size() < kIdxMax)
                out.indexes.push_back({trimmed(e + 1, 8), pos});
            break;
        case ext_code("SRT"):
            if (b.srts.size() < kSrtMax)
                b.srts.push_back(
                    {pos, static_cast<std::uint8_t>(slot), trimmed(e + 1, 8), false, {}});
            break;
        default:
            // The map subfiles are sorted into rows only when the container is read map by map.
            if (const int kind = map_kind(code); kind >= 0) {
                if (kind == 0)
                    ++out.tre_count;
                add_ent(out, e, static_cast<std::uint8_t>(kind), pos);
            }
            break;
        }
    }
    fil_sub_close(&dir);
    out.id.crc = ~crc;

    return true;
}

// ---------------------------------------------------------------------------------------------
// Stored records of a container

// Whether a container's stored records are damaged: then it counts as changed.
const char *bld_db_lst_damaged(const std::vector<Stored> &lists, const std::vector<Stored> &sets,
                               const std::vector<Stored> &idx, const std::vector<Stored> &feats) {
    for (const Stored &s : lists) {
        const auto n = static_cast<std::int16_t>(utl_le_u16(s.data + 2));
        if (n < 1 || n > static_cast<int>(MDB_CHUNK_MAPS) ||
            s.size != MDB_LST_HDR + MDB_REC_SIZE * static_cast<unsigned>(n) ||
            (s.data[1] & 0x1F) > kTexts)
            return "a map list whose size does not fit its count";
    }
    for (const Stored &s : sets) {
        const auto n = static_cast<std::int16_t>(utl_le_u16(s.data));
        if (n < 0 || n > static_cast<int>(MDB_CHUNK_MAPS) ||
            s.size < kHdr + kSetEntry * static_cast<unsigned>(n))
            return "a map set shorter than its count";
    }
    for (const Stored &s : idx) {
        const unsigned n = utl_le_u16(s.data);
        if (n > kIdxMax || s.size != kHdr + kIdxEntry * n)
            return "a product-index record whose size does not fit its count";
    }
    for (const Stored &s : feats)
        if (s.size != kFeatRec)
            return "a feature record of another size";
    return nullptr;
}

// A new map set of a chunk: every map switched on.
std::vector<std::uint8_t> new_set(const mdb_lst_chunk &c, Identity id) {
    std::vector<std::uint8_t> set(kHdr + kSetEntry * c.maps, 0);
    utl_le_put16(set.data(), c.maps);
    utl_le_put32(set.data() + 4, id.crc);
    utl_le_put32(set.data() + 8, id.total);
    for (unsigned i = 0; i < c.maps; ++i)
        utl_le_put32(
            set.data() + kHdr + kSetEntry * i,
            (mdb_rec_key(c.list.bytes.data() + MDB_LST_HDR + MDB_REC_SIZE * i) & 0x0FFFFFFF) |
                0x80000000u);
    return set;
}

// Takes a container's stored records into the new list: true when taken, false when the container
// must be read anew (its records are then deleted).
bool take_stored(Build &b, unsigned slot, const Scan &sc) {
    mdb_lst &l = *b.list;
    Records &rec = b.records;
    // Records of another format are stale. The builder writes none, so once is enough.
    if (!b.stale_gone) {
        b.stale_gone = true;
        std::vector<nvm_chunk_ref> stale;
        for (const Stored &s : rec.live(kListTag))
            if (s.size < 2 || (s.data[1] >> 5) != 5)
                stale.push_back(s.ref);
        for (nvm_chunk_ref r : stale)
            rec.remove(kListTag, r);
    }
    std::vector<Stored> &lists = b.lists, &sets = b.sets, &idx = b.idx, &feats = b.feats;
    rec.of_identity(kListTag, sc.id, lists);
    if (lists.empty())
        return false;
    rec.of_identity(kSetTag, sc.id, sets);
    rec.of_identity(kIdxTag, sc.id, idx);
    rec.of_identity(kFeatTag, sc.id, feats);
    if (feats.empty())
        return false;
    if (const char *why = bld_db_lst_damaged(lists, sets, idx, feats)) {
        err_log("Maps of slot %u are read again: %s", slot, why);
        return false;
    }
    bool complete = false;
    for (const Stored &s : lists) {
        int status = 0;
        if (!mdb_lst_add(l, slot, s.data, s.size, s.ref, &status)) {
            mdb_lst_slot_drop(l, slot);
            return false; // out of chunks, or refused: read anew
        }
        complete = complete || (s.data[0] & 0x80);
    }
    if (l.slot[slot].count < sc.tre_count) {
        if (l.used < MDB_CHUNKS)
            complete = false;
        else
            vpm_event(kEvtChunksFull);
    }
    if (!complete) {
        mdb_lst_slot_drop(l, slot);
        return false;
    }
    // Map sets: each to the chunk whose first map it starts with; one that belongs to no chunk
    // (also one too short to name a first map) is deleted.
    for (const Stored &s : sets) {
        mdb_lst_chunk *to = nullptr;
        if (s.size >= kHdr + kSetEntry) {
            const std::uint32_t first = utl_le_u32(s.data + kHdr) & 0x0FFFFFFF;
            const unsigned n = utl_le_u16(s.data);
            for (const auto &c : l.slot[slot].chunks)
                if (!to && c->set.bytes.empty() && c->maps == n &&
                    (mdb_rec_key(c->list.bytes.data() + MDB_LST_HDR) & 0x0FFFFFFF) == first)
                    to = c.get();
        }
        if (!to || !mdb_lst_set_attach(*to, s.data, s.size, s.ref))
            rec.remove(kSetTag, s.ref);
    }
    for (const auto &c : l.slot[slot].chunks) {
        if (!c->set.bytes.empty())
            continue;
        const std::vector<std::uint8_t> set = new_set(*c, sc.id);
        mdb_lst_set_attach(*c, set.data(), set.size(), rec.write_new(kSetTag, set));
    }
    // The product indexes, made in this slot or corrected to it.
    for (std::size_t i = 0; i < idx.size(); ++i) {
        if (i > 0) {
            rec.remove(kIdxTag, idx[i].ref);
            continue;
        }
        nvm_chunk_ref ref = idx[i].ref;
        std::vector<std::uint8_t> bytes(idx[i].data, idx[i].data + idx[i].size);
        bool moved = false;
        const unsigned n = utl_le_u16(bytes.data());
        for (unsigned k = 0; k < n; ++k) {
            std::uint8_t &s = bytes[kHdr + kIdxEntry * k];
            moved = moved || s != slot;
            s = static_cast<std::uint8_t>(slot);
        }
        if (moved)
            rec.write(kIdxTag, bytes.data(), bytes.size(), &ref);
        mdb_lst_idx_attach(l, slot, bytes.data(), bytes.size(), ref);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Reading a container's maps

// Whether the map's point overview lists one of the types (at any level).
bool points_have(mdb_map_ctx *ctx, std::initializer_list<std::uint16_t> types) {
    const std::vector<std::uint16_t> list(types);
    const mdb_type_filt filt{list.data(), static_cast<std::uint16_t>(list.size()), 1, nullptr};
    const void *saved = ctx->iter[MDB_POINTS].type_filter;
    ctx->iter[MDB_POINTS].type_filter = &filt;
    std::uint16_t found = 0;
    unsigned count = 0;
    const int rc = mdb_tre_ovw_points(ctx, &found, 1, &count, nullptr, nullptr, 0, nullptr);
    ctx->iter[MDB_POINTS].type_filter = saved;
    return (rc == 0 || rc == 2) && count > 0;
}

// The container's first sort table with a descriptor for the map's sort ids.
std::uint16_t srt_of_map(const Build &b, unsigned slot, const mdb_map_ctx *ctx) {
    const std::uint16_t id = ctx->lbl.sort_id1, second = ctx->lbl.sort_id2 & 0x7FFF;
    for (const SrtEntry &s : b.srts)
        if (s.slot == slot)
            for (const mdb_srt_id &p : s.ids)
                if (p.sort_id == id && p.second_id >= second)
                    return s.entry;
    return FIL_NO_HINT;
}

void list_srts(Build &b, unsigned slot) {
    unsigned pairs = 0;
    for (const SrtEntry &s : b.srts)
        pairs += static_cast<unsigned>(s.ids.size());
    for (SrtEntry &s : b.srts) {
        if (s.slot != slot || s.listed)
            continue;
        s.listed = true;
        const std::string name =
            std::string(1, static_cast<char>('0' + slot)) + ":" + s.name + ".SRT";
        fil_sub_hdl *h = nullptr;
        if (fil_sub_open(&h, name.c_str(), s.entry) != FIL_OK)
            continue;
        mdb_srt_id ids[kSrtMax];
        unsigned count = 0;
        if (pairs < kSrtMax && mdb_srt_list(h, ids, kSrtMax - pairs, &count) == 0) {
            s.ids.assign(ids, ids + count);
            pairs += count;
        }
        fil_sub_close(&h);
    }
}

std::uint8_t *rec_at(mdb_lst_chunk &c, unsigned i) {
    return c.list.bytes.data() + MDB_LST_HDR + MDB_REC_SIZE * i;
}

// Reads one map of a chunk into its record: false when it cannot be read.
bool read_map(Build &b, unsigned slot, const Scan &sc, mdb_lst_chunk &c, unsigned i, const Row &row,
              mdb_map_id id) {
    if (stopped())
        return false;
    mdb_map_ctx *ctx = b.ctx;
    const std::string name = std::string(1, static_cast<char>('0' + slot)) + ":" + row.name;
    if (mdb_map_open_files(ctx, name.c_str(), "", id) != 0) {
        err_log("Map %s cannot be opened", name.c_str());
        return false;
    }
    std::uint8_t *rec = rec_at(c, i);
    mdb_map_info info{};
    std::uint32_t refs[kTexts] = {};
    bool ok = mdb_map_info_get(ctx, &info, kTexts, refs) == 0;
    if (ok) {
        utl_le_put16(rec + 2 * MDB_SUB_SRT, srt_of_map(b, slot, ctx));
        if (info.flags & 0x4)
            b.road_flags.emplace_back(info.key, ctx->net.flags);
        char text[kTextLen + 1];
        auto read_text = [&](std::uint32_t ref) {
            mdb_lbl_ref r = ref;
            return mdb_obj_lbl_get(ctx, &r, MDB_LBL_REF, text, sizeof text, 0) == 0;
        };
        if (info.prod_kind == 17)
            ++info.prio;
        else if (info.prod_kind == 18 && info.prio == 26)
            info.prio = 27;
        else if (info.prod_kind == 11 && info.prio == 25 && refs[1] != 0 && refs[1] != 0xFFFFFFFF &&
                 read_text(refs[1]) && std::strncmp(text, "FSM", 3) == 0)
            info.prio = 25 + 28;
        // The summary first: the category masks look the map's product kind up in its record.
        mdb_map_info_pack(info, rec + 28);
        std::uint32_t masks[2];
        mdb_map_cat_masks(ctx, masks);
        utl_le_put32(rec + 20, masks[0]);
        utl_le_put32(rec + 24, masks[1]);
        std::uint32_t f = info.flags;
        const bool plain = ctx->tre.ovw[MDB_POINTS].count > 0;
        if (plain && points_have(ctx, {0x12}))
            f |= 1u << 25;
        if (ctx->tre.ext_ovw[MDB_POINTS].count > 0 &&
            points_have(ctx, {0x102, 0x101, 0x107, 0x104, 0x109}))
            f |= 1u << 29;
        if (plain && points_have(ctx, {100, 101, 102})) {
            f |= 1u << 26;
            if (!(f & 0x10) && !points_have(ctx, {0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F, 0x30}))
                f &= ~(1u << 18);
        }
        if (ctx->lbl.xrec_size != 0)
            f |= 1u << 24;
        mdb_feat_evt evt{ctx, b.feat.data(), MDB_FEAT_SIZE, f};
        vpm_event_arg(kEvtFeatures, &evt);
        if (sc.mps != FIL_NO_HINT)
            f |= 1u << 10;
        info.flags = f;
        mdb_map_info_pack(info, rec + 28);
        for (unsigned k = 1; k < kTexts && b.texts.size() < kTexts; ++k) {
            if (refs[k] == 0 || refs[k] == 0xFFFFFFFF)
                break;
            if (!read_text(refs[k]))
                continue;
            const bool known = std::any_of(b.texts.begin(), b.texts.end(),
                                           [&](const Text &t) { return t.text == text; });
            if (!known)
                b.texts.push_back({refs[k], info.key, text});
        }
    } else {
        err_log("Map %s cannot be read", name.c_str());
    }
    mdb_map_close(ctx);
    return ok;
}

// Reads the container's product file into the chunk's records: false when it is damaged.
bool read_product_file(const Scan &sc, unsigned slot, mdb_lst_chunk &c) {
    char name[] = "0:????????.MPS";
    name[0] = static_cast<char>('0' + slot);
    fil_sub_hdl *h = nullptr;
    if (fil_sub_open(&h, name, sc.mps) != FIL_OK) {
        err_log("Product file of slot %u cannot be opened", slot);
        return false;
    }
    const std::uint32_t size = h->size;
    std::uint32_t pos = 0;
    unsigned keyless = 0;
    const char *why = nullptr;
    std::uint8_t d[kMpsMaxL];
    while (!why && pos < size) {
        std::uint8_t head[3];
        if (size - pos < 3 || mdb_sub_read_at(h, pos, head, 3) != 0) {
            why = "a record running past the file";
            break;
        }
        const unsigned len = utl_le_u16(head + 1);
        if (len > size - pos - 3) {
            why = "a record running past the file";
            break;
        }
        if (head[0] == 'L') {
            if (len > kMpsMaxL) {
                why = "a product record longer than 256 bytes";
                break;
            }
            if (len < 8 || mdb_sub_read_at(h, pos + 3, d, static_cast<std::uint16_t>(len)) != 0) {
                why = "a product record without its texts";
                break;
            }
            const std::uint16_t product = utl_le_u16(d + 2);
            unsigned p = 8;
            for (unsigned t = 0; t < 3 && !why; ++t) {
                const auto *nul = static_cast<const std::uint8_t *>(std::memchr(d + p, 0, len - p));
                if (!nul)
                    why = "a product text not ended inside its record";
                else
                    p = static_cast<unsigned>(nul - d) + 1;
            }
            if (why)
                break;
            if (p + 8 <= len) {
                bool ended = false;
                for (unsigned q = p; q + 4 <= len - 4 && !ended; q += 4) {
                    const std::uint32_t key = utl_le_u32(d + q);
                    ended = key == 0;
                    for (unsigned i = 0; i < c.maps && !ended; ++i)
                        if (mdb_rec_key(rec_at(c, i)) == key) {
                            utl_le_put32(rec_at(c, i) + 16, pos);
                            utl_le_put16(rec_at(c, i) + 70, product);
                        }
                }
                if (!ended)
                    why = "a key list not ended inside its record";
            } else if (keyless < c.maps) {
                utl_le_put32(rec_at(c, keyless++) + 16, pos);
            }
        }
        pos += 3 + len;
    }
    fil_sub_close(&h);
    if (why)
        err_log("Product file of slot %u refused: %s", slot, why);
    return !why;
}

// The flags word of a product index from its header and section 9.
std::uint32_t index_flags(const mdb_mdr_ctx &x) {
    std::uint32_t f = 0;
    bool first_done = false, second_done = false;
    for (std::uint32_t n = 1; n <= x.sect[9].count && !(first_done && second_done); ++n) {
        mdb_mdr_s9 r{};
        if (mdb_mdr_rd_s9_rec(&x, &r, n) != 0)
            break;
        if (!first_done) {
            if (r.group == 1)
                f |= 0x1;
            if (r.group >= 2 && r.group <= 8) {
                f |= 0x10;
                first_done = true;
            }
        }
        if (!second_done && r.group >= 11 && r.group <= 14) {
            f |= r.group == 14 ? 1u << 28 : 1u << 27;
            second_done = true;
        }
    }
    if (x.sect[7].count > 0)
        f |= 0x4;
    if (x.sect[20].count > 0)
        f |= 0x20;
    if ((x.sect[7].flags >> 6) & 7)
        f |= 0x40;
    return f;
}

// Reads the product indexes of a slot's container into a product-index record.
std::vector<std::uint8_t> read_indexes(Build &b, unsigned slot, const Scan &sc) {
    std::vector<std::uint8_t> rec(kHdr, 0);
    utl_le_put32(rec.data() + 4, sc.id.crc);
    utl_le_put32(rec.data() + 8, sc.id.total);
    auto x = std::make_unique<mdb_mdr_ctx>();
    unsigned n = 0;
    for (const IdxName &ix : sc.indexes) {
        const std::string name = std::string(1, static_cast<char>('0' + slot)) + ":" + ix.name;
        std::uint32_t first = 0;
        if (mdb_mdr_open(x.get(), name.c_str(), nullptr, MDB_NO_MAP) != 0 ||
            mdb_mdr_rd_idx(x.get(), 1, &first) != 0) {
            err_log("Product index %s left out: it cannot be read", name.c_str());
            mdb_mdr_close(x.get());
            continue;
        }
        std::array<std::uint8_t, kIdxEntry> e{};
        e[0] = static_cast<std::uint8_t>(slot);
        utl_le_put16(e.data() + 2, ix.entry);
        utl_le_put16(e.data() + 4, FIL_NO_HINT);
        utl_le_put32(e.data() + 8, first);
        const mdb_map_id id = mdb_map_id_of_key(first);
        if (const mdb_map_rec *m = id == MDB_NO_MAP ? nullptr : mdb_map_get(id)) {
            utl_le_put16(e.data() + 4, mdb_rec_hint(m, MDB_SUB_SRT));
            const std::uint32_t flags = index_flags(*x);
            utl_le_put32(e.data() + 12, flags);
            mdb_feat_evt evt{nullptr, b.feat.data(), MDB_FEAT_SIZE, flags};
            vpm_event_arg(kEvtFeatures, &evt);
            std::uint32_t roads = 0;
            for (std::uint32_t k = 1; (flags & 0x4) && k <= x->sect[1].count; ++k) {
                std::uint32_t key = 0;
                if (mdb_mdr_rd_idx(x.get(), k, &key) != 0)
                    break;
                const auto noted = std::find_if(b.road_flags.begin(), b.road_flags.end(),
                                                [key](const auto &p) { return p.first == key; });
                if (noted != b.road_flags.end()) {
                    roads |= noted->second;
                } else if (mdb_map_open(b.ctx, mdb_map_id_of_key(key)) == 0) {
                    roads |= b.ctx->net.flags;
                    mdb_map_close(b.ctx);
                }
            }
            utl_le_put32(e.data() + 16, roads);
        }
        mdb_mdr_close(x.get());
        rec.insert(rec.end(), e.begin(), e.end());
        ++n;
    }
    utl_le_put16(rec.data(), static_cast<std::uint16_t>(n));
    return rec;
}

// Drops what a failed build of a slot made: its chunks and their stored records.
void drop_slot(Build &b, unsigned slot) {
    for (const auto &c : b.list->slot[slot].chunks) {
        b.records.remove(kListTag, c->list.ref);
        b.records.remove(kSetTag, c->set.ref);
    }
    mdb_lst_slot_drop(*b.list, slot);
}

void status_progress(unsigned done, unsigned total) {
    const float p =
        total ? 1000.0f * static_cast<float>(done) / static_cast<float>(total) : 1000.0f;
    mdb_bld_status_progress(static_cast<std::uint16_t>(std::min(p, 1000.0f)));
}

// Reads a changed container map by map.
void build_slot(Build &b, unsigned slot, const Scan &sc) {
    mdb_lst &l = *b.list;
    mdb_bld_status_set(3, slot, sc.tre_count == 0 ? 1000 : 0,
                       static_cast<std::int16_t>(sc.tre_count));
    b.feat.fill(0);
    b.texts.clear();
    // Whatever is stored of this container is replaced.
    b.records.delete_identity(sc.id, {kListTag, kSetTag, kIdxTag, kFeatTag});
    const std::vector<Row> rows = make_rows(sc);
    std::size_t next = 0;
    bool finished = false, error = false;
    mdb_lst_chunk *last = nullptr;
    while (!finished && !error && l.used < MDB_CHUNKS) {
        const std::size_t n = std::min<std::size_t>(MDB_CHUNK_MAPS, rows.size() - next);
        finished = next + n == rows.size();
        if (n == 0)
            break;
        std::vector<std::uint8_t> rec(MDB_LST_HDR + MDB_REC_SIZE * n, 0);
        rec[1] = 0xA0;
        utl_le_put16(rec.data() + 2, static_cast<std::uint16_t>(n));
        utl_le_put16(rec.data() + 4, sc.mps);
        utl_le_put16(rec.data() + 6, 0xFFFF);
        utl_le_put32(rec.data() + 8, sc.id.crc);
        utl_le_put32(rec.data() + 12, sc.id.total);
        for (std::size_t i = 0; i < n; ++i) {
            std::uint8_t *m = rec.data() + MDB_LST_HDR + MDB_REC_SIZE * i;
            for (unsigned k = 0; k < 6; ++k)
                utl_le_put16(m + 2 * k, rows[next + i].hint[k]);
            utl_le_put16(m + 2 * MDB_SUB_SRT, FIL_NO_HINT);
            utl_le_put32(m + 16, 0xFFFFFFFF);
        }
        list_srts(b, slot);
        const unsigned before = l.slot[slot].count;
        int status = 0;
        mdb_lst_chunk *c = mdb_lst_add(l, slot, rec.data(), rec.size(), nullptr, &status);
        if (!c)
            break;
        if (l.used >= MDB_CHUNKS && !finished) {
            finished = true;
            vpm_event(kEvtChunksFull);
        }
        for (unsigned i = 0; i < n && !error; ++i) {
            status_progress(before + i, sc.tre_count);
            error = !read_map(b, slot, sc, *c, i, rows[next + i],
                              static_cast<mdb_map_id>(slot << 12 | (before + i)));
        }
        if (!error && sc.mps != FIL_NO_HINT)
            error = !read_product_file(sc, slot, *c);
        next += n;
        if (error)
            break;
        std::uint8_t *h = c->list.bytes.data();
        h[0] = slot == 0 && base_slot() < FIL_SLOT_COUNT ? static_cast<std::uint8_t>(n % 64) : 0;
        h[1] = static_cast<std::uint8_t>(0xA0 + b.texts.size());
        for (std::size_t t = 0; t < b.texts.size(); ++t) {
            utl_le_put32(h + 16 + 8 * t, b.texts[t].ref);
            utl_le_put32(h + 20 + 8 * t, b.texts[t].key);
        }
        c->list.ref = b.records.write_new(kListTag, c->list.bytes);
        const std::vector<std::uint8_t> set = new_set(*c, sc.id);
        mdb_lst_set_attach(*c, set.data(), set.size(), b.records.write_new(kSetTag, set));
        last = c;
    }
    if (error) {
        if (!stopped())
            vpm_event(kEvtBuildFailed);
        drop_slot(b, slot);
        return;
    }
    b.built_any = true;
    if (slot != base_slot())
        b.built_other = true;
    if (!sc.indexes.empty()) {
        const std::vector<std::uint8_t> idx = read_indexes(b, slot, sc);
        if (utl_le_u16(idx.data()) > 0)
            mdb_lst_idx_attach(l, slot, idx.data(), idx.size(), b.records.write_new(kIdxTag, idx));
    }
    std::vector<std::uint8_t> feat(kFeatRec, 0);
    utl_le_put32(feat.data(), sc.id.crc);
    utl_le_put32(feat.data() + 4, sc.id.total);
    std::memcpy(feat.data() + 8, b.feat.data(), MDB_FEAT_SIZE);
    b.records.write_new(kFeatTag, feat);
    if (last) {
        last->list.bytes[0] |= 0x80;
        b.records.write(kListTag, last->list.bytes.data(), last->list.bytes.size(),
                        &last->list.ref);
    }
}

// The sizes and identities of the stored map lists (only these are needed to trim).
struct ListSize {
    std::uint32_t size = 0;
    bool has_id = false;
    Identity id;
};
std::vector<ListSize> list_sizes(Records &records) {
    std::vector<ListSize> all;
    for (const Stored &r : records.live(kListTag)) {
        ListSize s{r.size, r.size >= 16, {}};
        if (s.has_id)
            s.id = {utl_le_u32(r.data + 8), utl_le_u32(r.data + 12)};
        all.push_back(s);
    }
    return all;
}

// Deletes the records of containers that are gone while the stored map lists are large.
void trim(Records &records, const mdb_lst &l) {
    const std::vector<ListSize> lists = list_sizes(records);
    std::uint32_t total = 0;
    for (const ListSize &s : lists)
        total += s.size;
    for (const ListSize &s : lists) {
        if (total < kTrimBytes)
            break;
        if (!s.has_id)
            continue;
        const Identity id = s.id;
        bool present = false;
        for (unsigned slot = 0; slot < FIL_SLOT_COUNT; ++slot)
            present = present || (!l.slot[slot].chunks.empty() && slot_identity(l, slot) == id);
        if (present)
            continue;
        for (const ListSize &t : list_sizes(records))
            if (t.has_id && t.id == id)
                total -= t.size;
        records.delete_identity(id, {kListTag, kSetTag, kIdxTag});
    }
    // Feature records of no listed container, or of another size.
    const std::vector<ListSize> live = list_sizes(records);
    std::vector<nvm_chunk_ref> unlisted;
    for (const Stored &f : records.live(kFeatTag)) {
        const bool listed =
            f.size == kFeatRec && std::any_of(live.begin(), live.end(), [&](const ListSize &s) {
                return s.has_id && s.id == Identity{utl_le_u32(f.data), utl_le_u32(f.data + 4)};
            });
        if (!listed)
            unlisted.push_back(f.ref);
    }
    for (nvm_chunk_ref f : unlisted)
        records.remove(kFeatTag, f);
}

void loc_flags(mdb_lst &l) {
    for (unsigned slot = 0; slot < FIL_SLOT_COUNT; ++slot) {
        mdb_lst_slot &s = l.slot[slot];
        std::uint32_t f = 0;
        for (const auto &c : s.chunks)
            for (unsigned i = 0; i < c->maps; ++i)
                f |= mdb_rec_flags(rec_at(*c, i));
        for (unsigned i = 0; i < s.idx_count; ++i)
            f |= utl_le_u32(s.idx.bytes.data() + kHdr + kIdxEntry * i + 12);
        s.flags = f;
    }
}

// The stored records of tags 4122, 4123, 4362 and 4412 change only under this lock: the builder
// holds it for a whole build, the map-set changes and the store's reload for theirs.
std::mutex &records_mutex() {
    static auto *m = new std::mutex;
    return *m;
}

} // namespace

std::unique_lock<std::mutex> mdb_records_lock() {
    return std::unique_lock<std::mutex>(records_mutex());
}

bool mdb_bld_db_lst() {
    vpm_event(kEvtBuildStart);
    auto records = mdb_records_lock();
    tsk_sem *sem = nullptr;
    mdb_map_ctx *ctx = mdb_ctx_info(&sem);
    tsk_sem_take(sem);
    Build b;
    b.ctx = ctx;
    mdb_lst_view(b.list.get());
    unsigned slot = 0;
    for (; slot < FIL_SLOT_COUNT && b.list->used < MDB_CHUNKS; ++slot) {
        mdb_bld_status_set(2, slot, 0, 0);
        Scan sc;
        if (!scan(b, slot, sc))
            continue;
        if (const int other = listed_in(*b.list, slot, sc.id); other >= 0) {
            err_log("Maps of slot %u are those of slot %d: listed there only", slot, other);
            continue;
        }
        if (take_stored(b, slot, sc))
            continue;
        build_slot(b, slot, sc);
    }
    if (b.list->used >= MDB_CHUNKS && slot < FIL_SLOT_COUNT && fil_slot_is_open(slot) &&
        fil_img_check_header(static_cast<fil_slot>(slot)) != 0)
        vpm_event(kEvtChunksFull);
    mdb_lst_keys_build(*b.list);
    mdb_lst_view(nullptr);
    tsk_sem_give(sem);
    trim(b.records, *b.list);
    loc_flags(*b.list);
    std::uint32_t others = 0;
    for (unsigned s = 0; s < FIL_SLOT_COUNT; ++s)
        if (s != base_slot())
            others |= b.list->slot[s].flags;
    mdb_lst_install(std::move(b.list));
    records.unlock();
    if (!stopped() && b.built_other && !(others & 0x4000))
        vpm_event(kEvtNoRouting);
    return b.built_any;
}

int mdb_bld_loc_feat(std::uint8_t *block, unsigned size) {
    if (size != MDB_FEAT_SIZE)
        tsk_assert_fail(__FILE__, __LINE__);
    std::memset(block, 0, size);
    std::vector<Identity> ids;
    {
        mdb_lst_lock lk;
        const mdb_lst &l = mdb_lst_cur();
        for (unsigned s = 0; s < FIL_SLOT_COUNT; ++s)
            if (!l.slot[s].chunks.empty() && !l.slot[s].chunks[0]->set.bytes.empty()) {
                const std::uint8_t *set = l.slot[s].chunks[0]->set.bytes.data();
                ids.push_back({utl_le_u32(set + 4), utl_le_u32(set + 8)});
            }
    }
    // Each record copied out of the store (no build lock is held here); one byte more than a
    // feature record tells a longer one.
    std::array<std::uint8_t, kFeatRec + 1> f{};
    nvm_chunk_ref ref = nullptr;
    for (std::uint32_t n = nvm_read(kFeatTag, f.data(), f.size(), &ref); n != NVM_NONE;
         n = nvm_read(kFeatTag, f.data(), f.size(), &ref))
        for (const Identity &id : ids)
            if (n == kFeatRec && has_identity(kFeatTag, f.data(), n, id)) {
                for (unsigned i = 0; i < MDB_FEAT_SIZE; ++i)
                    block[i] |= f[8 + i];
                break;
            }
    return 0;
}

void mdb_bld_nvm_clr() {
    auto records = mdb_records_lock();
    for (nvm_tag_id tag : {kListTag, kSetTag, kIdxTag}) {
        nvm_chunk_ref ref = nullptr;
        while (nvm_get(tag, &ref) != NVM_NONE) {
            nvm_delete(ref);
            ref = nullptr;
        }
    }
    // The list's records are no longer stored: an enable change must not bring one back.
    mdb_lst_lock lk;
    for (mdb_lst_slot &s : mdb_lst_cur().slot) {
        for (auto &c : s.chunks)
            c->list.ref = c->set.ref = nullptr;
        s.idx.ref = nullptr;
    }
}
