// Fuzzing the best map at a position: map lists with random summaries (levels, priorities,
// product kinds, feature flags, bounds, also across 180 degrees) and map sets over two containers
// of real maps (a base-map slot and a slot of detailed maps, some with coverage areas), asked at
// random positions, resolutions and modes.
//
// Whatever the summaries say, the answer must be a map whose bounds hold the position and that
// the mode admits, the context must hold it, and a map that is taken only inside its coverage
// areas must have one there.

#include "FIL/fil.h"
#include "MDB/mdb.h"
#include "MDB/mdb_rgn.h"
#include "mapimg/mapimg.h"
#include "mapimg/rgnmap.h"
#include "mapimg/subhdr.h"
#include "support/map_world.h"
#include "support/mapimg/mem_image.h"

#include "support/fuzz_check.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using namespace tessel::test;
using namespace tessel::mapimg;

constexpr auto check = tessel::test::fuzz_check;

constexpr std::int32_t kLat = 0x00100000, kLon = 0x00200000, kU = 256;
constexpr std::int32_t k180 = 0x7FFFFF00; // a centre just west of 180 degrees
constexpr std::int32_t kSquare = 40;      // half the side of a coverage square, in units

std::int32_t add(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// A map at (kLat, lon); with `coverage` it has a coverage square around its centre among other
// areas, listed behind overview records with kind bytes when `kind_bytes`.
struct MapDesc {
    std::string name;
    std::int32_t lon;
    bool coverage, kind_bytes;
};

const MapDesc kBaseMaps[] = {{"BASE0001", kLon, false, false}};
const MapDesc kDetailMaps[] = {{"DETAIL01", kLon, true, false},
                               {"DETAIL02", kLon, true, true},
                               {"DETAIL03", k180, true, false},
                               {"PLAIN004", kLon, false, false}};

void add_map(Partition &p, const MapDesc &d) {
    RgnMap m;
    Subdiv top;
    top.lat = kLat;
    top.lon = d.lon;
    Subdiv c = top;
    RgnLine lake;
    lake.type = 0x3C;
    lake.points = {{kLat + 50 * kU, add(d.lon, 50 * kU)},
                   {kLat + 50 * kU, add(d.lon, 70 * kU)},
                   {kLat + 70 * kU, add(d.lon, 60 * kU)}};
    c.areas = {lake};
    if (d.coverage) {
        RgnLine area;
        area.type = 75;
        area.points = {{kLat - kSquare * kU, add(d.lon, -kSquare * kU)},
                       {kLat - kSquare * kU, add(d.lon, kSquare * kU)},
                       {kLat + kSquare * kU, add(d.lon, kSquare * kU)},
                       {kLat + kSquare * kU, add(d.lon, -kSquare * kU)}};
        c.areas.push_back(area);
    }
    top.children = {c};
    m.top = {top};
    m.tre.ovw[kAreas] = {{0x3C, 1}};
    if (d.coverage)
        m.tre.ovw[kAreas].push_back({75, 1});
    if (d.kind_bytes) {
        m.tre.ext_flags = 1u << 7;
        m.tre.ovw[kAreas] = {{0x3C, 1, 0, 1}, {0x3D, 1, 0, 2}, {75, 1, 0, 0}};
    }
    const auto built = m.build();
    p.add(d.name + ".TRE", built.tre);
    p.add(d.name + ".RGN", built.rgn);
    p.add(d.name + ".LBL", lbl_header().build());
}

struct Container {
    std::vector<MapDesc> maps;
    Layout layout;
    Bytes image;
    MemImages *mem;
    fil_slot slot;
};

struct World {
    Device device;
    Container base, detail;

    World() {
        start_map_engine();
        auto make = [](Container &c, const std::vector<MapDesc> &maps, unsigned index,
                       fil_slot slot) {
            Image img;
            for (const MapDesc &d : maps)
                add_map(img.partition(), d);
            img.build(c.image, &c.layout);
            c.maps = maps;
            c.mem = new MemImages(index);
            c.slot = slot;
            c.mem->mount(ImagePath::Mapped, c.image.data(), c.image.size(), slot);
        };
        make(base, {std::begin(kBaseMaps), std::end(kBaseMaps)}, 8, 1); // the base-map slot
        make(detail, {std::begin(kDetailMaps), std::end(kDetailMaps)}, 9, 2);
    }
};

struct Listed {
    Bytes list, set;
    std::vector<std::uint32_t> flags;
};

// The container's maps listed with summaries of the input's choosing.
Listed random_list(FuzzedDataProvider &in, const Container &c) {
    Listed out;
    std::vector<ListedMap> maps;
    for (std::size_t i = 0; i < c.maps.size(); ++i) {
        ListedMap m;
        m.name = c.maps[i].name;
        m.key = static_cast<std::uint32_t>(0x1000 + c.slot * 16 + i);
        m.flags = in.ConsumeIntegral<std::uint32_t>() & (0x2 | 0x20 | 0x40 | 0x4000);
        m.prod_kind = in.ConsumeIntegralInRange<std::uint16_t>(0, 23);
        const std::int32_t lon = c.maps[i].lon;
        if (in.ConsumeBool()) {
            // Bounds around the map's centre, reaching across 180 degrees for the one there.
            const std::int32_t h = in.ConsumeIntegralInRange<std::int32_t>(0, 0x20000);
            m.north = kLat + h;
            m.south = kLat - h;
            m.east = add(lon, h);
            m.west = add(lon, -h);
        } else {
            m.north = in.ConsumeIntegral<std::int32_t>();
            m.south = in.ConsumeIntegral<std::int32_t>();
            m.east = in.ConsumeIntegral<std::int32_t>();
            m.west = in.ConsumeIntegral<std::int32_t>();
        }
        maps.push_back(m);
        out.flags.push_back(m.flags);
    }
    out.list = map_list_record(maps, c.layout);
    for (std::size_t i = 0; i < maps.size(); ++i) {
        std::uint8_t *s = out.list.data() + 48 + 72 * i + 28;
        const unsigned n = in.ConsumeIntegralInRange<unsigned>(0, 9);
        s[0] = static_cast<std::uint8_t>(n);
        for (unsigned k = 0; k < 9; ++k)
            s[1 + k] = k < n ? in.ConsumeIntegralInRange<std::uint8_t>(8, 26) : 0;
        s[10] = in.ConsumeIntegral<std::uint8_t>(); // draw priority
    }
    std::vector<bool> enabled;
    for (std::size_t i = 0; i < maps.size(); ++i)
        enabled.push_back(in.ConsumeIntegralInRange<int>(0, 3) != 0);
    out.set = map_set_record(maps, enabled);
    return out;
}

// Whether a map of the world has a coverage square around the position (a unit of margin for the
// crossing rule on the square's edges).
bool in_coverage(const MapDesc &d, const utl_pos_sc &p) {
    if (!d.coverage)
        return false;
    const std::int64_t dlat = std::int64_t(p.lat) - kLat;
    const std::int64_t dlon = static_cast<std::int32_t>(static_cast<std::uint32_t>(p.lon) -
                                                        static_cast<std::uint32_t>(d.lon));
    const std::int64_t reach = std::int64_t(kSquare) * kU + 1;
    return dlat >= -reach && dlat <= reach && dlon >= -reach && dlon <= reach;
}

// The choice among the listed maps, from its description, with the coverage test answered by
// the world's squares: the id, or 0xFFFF; `sure` is false when the position lies on the edge of a
// square that decides.
struct Cand {
    mdb_map_id id;
    std::uint8_t hi, lo, prio;
    std::uint16_t kind;
    std::uint32_t flags;
    bool base;
    mdb_rect bounds;
    const MapDesc *desc;
};

bool tie(const Cand &c, const Cand &b, int m) {
    auto in = [](std::uint16_t k, std::initializer_list<std::uint16_t> set) {
        for (auto v : set)
            if (k == v)
                return true;
        return false;
    };
    if (in(c.kind, {17, 22}) && in(b.kind, {12, 19}))
        return true;
    return (m == 0 && c.base && !b.base) || (m == 2 && b.base && !c.base);
}

bool better(const Cand &c, const Cand &b, unsigned r) {
    const bool cc = c.lo <= r && r <= c.hi, cb = b.lo <= r && r <= b.hi;
    if (cc && cb)
        return c.prio != b.prio ? c.prio > b.prio : c.hi != b.hi ? c.hi > b.hi : tie(c, b, 1);
    if (cc != cb)
        return cc;
    if (c.hi < r && b.hi < r)
        return c.hi != b.hi ? c.hi > b.hi : c.prio != b.prio ? c.prio > b.prio : tie(c, b, 2);
    return c.lo != b.lo ? c.lo < b.lo : c.prio != b.prio ? c.prio > b.prio : tie(c, b, 0);
}

mdb_map_id expected(const std::vector<Cand> &cands, const utl_pos_sc &pos, unsigned r, int mode,
                    bool *sure, bool *fell_back) {
    *sure = true;
    *fell_back = false;
    std::vector<bool> tried(cands.size(), false);
    // The first candidate tried whose coverage areas miss the position: the answer when no map
    // answers for it.
    mdb_map_id fallback = MDB_NO_MAP;
    for (;;) {
        int best = -1;
        for (int pass = 1; pass <= 2 && best < 0; ++pass)
            for (std::size_t i = 0; i < cands.size(); ++i) {
                const Cand &c = cands[i];
                std::uint8_t in = 0;
                mdb_rect_has_pt(&c.bounds, &pos, &in);
                const bool admitted = mode == 0   ? (c.flags & 0x4000) != 0
                                      : mode == 1 ? (c.flags & 0x2) && mdb_map_shown(c.id)
                                                  : mdb_map_shown(c.id);
                if (tried[i] || (pass == 1 && (c.flags & 0x40)) || !admitted || !in)
                    continue;
                if (best < 0 || better(c, cands[best], r))
                    best = static_cast<int>(i);
            }
        if (best < 0 || (cands[best].lo > r + 4 && !cands[best].base && cands[best].kind != 6 &&
                         cands[best].kind != 7 && cands[best].kind != 16)) {
            *fell_back = fallback != MDB_NO_MAP;
            return fallback;
        }
        const Cand &b = cands[best];
        tried[best] = true;
        if (!(b.flags & 0x20) || (b.flags & 0x40))
            return b.id;
        const std::int64_t dlat = std::int64_t(pos.lat) - kLat;
        const std::int64_t dlon = static_cast<std::int32_t>(
            static_cast<std::uint32_t>(pos.lon) - static_cast<std::uint32_t>(b.desc->lon));
        const std::int64_t edge = std::int64_t(kSquare) * kU;
        const std::int64_t far = std::max(dlat < 0 ? -dlat : dlat, dlon < 0 ? -dlon : dlon);
        if (b.desc->coverage && far >= edge - 1 && far <= edge + 1)
            *sure = false;
        if (b.desc->coverage && far < edge)
            return b.id;
        if (fallback == MDB_NO_MAP)
            fallback = b.id;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static World *world = new World;
    static FolderCleanup cleanup{world->device.folder()};
    static mdb_map_ctx ctx{};
    FuzzedDataProvider in(data, size);

    mdb_lst_clear();
    Listed lists[2];
    const Container *containers[2] = {&world->base, &world->detail};
    for (int c = 0; c < 2; ++c) {
        if (!in.ConsumeBool())
            continue;
        lists[c] = random_list(in, *containers[c]);
        check(mdb_lst_link(containers[c]->slot, lists[c].list.data(), lists[c].list.size(),
                           lists[c].set.data(), lists[c].set.size()) >= 0);
    }

    // Positions near the maps' centres and coverage squares, at 180 degrees, or anywhere.
    utl_pos_sc pos;
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
        pos = {kLat + in.ConsumeIntegralInRange<std::int32_t>(-100, 100) * kU,
               kLon + in.ConsumeIntegralInRange<std::int32_t>(-100, 100) * kU};
        break;
    case 1:
        pos = {kLat + in.ConsumeIntegralInRange<std::int32_t>(-100, 100) * kU,
               add(k180, in.ConsumeIntegralInRange<std::int32_t>(-100, 100) * kU)};
        break;
    case 2:
        pos = {kLat + in.ConsumeIntegralInRange<std::int32_t>(-300, 300),
               add(INT32_MAX, in.ConsumeIntegralInRange<std::int32_t>(-300, 300))};
        break;
    default:
        pos = {in.ConsumeIntegral<std::int32_t>(), in.ConsumeIntegral<std::int32_t>()};
        break;
    }
    const std::uint8_t r = in.ConsumeIntegralInRange<std::uint8_t>(0, 30);
    std::vector<utl_pos_sc> pts(16);
    mdb_rgn_obj obj{};
    obj.points = pts.data();
    const mdb_pos_req req{in.ConsumeIntegralInRange<int>(0, 3), &obj, 16};
    std::uint8_t finest = 0;
    const mdb_map_id id = mdb_find_at_pos(&ctx, &pos, &req, r, &finest);

    // The same choice from the description of the search.
    std::vector<Cand> cands;
    for (mdb_map_id m = mdb_map_next(MDB_NO_MAP, 3); m != MDB_NO_MAP; m = mdb_map_next(m, 3)) {
        const Container &c = mdb_id_loc(m) == 1 ? world->base : world->detail;
        const std::uint8_t *rec =
            lists[mdb_id_loc(m) == 1 ? 0 : 1].list.data() + 48 + 72 * mdb_id_index(m);
        const std::uint8_t n = rec[28];
        cands.push_back({m, rec[29], n == 0 ? std::uint8_t(0) : rec[28 + std::min<int>(n, 9)],
                         rec[38], static_cast<std::uint16_t>(rec[40] | rec[41] << 8),
                         mdb_rec_flags(rec), mdb_id_loc(m) == 1, mdb_rec_bounds(rec),
                         &c.maps.at(mdb_id_index(m))});
    }
    bool sure, fell_back;
    const mdb_map_id want = expected(cands, pos, r, req.mode, &sure, &fell_back);
    if (sure)
        check(id == want);

    if (id != MDB_NO_MAP) {
        const mdb_map_rec *rec = mdb_map_get(id);
        check(rec != nullptr);
        const mdb_rect b = mdb_rec_bounds(rec);
        std::uint8_t in_bounds = 0;
        mdb_rect_has_pt(&b, &pos, &in_bounds);
        check(in_bounds == 1);
        const std::uint32_t flags = mdb_rec_flags(rec);
        if (req.mode == 0)
            check(flags & 0x4000);
        else
            check(mdb_map_shown(id) && (req.mode != 1 || (flags & 0x2)));
        check(ctx.id == id);
        check(finest >= rec[28 + 1]);
        // Taken outside its coverage areas only when no map has one at the position.
        if ((flags & 0x20) && !(flags & 0x40)) {
            const Container &c = mdb_id_loc(id) == 1 ? world->base : world->detail;
            check(in_coverage(c.maps.at(mdb_id_index(id)), pos) || !sure || fell_back);
        }
    }
    mdb_map_close(&ctx);
    mdb_lst_clear();
    return 0;
}
