// Routing nodes, node groups, road-table entries and link lists of a map's routing subfile. Every
// read stays inside the nodes section: a damaged offset, count or list answers 1.

#include "RTE/rte_state.h"

#include "FIL/fil.h"
#include "MDB/mdb_int.h"
#include "UTL/utl.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFF;

// The caches below know a subfile by its image index and directory position: within one count
// of fil_img_generation no other subfile has them, whichever handle has it open. They live on from
// one calculation to the next and start again empty when that count has moved on.
std::uint32_t sub_of(const fil_sub_hdl *h) {
    return std::uint32_t{h->image} << 16 | h->dir_pos;
}

// The sector cache of mdb_rte_nod_cache_scope: direct-mapped lines of one subfile sector each.
constexpr unsigned kSector = 512, kLines = 256;
struct CacheLine {
    std::uint32_t sub; // sub_of the subfile
    std::uint32_t sector;
    std::uint16_t len; // bytes of the sector inside the subfile; 0: the line is empty
    std::uint8_t bytes[kSector];
};
// The decoded nodes of the same scope: a node's record and group header and, once asked for, its
// whole link list as a list read with every link kept. A search expands, prices and checks the
// same nodes many times over (each settled label, each meeting, each path step decodes its node
// again); these decode them once. Only decodes that succeeded are kept.
// An entry fills one cache line: looking a node up reads its identity and copying it out reads
// the rest, one miss for both. The group header is held without its position, which is the node
// record's group.
struct alignas(64) NodeEnt {
    mdb_rte_node_rec node;
    std::uint16_t dir_pos;
    std::uint8_t image, level_byte;
    // The group header.
    mdb_map_key key;
    std::int32_t grp_lat, grp_lon;
    std::uint16_t area_size;
    std::uint8_t roads, fars;
    std::uint8_t links_known; // the link list below was decoded
    // A filtered copy of the list for a least class below this takes every link as it is: each
    // link's class is at least this less one and no run repeats the link before it (0: none).
    std::uint8_t whole_below;
    std::uint16_t link_count;
    std::uint32_t first_link; // in NodeCache::links
    std::uint32_t end_pos;

    mdb_rte_grp_rec grp() const {
        mdb_rte_grp_rec g;
        g.pos = node.grp;
        g.key = key;
        g.lat = grp_lat;
        g.lon = grp_lon;
        g.area_size = area_size;
        g.roads = roads;
        g.fars = fars;
        return g;
    }
    // Holds a group header (its position is the node record's group).
    void set_grp(const mdb_rte_grp_rec &g) {
        key = g.key;
        grp_lat = g.lat;
        grp_lon = g.lon;
        area_size = g.area_size;
        roads = g.roads;
        fars = g.fars;
    }
};
static_assert(sizeof(NodeEnt) == 64);
struct NodeCache {
    // Open addressing over indexes into `nodes` (plus one; 0 empty) in the low half of a slot,
    // the node's offset in the high half: a probe compares offsets without touching the entries.
    // When the table would grow past its size it starts again empty: memory stays bounded and is
    // reused, call after call.
    static constexpr unsigned kSlots = 1u << 15, kMaxNodes = kSlots / 2, kMaxLinks = 1u << 17;
    std::unique_ptr<std::uint64_t[]> slots;
    // The nodes found last, by the low bits of their offsets, as slots hold them: a search asks
    // for the same few nodes over and over (expanding, pricing, joining), and this small table
    // answers most of those without a walk over the large one.
    static constexpr unsigned kRecent = 4096;
    std::uint64_t recent[kRecent] = {};
    std::vector<NodeEnt> nodes;
    std::vector<mdb_rte_link_rec> links;
    // Beside each kept link, what a search has read of its target node: an expansion reads the
    // position next to the link instead of looking the target up in the tables above, two misses
    // one after the other.
    std::vector<mdb_rte_kept_target> targets;
    // Callers reading kept lists in place (mdb_rte_kept_hold): while any does, a full table takes
    // no further nodes instead of starting again, so no kept list is overwritten under them.
    unsigned holds = 0;
    void clear() {
        if (!slots)
            slots = std::make_unique<std::uint64_t[]>(kSlots);
        std::fill(recent, recent + kRecent, 0);
        // Entries do not keep their places: the whole table is cleared (rarely: when an image
        // comes or goes, or the table is full).
        std::fill(slots.get(), slots.get() + kSlots, 0);
        nodes.clear();
        links.clear();
        targets.clear();
        if (nodes.capacity() == 0) {
            nodes.reserve(kMaxNodes);
            links.reserve(kMaxLinks);
            targets.reserve(kMaxLinks);
        }
    }
};
// Node-group headers and road-table entries of the same scope, direct-mapped: a search reads the
// same few thousand of them for every link list and road lookup.
// A table slot of `bits` bits for a key of the handle's subfile.
unsigned slot_of(const fil_sub_hdl *h, std::uint32_t key, unsigned bits) {
    const std::uint32_t mix = sub_of(h);
    return ((key ^ mix * 0x85EBCA6Bu) * 0x9E3779B1u) >> (32 - bits);
}

template <class Rec, unsigned Bits> struct RecCache {
    struct Line {
        std::uint16_t dir_pos;
        std::uint8_t image, used;
        Rec rec;
    };
    std::unique_ptr<Line[]> lines;
    void clear() {
        if (!lines)
            lines = std::make_unique<Line[]>(1u << Bits);
        for (unsigned i = 0; i < (1u << Bits); ++i)
            lines[i].used = 0;
    }
    // The line for the record at `pos` (and `index`) of the entry's subfile, or null without a
    // scope or an open handle.
    Line *line(const mdb_rte_map_ent *e, std::uint32_t pos, unsigned index) {
        const fil_sub_hdl *h = e->nod.hdl;
        if (!lines || h == nullptr || !(h->flags & FIL_HDL_OPEN))
            return nullptr;
        return &lines[slot_of(h, pos * 64 + index, Bits)];
    }
    static bool holds(const Line *l, const mdb_rte_map_ent *e) {
        const fil_sub_hdl *h = e->nod.hdl;
        return l->used && l->dir_pos == h->dir_pos && l->image == h->image;
    }
    static void fill(Line *l, const mdb_rte_map_ent *e, const Rec &r) {
        l->dir_pos = e->nod.hdl->dir_pos;
        l->image = e->nod.hdl->image;
        l->used = 1;
        l->rec = r;
    }
};
struct SectorCache {
    unsigned depth = 0;
    std::uint32_t generation = 0; // fil_img_generation when the caches were emptied last
    std::unique_ptr<CacheLine[]> lines;
    NodeCache nodes;
    RecCache<mdb_rte_grp_rec, 12> grps;
    RecCache<mdb_rte_road_rec, 12> roads;

    // At the start of an outermost scope: emptied when an image was mounted or unmounted since
    // they were filled.
    void begin() {
        const std::uint32_t g = fil_img_generation();
        if (g == generation && lines)
            return;
        if (!lines)
            lines = std::make_unique<CacheLine[]>(kLines);
        for (unsigned i = 0; i < kLines; ++i)
            lines[i].len = 0;
        nodes.clear();
        grps.clear();
        roads.clear();
        generation = g;
    }
};
thread_local SectorCache t_cache;
// While a scope is open on the thread: the generation its caches serve, and the caches. Outside
// one, a value no generation takes (those are 32 bits) and null. Both are plain values, read
// without the check for a first use that the caches' own object (it has a destructor) costs at
// every look-up.
constexpr std::uint64_t kNoScope = ~std::uint64_t{0};
thread_local std::uint64_t t_serving = kNoScope;
thread_local SectorCache *t_open = nullptr;

// Whether the caches serve: inside a scope, and no image mounted or unmounted since it began
// (what is read then goes past the caches until the next scope empties them; they are not
// emptied under a caller that holds one of their entries). t_open is set when they do.
bool cache_live() {
    return t_serving == fil_img_generation();
}

bool same_map(const NodeEnt &n, const mdb_rte_map_ent *e) {
    const fil_sub_hdl *h = e->nod.hdl;
    return n.dir_pos == h->dir_pos && n.image == h->image && n.level_byte == e->level_byte &&
           n.key == e->key;
}

unsigned node_slot(const fil_sub_hdl *h, std::uint32_t offset) {
    return slot_of(h, offset, 15);
}

// node_find past the table of recent nodes: the walk over the large table, which makes the node
// the recent one of its place when found.
NodeEnt *slot_find(NodeCache &c, const mdb_rte_map_ent *e, const fil_sub_hdl *h,
                   std::uint32_t offset, std::uint64_t &recent) {
    for (unsigned i = node_slot(h, offset);; i = (i + 1) & (NodeCache::kSlots - 1)) {
        const std::uint64_t v = c.slots[i];
        const auto at = static_cast<std::uint32_t>(v);
        if (at == 0)
            return nullptr;
        if (v >> 32 != offset)
            continue;
        NodeEnt &n = c.nodes[at - 1];
        if (same_map(n, e)) {
            recent = v;
            return &n;
        }
    }
}

// The node's cache entry, or null when the scope keeps no cache, the handle is not open (reads
// fail as they would uncached) or the node was not decoded yet. Inline up to the table of recent
// nodes, which answers most asks.
inline NodeEnt *node_find(const mdb_rte_map_ent *e, std::uint32_t offset) {
    const fil_sub_hdl *h = e->nod.hdl;
    if (h == nullptr || !(h->flags & FIL_HDL_OPEN) || !cache_live())
        return nullptr;
    NodeCache &c = t_open->nodes;
    std::uint64_t &recent = c.recent[offset % NodeCache::kRecent];
    if (recent >> 32 == offset && static_cast<std::uint32_t>(recent) != 0) {
        NodeEnt &n = c.nodes[static_cast<std::uint32_t>(recent) - 1];
        if (same_map(n, e))
            return &n;
    }
    return slot_find(c, e, h, offset, recent);
}

void node_put(const mdb_rte_map_ent *e, const mdb_rte_node_rec &node, const mdb_rte_grp_rec &grp) {
    const fil_sub_hdl *h = e->nod.hdl;
    // A node whose group header is not its own group's, of its own map, is not kept (an entry
    // holds the group's position once, and a node is found by its map's key).
    if (h == nullptr || !cache_live() || grp.pos != node.grp || grp.key != e->key)
        return;
    NodeCache &c = t_open->nodes;
    if (c.nodes.size() >= NodeCache::kMaxNodes || c.links.size() + 64 > NodeCache::kMaxLinks) {
        if (c.holds != 0)
            return;
        c.clear();
    }
    unsigned i = node_slot(h, node.offset);
    while (c.slots[i] != 0)
        i = (i + 1) & (NodeCache::kSlots - 1);
    NodeEnt n{};
    n.node = node;
    n.dir_pos = h->dir_pos;
    n.image = h->image;
    n.level_byte = e->level_byte;
    n.set_grp(grp);
    c.nodes.push_back(n);
    c.slots[i] = std::uint64_t{node.offset} << 32 | c.nodes.size();
}

// The road of a road-table index of the cached node's group as a link of its cached list names
// it (every link was decoded with the road of its index in the node's group), or kNone when no
// link has that index or the list is not known.
std::uint32_t index_road(const NodeEnt *c, std::uint8_t index) {
    if (c == nullptr || !c->links_known)
        return kNone;
    const mdb_rte_link_rec *all = t_open->nodes.links.data() + c->first_link;
    const mdb_rte_link_rec *end = all + c->link_count;
    const mdb_rte_link_rec *l =
        std::find_if(all, end, [&](const mdb_rte_link_rec &x) { return x.road_index == index; });
    return l == end ? kNone : l->road;
}

// The line holding a sector of the handle's subfile, read into it when missing; null when the
// sector cannot be read.
const CacheLine *cached_sector(fil_sub_hdl *h, std::uint32_t sector) {
    const std::uint32_t sub = sub_of(h);
    const auto slot = (sector ^ sub * 0x9E3779B1u) % kLines;
    CacheLine &l = t_open->lines[slot];
    if (l.len != 0 && l.sub == sub && l.sector == sector)
        return &l;
    const std::uint64_t start = std::uint64_t{sector} * kSector;
    if (start >= h->size)
        return nullptr;
    const auto len = static_cast<std::uint16_t>(std::min<std::uint64_t>(kSector, h->size - start));
    l.len = 0;
    if (mdb_sub_read_at(h, static_cast<std::uint32_t>(start), l.bytes, len) != 0)
        return nullptr;
    l.sub = sub;
    l.sector = sector;
    l.len = len;
    return &l;
}

// Copies n bytes at subfile offset `from` out of the scope's sectors; `line` is the sector read
// last (`line_sector` the sector it held then), kept for the next copy. 0, or 1 when they cannot
// be read.
int copy_sectors(fil_sub_hdl *hdl, const CacheLine *&line, std::uint32_t &line_sector,
                 std::uint64_t from, std::uint8_t *out, unsigned n) {
    while (n > 0) {
        if (from > 0xFFFFFFFFu)
            return 1;
        const auto sector = static_cast<std::uint32_t>(from / kSector);
        if (line == nullptr || line->sector != sector || line->sub != sub_of(hdl) ||
            line->len == 0) {
            line = cached_sector(hdl, sector);
            if (line == nullptr)
                return 1;
            line_sector = sector;
        }
        const auto off = static_cast<unsigned>(from % kSector);
        if (off >= line->len)
            return 1;
        const unsigned take = std::min(n, line->len - off);
        std::memcpy(out, line->bytes + off, take);
        out += take;
        from += take;
        n -= take;
    }
    return 0;
}

// Bytes of the nodes section through the buffered reader (or the sector cache while a scope
// keeps one), by section offset.
struct Sect {
    mdb_sub_rdr rdr{};
    std::uint8_t buf[64];
    std::uint32_t base = 0, size = 0; // the section in the subfile
    std::uint64_t at = 0;             // section offset of the next byte
    bool ok = false;
    fil_sub_hdl *hdl = nullptr;
    std::uint32_t sub = 0;           // sub_of the handle
    bool cached = false;             // through the scope's sectors
    const CacheLine *line = nullptr; // the cached sector read last; null without the cache
    std::uint32_t line_sector = 0;   // the sector it held then

    Sect(const mdb_rte_map_ent *e, std::uint64_t start, unsigned buf_size) {
        base = e->nod.v21;
        size = e->nod.v25;
        at = start;
        hdl = e->nod.hdl;
        if (!hdl || start >= size)
            return;
        sub = sub_of(hdl);
        cached = cache_live();
        if (cached)
            ok = (hdl->flags & FIL_HDL_OPEN) != 0;
        else
            ok = mdb_rdr_init(&rdr, hdl, static_cast<std::uint32_t>(base + start), buf, buf_size) ==
                 0;
    }
    int seek(std::uint64_t to) {
        if (to >= size)
            return 1;
        at = to;
        return cached ? 0 : mdb_rdr_seek(&rdr, static_cast<std::uint32_t>(base + to));
    }
    int read(void *out, unsigned n) {
        if (!ok || at + n > size)
            return 1;
        if (cached) {
            const std::uint64_t from = base + at;
            at += n;
            // Most fields lie in the sector read last (when no other read took its line since).
            const std::uint64_t line_at = std::uint64_t{line_sector} * kSector;
            if (line != nullptr && line->sector == line_sector && line->sub == sub &&
                from >= line_at && from + n <= line_at + line->len) {
                const std::uint8_t *p = line->bytes + (from - line_at);
                auto *o = static_cast<std::uint8_t *>(out);
                for (unsigned k = 0; k < n; ++k)
                    o[k] = p[k];
                return 0;
            }
            return from_cache(from, static_cast<std::uint8_t *>(out), n);
        }
        at += n;
        // Most fields lie in the bytes already buffered: no call into the reader for them.
        if (static_cast<unsigned>(rdr.size - rdr.idx) >= n) {
            std::memcpy(out, rdr.buffer + rdr.idx, n);
            rdr.idx = static_cast<std::uint8_t>(rdr.idx + n);
            return 0;
        }
        return mdb_rdr_read(&rdr, out, n) == 0 ? 0 : 1;
    }
    int from_cache(std::uint64_t from, std::uint8_t *out, unsigned n) {
        return copy_sectors(hdl, line, line_sector, from, out, n);
    }
    int u(unsigned n, std::uint32_t *v) {
        std::uint8_t b[4] = {};
        if (int rc = read(b, n); rc != 0)
            return rc;
        *v = static_cast<std::uint32_t>(b[0] | b[1] << 8 | b[2] << 16) |
             static_cast<std::uint32_t>(b[3]) << 24;
        return 0;
    }
    std::uint32_t pos() const { return static_cast<std::uint32_t>(base + at); }
};

std::int32_t sext(std::uint32_t v, unsigned bits) {
    const std::uint32_t m = 1u << (bits - 1);
    v &= (bits == 32 ? kNone : (1u << bits) - 1);
    return static_cast<std::int32_t>((v ^ m) - m);
}

std::int32_t round_to(std::int32_t v, unsigned b) {
    if (b < 1 || b > 23)
        return v;
    const std::int64_t r = (std::int64_t{v} + (std::int64_t{1} << (31 - b))) >> (32 - b);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(r << (32 - b)));
}

std::uint64_t grp_at(const mdb_rte_map_ent *e, std::uint32_t pos) {
    return std::uint64_t{pos} << e->nod.v33;
}

int read_grp(const mdb_rte_map_ent *e, mdb_rte_grp_rec *g) {
    const std::uint32_t pos = g->pos;
    std::memset(g, 0, sizeof *g);
    g->pos = pos;
    g->key = e->key;
    const std::uint64_t at = grp_at(e, pos);
    Sect s(e, at, 64);
    std::uint8_t h[9];
    if (!s.ok || s.read(h, 9) != 0)
        return 1;
    const unsigned w = h[0] & 3;
    g->roads = h[7];
    g->fars = h[8];
    const std::uint64_t after = at + 9 + std::uint64_t{h[7]} * e->nod.v35 + 3u * h[8];
    std::uint32_t area = 0, c1 = 0, c2 = 0;
    if (w != 0 || (h[0] & 0x0C)) {
        if (after >= s.size || s.seek(after) != 0)
            return 1;
        if (w != 0 && s.u(w, &area) != 0)
            return 1;
        if ((h[0] & 0x0C) && s.seek(s.at + area) != 0)
            return 1;
        if ((h[0] & 4) && s.u(1, &c1) != 0)
            return 1;
        if ((h[0] & 8) && s.u(1, &c2) != 0)
            return 1;
    }
    const std::int32_t lon = sext(static_cast<std::uint32_t>(h[1] | h[2] << 8 | h[3] << 16), 24);
    const std::int32_t lat =
        sext(static_cast<std::uint32_t>(h[4] | h[5] << 8 | (h[6] & 0x7F) << 16), 23);
    g->lat = static_cast<std::int32_t>(static_cast<std::uint32_t>(lat) << 8 | c2);
    g->lon = static_cast<std::int32_t>(static_cast<std::uint32_t>(lon) << 8 | c1);
    g->area_size = static_cast<std::uint16_t>(area);
    return 0;
}

// Move-to-front caches of the search state.
template <class Rec, class Match> bool cache_find(Rec *cache, unsigned n, Rec *out, Match match) {
    for (unsigned i = 0; i < n && cache[i].key != 0; ++i)
        if (match(cache[i])) {
            const Rec hit = cache[i];
            std::memmove(cache + 1, cache, i * sizeof(Rec));
            cache[0] = hit;
            *out = hit;
            return true;
        }
    return false;
}

template <class Rec> void cache_put(Rec *cache, unsigned n, const Rec &r) {
    if (n == 0)
        return;
    std::memmove(cache + 1, cache, (n - 1) * sizeof(Rec));
    cache[0] = r;
}

int far_entry(const mdb_rte_map_ent *e, const mdb_rte_grp_rec *g, unsigned index,
              std::uint32_t *node) {
    if (index >= g->fars)
        return 1;
    Sect s(e, grp_at(e, g->pos) + 9 + std::uint64_t{g->roads} * e->nod.v35 + 3u * index, 4);
    return s.u(3, node);
}

} // namespace

int mdb_rte_rd_grp(const mdb_rte_map_ent *e, mdb_rte_grp_rec *g, mdb_rte_state *s) {
    const unsigned n = s && s->grp_cache ? s->prm->node_cache_count : 0;
    const std::uint32_t pos = g->pos;
    const mdb_map_key key = e->key;
    auto *line = cache_live() ? t_open->grps.line(e, pos, 0) : nullptr;
    if (line != nullptr && t_open->grps.holds(line, e) && line->rec.pos == pos &&
        line->rec.key == key) {
        *g = line->rec;
        if (n)
            ++s->stats.grp_hits;
        return 0;
    }
    // Inside a scope its table stands in for the state's short list.
    if (n && line == nullptr && cache_find(s->grp_cache, n, g, [&](const mdb_rte_grp_rec &c) {
            return c.pos == pos && c.key == key;
        })) {
        ++s->stats.grp_hits;
        return 0;
    }
    if (int rc = read_grp(e, g); rc != 0)
        return rc;
    if (line != nullptr)
        t_open->grps.fill(line, e, *g);
    if (n) {
        ++s->stats.grp_reads;
        if (line == nullptr)
            cache_put(s->grp_cache, n, *g);
    }
    return 0;
}

int mdb_rte_dcd_node(const mdb_rte_map_ent *e, mdb_rte_grp_rec *g, mdb_rte_node_rec *node,
                     mdb_rte_state *s) {
    const std::uint32_t n = node->offset;
    if (const NodeEnt *c = node_find(e, n)) {
        *node = c->node;
        *g = c->grp();
        return 0;
    }
    std::memset(node, 0, sizeof *node);
    node->offset = n;
    const std::uint64_t rel = std::uint64_t{n} << e->nod.v34;
    Sect sec(e, rel, 6);
    std::uint8_t b[2];
    if (!sec.ok || sec.read(b, 2) != 0)
        return 1;
    node->dist = b[0];
    node->flags = b[1] & 0x1F;
    node->grp = static_cast<std::uint32_t>((rel >> e->nod.v33) + b[0] + 1);
    std::int32_t dlon, dlat;
    std::uint32_t v;
    if (b[1] & 0x20) {
        if (sec.u(2, &v) != 0)
            return 1;
        dlon = sext(v, 16);
        if (sec.u(2, &v) != 0)
            return 1;
        dlat = sext(v, 16);
    } else {
        if (sec.u(3, &v) != 0)
            return 1;
        dlon = sext(v, 12);
        dlat = sext(v >> 12, 12);
    }
    node->links_at = (b[1] & 0x40) ? static_cast<std::uint8_t>(sec.at - rel) : 0;
    g->pos = node->grp;
    if (int rc = mdb_rte_rd_grp(e, g, s); rc != 0)
        return rc;
    node->lat = static_cast<std::int32_t>((static_cast<std::uint32_t>(g->lat) & ~0xFFu) +
                                          static_cast<std::uint32_t>(dlat) * 256u);
    node->lon = static_cast<std::int32_t>((static_cast<std::uint32_t>(g->lon) & ~0xFFu) +
                                          static_cast<std::uint32_t>(dlon) * 256u);
    node->lat_r = round_to(node->lat, e->level_byte);
    node->lon_r = round_to(node->lon, e->level_byte);
    node_put(e, *node, *g);
    return 0;
}

namespace {

// Hands the node's record to `take` from its kept entry, or from a decode of the node when it is
// not kept: 0, or the decoder's status.
template <class Take>
int node_part(const mdb_rte_map_ent *e, std::uint32_t offset, mdb_rte_state *s, Take take) {
    if (const NodeEnt *c = node_find(e, offset)) {
        take(c->node);
        return 0;
    }
    mdb_rte_grp_rec g{};
    mdb_rte_node_rec n{};
    n.offset = offset;
    if (int rc = mdb_rte_dcd_node(e, &g, &n, s); rc != 0)
        return rc;
    take(n);
    return 0;
}

} // namespace

int mdb_rte_node_pos(const mdb_rte_map_ent *e, std::uint32_t offset, mdb_rte_state *s,
                     utl_pos_sc *pos) {
    return node_part(e, offset, s, [pos](const mdb_rte_node_rec &n) {
        pos->lat = n.lat;
        pos->lon = n.lon;
    });
}

int mdb_rte_node_flags(const mdb_rte_map_ent *e, std::uint32_t offset, mdb_rte_state *s,
                       std::uint8_t *flags) {
    return node_part(e, offset, s, [flags](const mdb_rte_node_rec &n) { *flags = n.flags; });
}

namespace {

// A road-table entry; `known` is the entry's node group when the caller has it decoded already.
// Without a node-group cache that spares reading the group's header once more for every link of
// a list; with one, the group goes through the cache as before, which keeps its order and counts.
int road_ref(const mdb_rte_map_ent *e, mdb_rte_state *s, const mdb_rte_grp_rec *known,
             mdb_rte_road_rec *r) {
    const mdb_rte_road_rec in = *r;
    const unsigned n = s && s->road_cache ? s->prm->road_cache_count : 0;
    auto *line = cache_live() ? t_open->roads.line(e, in.pos, in.index) : nullptr;
    if (line != nullptr && t_open->roads.holds(line, e) && line->rec.pos == in.pos &&
        line->rec.index == in.index && line->rec.key == in.key) {
        *r = line->rec;
        if (n)
            ++s->stats.road_hits;
        return 0;
    }
    if (n && line == nullptr && cache_find(s->road_cache, n, r, [&](const mdb_rte_road_rec &c) {
            return c.index == in.index && c.pos == in.pos && c.key == in.key;
        })) {
        ++s->stats.road_hits;
        return 0;
    }
    mdb_rte_grp_rec g{};
    if (known != nullptr && (line != nullptr || !(s && s->grp_cache && s->prm->node_cache_count)) &&
        known->key == e->key && known->pos == in.pos) {
        g = *known;
    } else {
        g.pos = in.pos;
        if (int rc = mdb_rte_rd_grp(e, &g, s); rc != 0)
            return rc;
    }
    if (in.index >= g.roads)
        return 1;
    const unsigned size = e->nod.v35 < 5 ? e->nod.v35 : 5;
    std::uint8_t b[5] = {};
    Sect sec(e, grp_at(e, in.pos) + 9 + std::uint64_t{in.index} * e->nod.v35, 6);
    if (size == 0 || sec.read(b, size) != 0)
        return 1;
    const std::uint32_t w = mdb_le24(b);
    r->road = w & 0x3FFFFF;
    r->access = static_cast<std::uint16_t>(b[4] | (w >> 22) << 8);
    r->flags = b[3];
    if (line != nullptr)
        t_open->roads.fill(line, e, *r);
    if (n) {
        ++s->stats.road_reads;
        if (line == nullptr)
            cache_put(s->road_cache, n, *r);
    }
    return 0;
}

} // namespace

int mdb_rte_rd_road_ref(const mdb_rte_map_ent *e, mdb_rte_state *s, mdb_rte_road_rec *r) {
    return road_ref(e, s, nullptr, r);
}

int mdb_rte_rd_far_node(mdb_rte_state *s, const mdb_rte_map_ent *e, mdb_rte_grp_rec *g,
                        unsigned index, std::uint32_t *node) {
    if (int rc = mdb_rte_rd_grp(e, g, s); rc != 0)
        return rc;
    return far_entry(e, g, index, node);
}

std::uint32_t mdb_rte_grp_road(mdb_rte_state *s, const mdb_rte_map_ent *e, std::uint32_t grp_pos,
                               std::uint8_t road_index) {
    mdb_rte_road_rec r{};
    r.key = e->key;
    r.pos = grp_pos;
    r.index = road_index;
    return mdb_rte_rd_road_ref(e, s, &r) == 0 ? r.road : kNone;
}

std::uint32_t mdb_rte_link_road(mdb_rte_state *s, const mdb_rte_map_ent *e, std::uint32_t node,
                                std::uint8_t road_index, std::uint8_t first_byte,
                                bool first_known) {
    if (const NodeEnt *c = node_find(e, node);
        c != nullptr && (!first_known || first_byte == c->node.dist)) {
        if (const std::uint32_t road = index_road(c, road_index); road != kNone)
            return road;
    }
    std::uint32_t pos;
    if (first_known) {
        pos = static_cast<std::uint32_t>(((std::uint64_t{node} << e->nod.v34) >> e->nod.v33) +
                                         first_byte + 1);
    } else {
        mdb_rte_grp_rec g{};
        mdb_rte_node_rec n{};
        n.offset = node;
        if (mdb_rte_dcd_node(e, &g, &n, s) != 0)
            return kNone;
        pos = n.grp;
    }
    return mdb_rte_grp_road(s, e, pos, road_index);
}

namespace {

// A run's later link of the road and direction of the link taken last counts once (unless every
// link is kept).
bool repeats_run(const mdb_rte_link_rec *last, bool cont, unsigned road_index, bool dir) {
    return cont && last != nullptr && last->road_index == road_index &&
           ((last->flags & MDB_LINK_DIR) != 0) == dir;
}

int decode_links(const mdb_rte_map_ent *e, mdb_rte_state *s, const mdb_rte_node_rec *node,
                 const mdb_rte_grp_rec *grp, unsigned min_class, mdb_rte_link_rec *out,
                 unsigned capacity, unsigned *count, std::uint32_t *end_pos,
                 const std::uint32_t *target, const std::uint32_t *road, bool keep_all) {
    *count = 0;
    if (end_pos)
        *end_pos = 0;
    if (node->links_at == 0)
        return 0;
    const std::uint64_t rel = std::uint64_t{node->offset} << e->nod.v34;
    Sect sec(e, rel + node->links_at, 64);
    if (!sec.ok)
        return 1;
    const unsigned lshift = (e->nod.flags >> 5) & 7, extra = (e->nod.flags >> 3) & 3;
    bool four = false;
    int pending = -1;
    std::uint32_t run = 0, run_first = 0;
    std::uint8_t prev_idx = 0, bearing = 0;
    bool prev_dir = false;
    const mdb_rte_link_rec *last = nullptr;
    // A list holds at most one link per byte of the section that is left: a list without its last
    // link ends at the section's end.
    for (unsigned i = 0;; ++i) {
        std::uint32_t w;
        if (sec.u(2, &w) != 0)
            return 1;
        if (i == 0)
            four = w & 0x80;
        const bool dir = w & 0x40;
        bool far = w & 0x4000;
        std::uint32_t tgt = 0, far_idx = 0, v;
        if (far) {
            far_idx = (w >> 8) & 63;
            if (far_idx == 63 && sec.u(1, &far_idx) != 0)
                return 1;
        } else {
            if (sec.u(1, &v) != 0)
                return 1;
            tgt = node->offset + static_cast<std::uint32_t>(sext(((w >> 8) & 0x3F) << 8 | v, 14));
        }
        std::uint8_t idx = prev_idx;
        if (i == 0 || (w & 0x80)) {
            if (sec.u(1, &v) != 0)
                return 1;
            idx = static_cast<std::uint8_t>(v);
        }
        const bool cont = i > 0 && idx == prev_idx && dir == prev_dir;
        if (!cont && far) {
            if (far_entry(e, grp, far_idx, &tgt) != 0)
                return 1;
            far = false;
        }
        const unsigned hi = (w >> 3) & 3;
        std::uint32_t units;
        bool chord = false;
        if (!(w & 0x20) || hi != 3) {
            if (sec.u(1, &v) != 0)
                return 1;
            units = hi * 256 + v;
            chord = w & 0x20;
        } else {
            std::uint32_t x, y;
            if (sec.u(1, &x) != 0)
                return 1;
            if (!(x & 0x80)) {
                if (sec.u(1, &y) != 0)
                    return 1;
                units = (x & 0x7F) + y * 128;
                chord = true;
            } else if ((x & 0xC0) == 0x80) {
                if (sec.u(1, &y) != 0)
                    return 1;
                units = (x & 0x3F) + y * 64;
            } else {
                if (sec.u(2, &y) != 0)
                    return 1;
                units = (x & 0x3F) + y * 64;
                chord = true;
            }
        }
        run = cont ? run + units : units;
        if (!cont)
            run_first = tgt;
        if (!cont) {
            if (!four) {
                if (sec.u(1, &v) != 0)
                    return 1;
                bearing = static_cast<std::uint8_t>(v);
            } else if (pending >= 0) {
                bearing = static_cast<std::uint8_t>(pending * 16);
                pending = -1;
            } else {
                if (sec.u(1, &v) != 0)
                    return 1;
                bearing = static_cast<std::uint8_t>((v & 15) * 16);
                pending = static_cast<int>(v >> 4);
            }
        }
        std::uint8_t chord_bearing = bearing, chord_ratio = 0xFF;
        if (chord) {
            if (sec.u(1, &v) != 0)
                return 1;
            if ((v & 0xE0) == 0) {
                chord_ratio = static_cast<std::uint8_t>(v * 8);
                if (sec.u(1, &v) != 0)
                    return 1;
                chord_bearing = static_cast<std::uint8_t>(v);
            } else {
                chord_bearing = static_cast<std::uint8_t>((v & 0x1F) * 8);
                chord_ratio = static_cast<std::uint8_t>(((v >> 5) + 8) * 16);
            }
        }
        if (extra == 1 || extra == 2) {
            if (sec.seek(sec.at + extra) != 0)
                return 1;
        } else if (extra == 3) {
            if (sec.u(1, &v) != 0 || sec.seek(sec.at + (v & 15) + 1) != 0)
                return 1;
        }
        prev_idx = idx;
        prev_dir = dir;

        const unsigned cls = w & 7;
        bool take = keep_all || cls >= min_class;
        if (take && !keep_all && repeats_run(last, cont, idx, dir))
            take = false;
        if (take && far && far_entry(e, grp, far_idx, &tgt) != 0)
            return 1;
        if (take && target && *target != tgt)
            take = false;
        mdb_rte_road_rec rr{};
        if (take) {
            rr.key = e->key;
            rr.pos = grp->pos;
            rr.index = idx;
            if (int rc = road_ref(e, s, grp, &rr); rc != 0)
                return rc;
            if (road && *road != rr.road)
                take = false;
        }
        if (take) {
            if (*count >= capacity)
                return 2;
            mdb_rte_link_rec &l = out[(*count)++];
            std::uint32_t u = run;
            if (u == 0)
                u = lshift < 3 ? 1 : 1u << (lshift - 2);
            l.target = tgt;
            l.road = rr.road;
            l.length = static_cast<std::uint32_t>(
                (std::uint64_t{static_cast<std::uint32_t>((u << lshift) << 8)} * 40076594u) >> 32);
            std::uint32_t f = 0;
            const bool one_way = rr.flags & 8;
            if (one_way)
                f |= dir ? MDB_LINK_ONEWAY_FWD : MDB_LINK_ONEWAY_REV;
            if (dir)
                f |= MDB_LINK_DIR;
            const unsigned c1 = static_cast<std::uint32_t>(grp->lon) & 0xFF;
            const unsigned c2 = static_cast<std::uint32_t>(grp->lat) & 0xFF;
            if (idx < c1)
                f |= MDB_LINK_C1;
            else if (idx < c1 + c2)
                f |= MDB_LINK_C2;
            if (cont)
                f |= MDB_LINK_RUN;
            f |= std::uint32_t{cls} << 11;
            f |= std::uint32_t{rr.flags & 7u} << 14;
            f |= std::uint32_t{rr.access & 0x3FFu} << 17;
            if (rr.flags & 0x80)
                f |= 1u << 27;
            f |= std::uint32_t{(rr.flags >> 4) & 7u} << 28;
            if (chord)
                f |= MDB_LINK_CHORD;
            l.flags = f;
            l.road_index = idx;
            l.bearing = bearing;
            l.chord_bearing = chord_bearing;
            l.chord_ratio = chord_ratio;
            l.run_first = run_first;
            last = &l;
        }
        if (w & 0x8000)
            break;
    }
    if (end_pos)
        *end_pos = sec.pos();
    return 0;
}

bool same_grp(const mdb_rte_grp_rec &a, const mdb_rte_grp_rec &b) {
    return a.pos == b.pos && a.key == b.key && a.lat == b.lat && a.lon == b.lon &&
           a.area_size == b.area_size && a.roads == b.roads && a.fars == b.fars;
}

// The cached node's whole link list decoded into the cache (the node and group given are the
// entry's own): null when the list cannot be kept (a decoding error, a list too long, no room
// left); the caller then decodes as usual.
const NodeEnt *keep_links(const mdb_rte_map_ent *e, mdb_rte_state *s, NodeEnt *c,
                          const mdb_rte_node_rec *node, const mdb_rte_grp_rec *grp) {
    constexpr unsigned kAll = 64;
    mdb_rte_link_rec all[kAll];
    unsigned n = 0;
    std::uint32_t end = 0;
    NodeCache &nc = t_open->nodes;
    if (decode_links(e, s, node, grp, 0, all, kAll, &n, &end, nullptr, nullptr, true) != 0 ||
        nc.links.size() + n > NodeCache::kMaxLinks)
        return nullptr;
    c->first_link = static_cast<std::uint32_t>(nc.links.size());
    nc.links.insert(nc.links.end(), all, all + n);
    nc.targets.insert(nc.targets.end(), n, mdb_rte_kept_target{MDB_RTE_POS_UNKNOWN, 0, 0});
    c->link_count = static_cast<std::uint16_t>(n);
    unsigned least = 8;
    bool repeats = false;
    for (unsigned i = 0; i < n; ++i) {
        least = std::min(least, mdb_link_class(all[i].flags));
        repeats = repeats ||
                  (i > 0 && repeats_run(&all[i - 1], (all[i].flags & MDB_LINK_RUN) != 0,
                                        all[i].road_index, (all[i].flags & MDB_LINK_DIR) != 0));
    }
    c->whole_below = static_cast<std::uint8_t>(repeats ? 0 : least + 1);
    c->end_pos = end;
    c->links_known = 1;
    return c;
}

// keep_links when the list is not there yet: nearly every ask finds it (the search asks for a
// node's list each time it expands, prices or checks it), and that answer stays inline.
const NodeEnt *entry_links(const mdb_rte_map_ent *e, mdb_rte_state *s, NodeEnt *c,
                           const mdb_rte_node_rec *node, const mdb_rte_grp_rec *grp) {
    return c->links_known ? c : keep_links(e, s, c, node, grp);
}

// The node's whole link list in the scope's cache, decoded now when it is not there yet: null
// when the scope keeps no cache, the node or group is not the cached one, or the list cannot be
// kept (a decoding error, a list too long, no room left); the caller then decodes as usual.
const NodeEnt *cached_links(const mdb_rte_map_ent *e, mdb_rte_state *s,
                            const mdb_rte_node_rec *node, const mdb_rte_grp_rec *grp) {
    NodeEnt *c = node_find(e, node->offset);
    if (c == nullptr || c->node.links_at != node->links_at || !same_grp(c->grp(), *grp))
        return nullptr;
    return entry_links(e, s, c, node, grp);
}

// The cached list as a decoding with these filters takes it.
int links_from(const NodeEnt *c, unsigned min_class, mdb_rte_link_rec *out, unsigned capacity,
               unsigned *count, std::uint32_t *end_pos, const std::uint32_t *target,
               const std::uint32_t *road, bool keep_all) {
    *count = 0;
    if (end_pos)
        *end_pos = 0;
    const mdb_rte_link_rec *all = t_open->nodes.links.data() + c->first_link;
    if ((keep_all || min_class < c->whole_below) && target == nullptr && road == nullptr &&
        c->link_count <= capacity) {
        std::copy(all, all + c->link_count, out);
        *count = c->link_count;
        if (end_pos)
            *end_pos = c->end_pos;
        return 0;
    }
    const mdb_rte_link_rec *last = nullptr;
    for (unsigned i = 0; i < c->link_count; ++i) {
        const mdb_rte_link_rec &l = all[i];
        bool take = keep_all || mdb_link_class(l.flags) >= min_class;
        if (take && !keep_all &&
            repeats_run(last, (l.flags & MDB_LINK_RUN) != 0, l.road_index,
                        (l.flags & MDB_LINK_DIR) != 0))
            take = false;
        if (take && target && *target != l.target)
            take = false;
        if (take && road && *road != l.road)
            take = false;
        if (!take)
            continue;
        if (*count >= capacity)
            return 2;
        out[*count] = l;
        last = &out[(*count)++];
    }
    if (end_pos)
        *end_pos = c->end_pos;
    return 0;
}

} // namespace

int mdb_rte_dcd_links(const mdb_rte_map_ent *e, mdb_rte_state *s, const mdb_rte_node_rec *node,
                      const mdb_rte_grp_rec *grp, unsigned min_class, mdb_rte_link_rec *out,
                      unsigned capacity, unsigned *count, std::uint32_t *end_pos,
                      const std::uint32_t *target, const std::uint32_t *road, bool keep_all) {
    const NodeEnt *c = node->links_at != 0 ? cached_links(e, s, node, grp) : nullptr;
    if (c == nullptr)
        return decode_links(e, s, node, grp, min_class, out, capacity, count, end_pos, target, road,
                            keep_all);
    return links_from(c, min_class, out, capacity, count, end_pos, target, road, keep_all);
}

namespace {

// mdb_rte_dcd_node_links; with `view` given, a kept list that the filter takes whole is not
// copied: *view points at it (else at `out`).
int node_links_or_view(const mdb_rte_map_ent *e, mdb_rte_state *s, mdb_rte_grp_rec *grp,
                       mdb_rte_node_rec *node, unsigned min_class, mdb_rte_link_rec *out,
                       unsigned capacity, unsigned *count, std::uint32_t *end_pos,
                       const mdb_rte_link_rec **view) {
    if (view != nullptr)
        *view = out;
    NodeEnt *c = node_find(e, node->offset);
    if (c == nullptr) {
        if (int rc = mdb_rte_dcd_node(e, grp, node, s); rc != 0)
            return rc;
        return mdb_rte_dcd_links(e, s, node, grp, min_class, out, capacity, count, end_pos, nullptr,
                                 nullptr, false);
    }
    *node = c->node;
    *grp = c->grp();
    const NodeEnt *l = node->links_at != 0 ? entry_links(e, s, c, node, grp) : nullptr;
    if (l == nullptr)
        return decode_links(e, s, node, grp, min_class, out, capacity, count, end_pos, nullptr,
                            nullptr, false);
    if (view != nullptr && min_class < l->whole_below && l->link_count <= capacity) {
        *view = t_open->nodes.links.data() + l->first_link;
        *count = l->link_count;
        if (end_pos)
            *end_pos = l->end_pos;
        return 0;
    }
    return links_from(l, min_class, out, capacity, count, end_pos, nullptr, nullptr, false);
}

} // namespace

int mdb_rte_dcd_node_links(const mdb_rte_map_ent *e, mdb_rte_state *s, mdb_rte_grp_rec *grp,
                           mdb_rte_node_rec *node, unsigned min_class, mdb_rte_link_rec *out,
                           unsigned capacity, unsigned *count, std::uint32_t *end_pos) {
    return node_links_or_view(e, s, grp, node, min_class, out, capacity, count, end_pos, nullptr);
}

int mdb_rte_node_links_at(const mdb_rte_map_ent *e, mdb_rte_state *s, mdb_rte_grp_rec *grp,
                          mdb_rte_node_rec *node, unsigned min_class, mdb_rte_link_rec *out,
                          unsigned capacity, const mdb_rte_link_rec **links, unsigned *count,
                          std::uint32_t *end_pos) {
    return node_links_or_view(e, s, grp, node, min_class, out, capacity, count, end_pos, links);
}

mdb_rte_kept_hold::mdb_rte_kept_hold() {
    ++t_cache.nodes.holds;
}

mdb_rte_kept_hold::~mdb_rte_kept_hold() {
    --t_cache.nodes.holds;
}

const mdb_rte_link_rec *mdb_rte_kept_links(const mdb_rte_map_ent *e, mdb_rte_state *s,
                                           std::uint32_t node, unsigned *count) {
    NodeEnt *c = node_find(e, node);
    if (c == nullptr || c->node.links_at == 0)
        return nullptr;
    if (!c->links_known) {
        const mdb_rte_grp_rec g = c->grp();
        if (keep_links(e, s, c, &c->node, &g) == nullptr)
            return nullptr;
    }
    *count = c->link_count;
    return t_open->nodes.links.data() + c->first_link;
}

mdb_rte_kept_target *mdb_rte_kept_targets(const mdb_rte_link_rec *kept) {
    return t_open->nodes.targets.data() + (kept - t_open->nodes.links.data());
}

int mdb_rte_kept_target_read(const mdb_rte_map_ent *e, std::uint32_t offset, mdb_rte_state *s,
                             mdb_rte_kept_target *place) {
    utl_pos_sc pos{};
    if (int rc = mdb_rte_node_pos(e, offset, s, &pos); rc != 0)
        return rc;
    place->lat = pos.lat;
    place->lon = pos.lon;
    // A decode keeps the node unless the table is full or the scope keeps none.
    if (const NodeEnt *c = node_find(e, offset))
        place->entry = static_cast<std::uint32_t>(c - t_open->nodes.nodes.data()) + 1;
    return 0;
}

namespace {

// The entry's routing-node subfile when it is open and this thread keeps decoded nodes: null
// when there is nothing to ask for early.
const fil_sub_hdl *prefetch_hdl(const mdb_rte_map_ent *e) {
    const fil_sub_hdl *h = e->nod.hdl;
    return h != nullptr && (h->flags & FIL_HDL_OPEN) && cache_live() ? h : nullptr;
}

// Asks for what looking the node up in the decoded-node cache will read: its entry when the
// table of recent nodes names it, else its first slot.
void prefetch_node(const fil_sub_hdl *h, const NodeCache &c, std::uint32_t offset) {
    const std::uint64_t recent = c.recent[offset % NodeCache::kRecent];
    const auto at = static_cast<std::uint32_t>(recent);
    if (recent >> 32 == offset && at != 0 && at <= c.nodes.size())
        __builtin_prefetch(&c.nodes[at - 1]);
    else
        __builtin_prefetch(&c.slots[node_slot(h, offset)]);
}

} // namespace

void mdb_rte_node_prefetch(const mdb_rte_map_ent *e, const mdb_rte_link_rec *links,
                           unsigned count) {
    const fil_sub_hdl *h = prefetch_hdl(e);
    for (unsigned i = 0; h != nullptr && i < count; ++i)
        prefetch_node(h, t_open->nodes, links[i].target);
}

void mdb_rte_kept_prefetch(const mdb_rte_map_ent *e, const mdb_rte_link_rec *links,
                           const mdb_rte_kept_target *places, unsigned count) {
    const fil_sub_hdl *h = prefetch_hdl(e);
    if (h == nullptr)
        return;
    NodeCache &c = t_open->nodes;
    const std::size_t kept = c.nodes.size();
    for (unsigned i = 0; i < count; ++i) {
        const std::uint32_t at = places[i].entry;
        if (at == 0 || at > kept) {
            prefetch_node(h, c, links[i].target);
            continue;
        }
        c.recent[links[i].target % NodeCache::kRecent] = std::uint64_t{links[i].target} << 32 | at;
        __builtin_prefetch(&c.nodes[at - 1]);
    }
}

void mdb_rte_node_prefetch_at(const mdb_rte_map_ent *e, std::uint32_t offset) {
    if (const fil_sub_hdl *h = prefetch_hdl(e))
        prefetch_node(h, t_open->nodes, offset);
}

int mdb_rte_rd_nod(const mdb_rte_map_ent *e, mdb_rte_grp_rec *g, mdb_rte_node_rec *node) {
    return mdb_rte_dcd_node(e, g, node, nullptr);
}

int mdb_rte_rd_links(const mdb_rte_map_ent *e, std::uint32_t node, mdb_rte_link_rec *out,
                     unsigned capacity, unsigned *count, std::uint32_t *end_pos,
                     const std::uint32_t *road, bool keep_all) {
    *count = 0;
    mdb_rte_grp_rec g{};
    mdb_rte_node_rec n{};
    n.offset = node;
    if (int rc = mdb_rte_dcd_node(e, &g, &n, nullptr); rc != 0)
        return rc;
    return mdb_rte_dcd_links(e, nullptr, &n, &g, 0, out, capacity, count, end_pos, nullptr, road,
                             keep_all);
}

namespace {

// find_link over a node whose whole link list the scope's cache holds: its answer, or -1 when
// the cached list cannot give it (no such node or list yet, or no link of the road-table index
// to tell the index's road) and the caller decodes as usual.
int find_cached_link(const mdb_rte_map_ent *e, std::uint32_t node, std::uint32_t target,
                     std::uint32_t road, bool road_is_index, const std::uint32_t *want,
                     mdb_rte_link_rec *out) {
    const NodeEnt *c = node_find(e, node);
    if (c == nullptr || !c->links_known)
        return -1;
    const mdb_rte_link_rec *all = t_open->nodes.links.data() + c->first_link;
    const mdb_rte_link_rec *end = all + c->link_count;
    if (road_is_index) {
        // The road of the index as index_road names it, found in this list directly.
        const auto index = static_cast<std::uint8_t>(road);
        const mdb_rte_link_rec *at = all;
        while (at != end && at->road_index != index)
            ++at;
        if (at == end || at->road == kNone)
            return -1;
        road = at->road;
        if (want != nullptr && *want != road)
            return 3;
    }
    // As a decoding into room for one link answers: the first match, and 2 for a second one.
    unsigned found = 0;
    for (const mdb_rte_link_rec *l = all; l != end; ++l) {
        if (l->target != target || l->road != road)
            continue;
        if (found++ != 0)
            return 2;
        *out = *l;
    }
    return found == 0 ? 3 : 0;
}

// The link of the road (or of the road-table index) from the node to the target; with `want`
// given, an index naming another road answers 3 before the link list is decoded.
int find_link(mdb_rte_state *s, const mdb_rte_map_ent *e, std::uint32_t node, std::uint32_t target,
              std::uint32_t road, bool road_is_index, const std::uint32_t *want,
              mdb_rte_link_rec *out) {
    if (const int rc = find_cached_link(e, node, target, road, road_is_index, want, out); rc >= 0)
        return rc;
    mdb_rte_grp_rec g{};
    mdb_rte_node_rec n{};
    n.offset = node;
    if (int rc = mdb_rte_dcd_node(e, &g, &n, s); rc != 0)
        return rc;
    if (road_is_index) {
        road = mdb_rte_link_road(s, e, node, static_cast<std::uint8_t>(road), n.dist, true);
        if (road == kNone)
            return 1;
        if (want != nullptr && *want != road)
            return 3;
    }
    unsigned count = 0;
    const int rc =
        mdb_rte_dcd_links(e, s, &n, &g, 0, out, 1, &count, nullptr, &target, &road, true);
    if (rc != 0)
        return rc;
    return count == 0 ? 3 : 0;
}

} // namespace

int mdb_rte_find_link(mdb_rte_state *s, const mdb_rte_map_ent *e, std::uint32_t node,
                      std::uint32_t target, std::uint32_t road, bool road_is_index,
                      mdb_rte_link_rec *out) {
    return find_link(s, e, node, target, road, road_is_index, nullptr, out);
}

int mdb_rte_find_link_on(mdb_rte_state *s, const mdb_rte_map_ent *e, std::uint32_t node,
                         std::uint32_t target, std::uint8_t index, std::uint32_t road,
                         mdb_rte_link_rec *out) {
    return find_link(s, e, node, target, index, true, &road, out);
}

int mdb_rte_find_link_dir(mdb_rte_state *s, const mdb_rte_map_ent *e, std::uint32_t node,
                          std::uint32_t road, bool direction, mdb_rte_link_rec *out) {
    mdb_rte_grp_rec g{};
    mdb_rte_node_rec n{};
    n.offset = node;
    if (int rc = mdb_rte_dcd_node(e, &g, &n, s); rc != 0)
        return rc;
    mdb_rte_link_rec links[2];
    unsigned count = 0;
    if (int rc =
            mdb_rte_dcd_links(e, s, &n, &g, 0, links, 2, &count, nullptr, nullptr, &road, false);
        rc != 0 && rc != 2)
        return rc;
    for (unsigned i = 0; i < count; ++i)
        if (((links[i].flags & MDB_LINK_DIR) != 0) == direction) {
            *out = links[i];
            return 0;
        }
    return 3;
}

int mdb_rte_rd_idx(const mdb_rte_map_ent *e, std::uint32_t pos, const mdb_rte_grp_rec *g,
                   std::uint32_t *out, unsigned capacity, unsigned *count) {
    *count = 0;
    const std::uint32_t size = g->area_size;
    const unsigned width = size < 128 ? 1 : size < 32767 ? 2 : 3;
    const std::uint32_t last = 0x80u << (8 * (width - 1));
    if (pos < e->nod.v21)
        return 1;
    Sect sec(e, pos - e->nod.v21, 24);
    int rc = 0;
    while (*count < capacity) {
        std::uint32_t v;
        if (sec.u(width, &v) != 0)
            return 1;
        const bool end = v & last;
        v &= last - 1;
        out[(*count)++] = v;
        if (v >= size)
            rc = 1;
        if (end)
            break;
    }
    return rc;
}

int mdb_rte_sub_read(fil_sub_hdl *h, std::uint32_t at, void *out, std::uint16_t n) {
    if (h == nullptr || !(h->flags & FIL_HDL_OPEN) || !cache_live())
        return mdb_sub_read_at(h, at, out, n);
    const CacheLine *line = nullptr;
    std::uint32_t sector = 0;
    return copy_sectors(h, line, sector, at, static_cast<std::uint8_t *>(out), n);
}

mdb_rte_nod_cache_scope::mdb_rte_nod_cache_scope() {
    if (t_cache.depth++ == 0) {
        t_cache.begin();
        t_serving = t_cache.generation;
        t_open = &t_cache;
    }
}

mdb_rte_nod_cache_scope::~mdb_rte_nod_cache_scope() {
    if (--t_cache.depth == 0) {
        t_serving = kNoScope;
        t_open = nullptr;
    }
}
