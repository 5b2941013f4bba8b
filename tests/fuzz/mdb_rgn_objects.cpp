// Fuzzing the objects of the region subfile: the subdivision records and the extended subdivision
// table of TRE, the section tables and records of RGN, the extended sections with their optional
// fields, and the coordinate streams, reached by id and through the three iterators.
//
// The first byte chooses the form of the rest of the input:
//   - a random valid map, built by the builder from the input's choices (subdivisions, points,
//     polylines, polygons and extended objects of random types and subtypes, overviews with and
//     without kind bytes, extended kind masks), searched with random rectangles and type filters:
//     each iterator must return exactly the objects that lie in the search and pass the filter;
//   - byte patches onto a map made by the builder (patches name the subfile, TRE or RGN, and an
//     offset), where whatever is read must not crash;
//   - raw coordinate-stream bytes for the decoder.
// The image path (mapped, file calls, the card) comes from the same byte. Images come from
// memory: nothing is written to the device.

#include "FIL/fil.h"
#include "MDB/mdb.h"
#include "MDB/mdb_rgn.h"
#include "mapimg/mapimg.h"
#include "mapimg/rgnmap.h"
#include "mapimg/subhdr.h"
#include "support/map_world.h"
#include "support/mapimg/mem_image.h"
#include "support/mapimg/patched.h"

#include "support/fuzz_check.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace {

using namespace tessel::test;
using namespace tessel::mapimg;

constexpr auto check = tessel::test::fuzz_check;

constexpr std::int32_t kLat = 0x00100000, kLon = 0x00200000, kU = 256;

RgnMap objects_map() {
    RgnMap m;
    Subdiv top;
    top.lat = kLat;
    top.lon = kLon;
    for (int c = 0; c < 2; ++c) {
        Subdiv d;
        d.lat = kLat;
        d.lon = kLon + c * 0x100 * kU;
        const std::int32_t lon = d.lon;
        d.points = {{0x2A, kLat, lon, 1, false, true, 4},
                    {0x2B, kLat + kU, lon, 2, true, false, 0}};
        d.indexed = {{0x01, kLat - kU, lon, 3, false, false, 0}};
        RgnLine l;
        l.type = 6;
        l.net_ref = true;
        l.extra_bit = true;
        l.points = {{kLat, lon, 1}, {kLat + 9 * kU, lon - 3 * kU, 0}, {kLat - 700 * kU, lon}};
        d.lines = {l};
        l.net_ref = false;
        l.type = 0x41;
        d.areas = {l};
        RgnExt e;
        e.type = 1;
        e.points = {{kLat, lon, 2}, {kLat + 2 * kU, lon + 5 * kU, 1}};
        e.extra_width = 2;
        e.extra_optional = true;
        e.has_label = true;
        e.label = 7;
        e.attr = {0xE0, 0x05, 1, 2};
        e.opt_values = {1, 300, 2};
        d.ext = {std::vector<RgnExt>{e}, std::vector<RgnExt>{e}, std::vector<RgnExt>{e}};
        d.ext_kinds = 1u << c;
        top.children.push_back(d);
    }
    m.top = {top};
    m.ext_flags = 0x7 | 0x400;
    m.ext_rec_size = 13;
    m.ext_sect[1].opt_codes = {0, 3, 1};
    m.ext_sect[1].presence_mask = true;
    m.ext_sect[2].fixed_word = 0x6;
    m.tre.ovw[kLines] = {{6, 1}};
    m.tre.ovw[kAreas] = {{0x41, 1}};
    m.tre.ovw[kPoints] = {{0x2A, 1, 4}};
    m.tre.ext_flags = 1u << 9;
    m.tre.ext_ovw[kLines] = {{0x41, 0, 0, 1}, {0x41, 0, 1, 2}};
    return m;
}

const std::vector<std::string> kFiles = {"12345678.TRE", "12345678.RGN", "12345678.LBL"};

Image image_of(const RgnMap::Built &built) {
    Image img;
    img.partition().add(kFiles[0], built.tre);
    img.partition().add(kFiles[1], built.rgn);
    img.partition().add(kFiles[2], lbl_header().build());
    return img;
}

struct World {
    Device device;
    MemImages *mem;
    PatchedImage *patched; // the fixed map that patches change
    Bytes patched_list;
    Bytes image, list; // a random map's, reused from run to run

    World() {
        patched = new PatchedImage(image_of(objects_map().build()), kFiles);
        patched_list = listed_map_record(patched->layout());
        start_map_engine();
        mem = new MemImages;
    }
};

mdb_map_id map_of(ImagePath path) {
    return static_cast<mdb_map_id>(MemImages::slot_of(path) << 12);
}

// ---------------------------------------------------------------------------------------------
// Raw streams

struct MemSource {
    const std::uint8_t *data;
    std::size_t size, at;
    static std::uint32_t next(void *arg, const std::uint8_t **ptr) {
        auto *s = static_cast<MemSource *>(arg);
        if (s->at >= s->size)
            return 0;
        const std::size_t n = s->size - s->at < 5 ? s->size - s->at : 5;
        *ptr = s->data + s->at;
        s->at += n;
        return static_cast<std::uint32_t>(n);
    }
};

void decode_raw(const std::uint8_t *data, std::size_t size) {
    if (size < 2)
        return;
    MemSource src{data + 2, size - 2, 0};
    mdb_strm_state st{};
    st.level_bits = static_cast<std::uint8_t>(data[1] % 33);
    st.mode = data[0] & 7;
    st.length = static_cast<std::uint32_t>(size - 2);
    st.first = {static_cast<std::int32_t>(0x12345600), static_cast<std::int32_t>(0x80000000u)};
    st.src = mdb_strm_src{&MemSource::next, &src};
    std::vector<utl_pos_sc> out(64);
    mdb_rgn_stream_dcd(&st, out.data(), 64);
    mdb_rgn_stream_dcd(&st, nullptr, 0);
}

// ---------------------------------------------------------------------------------------------
// Damaged maps: whatever is read, nothing crashes

void read_everything(mdb_map_ctx *ctx) {
    std::vector<utl_pos_sc> pts(32);
    std::uint8_t ext[MDB_EXT_ATTR_SIZE];
    for (std::uint32_t s = 0; s <= 4; ++s)
        for (std::uint32_t i = 0; i <= 4; ++i)
            for (std::uint32_t x : {0u, MDB_OBJ_EXT}) {
                mdb_rgn_obj o{};
                o.id = s << 16 | x | i;
                o.points = pts.data();
                mdb_rgn_obj_by_id(ctx, &o, ext);
                mdb_rgn_obj_filt(ctx, &o, 32, ext);
                mdb_rgn_ref_obj r{};
                r.obj.id = o.id;
                r.obj.points = pts.data();
                mdb_rgn_obj_read(ctx, &r, 32 | MDB_MAX_KEEP_EXTRA, ext);
            }
    const std::uint16_t types[] = {0x41, 6};
    const std::uint32_t masks[] = {0x2, 0xFFFFFFFF};
    const mdb_type_filt f{types, 2, 1, masks};
    for (int pass = 0; pass < 2; ++pass) {
        ctx->iter[MDB_LINES].type_filter = pass ? &f : nullptr;
        int steps = 0;
        mdb_rgn_ref_obj r{};
        r.obj.points = pts.data();
        for (int rc = mdb_rgn_line_first(ctx, &r, 32, ext); (rc == 0 || rc == 2) && steps < 64;
             rc = mdb_rgn_line_next(ctx, &r, 32, ext))
            ++steps;
        mdb_rgn_obj o{};
        o.points = pts.data();
        steps = 0;
        for (int rc = mdb_rgn_first(ctx, &o, 32, ext); (rc == 0 || rc == 2) && steps < 64;
             rc = mdb_rgn_next(ctx, &o, 32, ext))
            ++steps;
        steps = 0;
        for (int rc = mdb_rgn_pnt_first(ctx, &o, 0, ext); rc == 0 && steps < 64;
             rc = mdb_rgn_pnt_next(ctx, &o, 0, ext))
            ++steps;
    }
    ctx->iter[MDB_LINES].type_filter = nullptr;
    const utl_pos_sc p{kLat, kLon};
    mdb_rgn_obj o{};
    o.points = pts.data();
    mdb_area_at_pt1(ctx, &p, &o, 32, nullptr, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Random valid maps
//
// Top subdivisions at 22 bits side by side, their children at 24 bits inside them, and every
// object inside its subdivision, so that a subdivision that misses the search holds nothing the
// search wants.

constexpr std::int32_t kTopHalf = 0x800;    // level-1 units of 1024: 0x200000 semicircles
constexpr std::int32_t kChildHalf = 0x400;  // level-0 units of 256: 0x40000 semicircles
constexpr std::int32_t kChildReach = 0x380; // children's centres from their top's, level-0 units
constexpr std::int32_t kTopStep = 0x400000; // between the tops' centres

// What the iterators report of an object, in the order they find them or not.
using Found = std::tuple<std::uint16_t, std::uint8_t, std::int32_t, std::int32_t, std::uint16_t>;

struct Expect {
    std::uint16_t type;
    std::uint8_t subtype;
    std::vector<StreamPoint> points;
};

struct RandomMap {
    RgnMap map;
    // Objects by iterator kind (lines, areas, points), as the iterators report their types.
    std::array<std::vector<Expect>, 3> objects;
    // Types (and subtypes) present, for filters.
    std::array<std::vector<std::pair<std::uint16_t, std::uint8_t>>, 3> present;
};

std::int32_t grid(FuzzedDataProvider &in, std::int32_t centre, std::int32_t reach) {
    return centre + in.ConsumeIntegralInRange<std::int32_t>(-reach, reach) * kU;
}

std::vector<StreamPoint> random_points(FuzzedDataProvider &in, const Subdiv &d, unsigned least,
                                       unsigned most, bool extra) {
    std::vector<StreamPoint> pts(in.ConsumeIntegralInRange<unsigned>(least, most));
    for (auto &p : pts) {
        p.lat = grid(in, d.lat, kChildHalf);
        p.lon = grid(in, d.lon, kChildHalf);
        p.extra = extra ? in.ConsumeIntegralInRange<std::uint32_t>(0, 1) : 0;
    }
    return pts;
}

RandomMap random_map(FuzzedDataProvider &in) {
    RandomMap r;
    RgnMap &m = r.map;
    // Kind bytes: a kind (0 none, 1-8) per overview entry, and the extended table's kind masks.
    const bool kind_masks = in.ConsumeBool();
    m.ext_flags = 0x7 | (kind_masks ? 0x400 : 0);
    m.ext_rec_size = 13;
    m.tre.ext_flags = in.ConsumeIntegralInRange<std::uint32_t>(0, 15) << 6;
    std::map<std::tuple<int, std::uint16_t, std::uint8_t>, std::uint8_t> kinds;
    auto kind_of = [&](int k, std::uint16_t type, std::uint8_t sub) {
        auto [it, fresh] = kinds.try_emplace({k, type, sub}, 0);
        if (fresh)
            it->second = in.ConsumeIntegralInRange<std::uint8_t>(0, 8);
        return it->second;
    };
    // The plain overviews list types (points with subtypes), the extended ones types with
    // subtypes; each entry keeps its kind.
    std::array<std::set<std::pair<std::uint16_t, std::uint8_t>>, 3> plain, ext;

    const int tops = in.ConsumeIntegralInRange<int>(1, 3);
    for (int t = 0; t < tops; ++t) {
        Subdiv top;
        top.lat = kLat;
        top.lon = kLon + t * kTopStep;
        top.half_w = top.half_h = kTopHalf;
        const int children = in.ConsumeIntegralInRange<int>(1, 3);
        for (int c = 0; c < children; ++c) {
            Subdiv d;
            d.lat = grid(in, top.lat, kChildReach);
            d.lon = grid(in, top.lon, kChildReach);
            d.half_w = d.half_h = kChildHalf;
            auto note = [&](int k, bool is_ext, std::uint16_t type, std::uint8_t sub) {
                (is_ext ? ext : plain)[k].insert({type, sub});
                const std::uint8_t kind = kind_of(k * 2 + is_ext, type, sub);
                const bool has_byte =
                    is_ext ? (m.tre.ext_flags & (1u << 9)) : (m.tre.ext_flags & (1u << (6 + k)));
                if (has_byte && kind)
                    d.ext_kinds |= 1u << (kind - 1);
            };
            for (int k = 0; k < 2; ++k) { // polylines, polygons
                const unsigned n = in.ConsumeIntegralInRange<unsigned>(0, 3);
                for (unsigned i = 0; i < n; ++i) {
                    RgnLine l;
                    l.type = in.ConsumeIntegral<std::uint8_t>() & (k == 0 ? 0x3F : 0x7F);
                    l.label = in.ConsumeIntegral<std::uint32_t>() & 0x3FFFFF;
                    l.net_ref = k == 0 && in.ConsumeBool();
                    l.extra_bit = l.net_ref && in.ConsumeBool();
                    l.direction = in.ConsumeBool();
                    l.long_length = in.ConsumeBool();
                    l.points = random_points(in, d, 2, 12, l.extra_bit);
                    (k == 0 ? d.lines : d.areas).push_back(l);
                    r.objects[k].push_back({l.type, 0, l.points});
                    note(k, false, l.type, 0);
                }
            }
            const unsigned np = in.ConsumeIntegralInRange<unsigned>(0, 3);
            for (unsigned i = 0; i < np; ++i) {
                RgnPoint p;
                p.type = in.ConsumeIntegral<std::uint8_t>();
                p.lat = grid(in, d.lat, kChildHalf);
                p.lon = grid(in, d.lon, kChildHalf);
                p.label = in.ConsumeIntegral<std::uint32_t>() & 0x3FFFFF;
                p.property = in.ConsumeBool();
                p.has_subtype = in.ConsumeBool();
                p.subtype = p.has_subtype ? in.ConsumeIntegralInRange<std::uint8_t>(0, 31) : 0;
                const bool indexed = in.ConsumeBool();
                if (indexed)
                    p.subtype = 0;
                (indexed ? d.indexed : d.points).push_back(p);
                r.objects[2].push_back({p.type, p.subtype, {{p.lat, p.lon}}});
                note(2, false, p.type, p.subtype);
            }
            static constexpr unsigned kExtOf[3] = {1, 0, 2}; // polygons, polylines, points
            static constexpr std::uint16_t kBase[3] = {64, 128, 256};
            for (int k = 0; k < 3; ++k) {
                const unsigned n = in.ConsumeIntegralInRange<unsigned>(0, 2);
                for (unsigned i = 0; i < n; ++i) {
                    RgnExt e;
                    e.type = in.ConsumeIntegral<std::uint8_t>();
                    e.subtype = in.ConsumeIntegralInRange<std::uint8_t>(0, 31);
                    e.points = random_points(in, d, k == 2 ? 1 : 2, k == 2 ? 1 : 12, false);
                    e.has_label = in.ConsumeBool();
                    e.label = in.ConsumeIntegral<std::uint32_t>() & 0x3FFFFF;
                    d.ext[kExtOf[k]].push_back(e);
                    r.objects[k].push_back(
                        {static_cast<std::uint16_t>(e.type + kBase[k]), e.subtype, e.points});
                    note(k, true, e.type, e.subtype);
                }
            }
            top.children.push_back(d);
        }
        m.top.push_back(top);
    }
    static constexpr OvwKind kOvw[3] = {kLines, kAreas, kPoints};
    static constexpr std::uint16_t kBase[3] = {64, 128, 256};
    for (int k = 0; k < 3; ++k) {
        for (auto [type, sub] : plain[k]) {
            m.tre.ovw[kOvw[k]].push_back(
                OvwRecord{static_cast<std::uint8_t>(type), 0, sub, kinds[{k * 2, type, sub}]});
            r.present[k].push_back({type, sub});
        }
        for (auto [type, sub] : ext[k]) {
            m.tre.ext_ovw[kOvw[k]].push_back(
                OvwRecord{static_cast<std::uint8_t>(type), 0, sub, kinds[{k * 2 + 1, type, sub}]});
            r.present[k].push_back({static_cast<std::uint16_t>(type + kBase[k]), sub});
        }
    }
    return r;
}

// The filter rule, from its description: a listed type passes an include filter unless a mask
// other than all ones lacks its subtype's bit; an exclude filter refuses a listed type when
// there are no masks or its subtype's bit is set.
bool passes(const mdb_type_filt *f, std::uint16_t type, std::uint8_t sub) {
    if (!f || f->count == 0)
        return true;
    int i = 0;
    while (i < f->count && f->types[i] != type)
        ++i;
    const bool found = i < f->count;
    const bool bit = found && f->masks && sub < 32 && ((f->masks[i] >> sub) & 1);
    if (f->mode == 0)
        return !(found && (!f->masks || bit));
    if (!found)
        return false;
    return !(f->masks && f->masks[i] != 0xFFFFFFFF && !bit);
}

bool overlaps(const mdb_rect &s, const std::vector<StreamPoint> &pts) {
    std::int32_t n = pts[0].lat, so = n, e = pts[0].lon, w = e;
    for (const auto &p : pts) {
        n = std::max(n, p.lat);
        so = std::min(so, p.lat);
        e = std::max(e, p.lon);
        w = std::min(w, p.lon);
    }
    return so <= s.north && s.south <= n && w <= s.east && s.west <= e;
}

struct Filter {
    std::vector<std::uint16_t> types;
    std::vector<std::uint32_t> masks;
    mdb_type_filt f{};
    bool use = false;
};

void random_filter(FuzzedDataProvider &in, const RandomMap &r, int k, Filter &out) {
    out.use = in.ConsumeBool();
    if (!out.use)
        return;
    const unsigned n = in.ConsumeIntegralInRange<unsigned>(0, 3);
    for (unsigned i = 0; i < n; ++i) {
        const auto &p = r.present[k];
        if (!p.empty() && in.ConsumeBool())
            out.types.push_back(p[in.ConsumeIntegralInRange<std::size_t>(0, p.size() - 1)].first);
        else
            out.types.push_back(in.ConsumeIntegralInRange<std::uint16_t>(0, 300));
        static constexpr std::uint32_t kMasks[] = {0xFFFFFFFF, 0, 1, 0x10};
        const int c = in.ConsumeIntegralInRange<int>(0, 4);
        out.masks.push_back(c < 4 ? kMasks[c] : in.ConsumeIntegral<std::uint32_t>());
    }
    const bool masks = in.ConsumeBool();
    out.f = mdb_type_filt{out.types.data(), static_cast<std::uint16_t>(out.types.size()),
                          static_cast<std::uint8_t>(in.ConsumeBool() ? 1 : 0),
                          masks ? out.masks.data() : nullptr};
}

void check_iterators(FuzzedDataProvider &in, mdb_map_ctx *ctx, const RandomMap &r) {
    // A search rectangle around some of the map, or all of it.
    const std::int32_t span = kTopStep * 3;
    const std::int32_t lat = kLat + in.ConsumeIntegralInRange<std::int32_t>(-0x300000, 0x300000);
    const std::int32_t lon = kLon + in.ConsumeIntegralInRange<std::int32_t>(-0x300000, span);
    const std::int32_t hh = in.ConsumeIntegralInRange<std::int32_t>(0, 0x300000);
    const std::int32_t hw = in.ConsumeIntegralInRange<std::int32_t>(0, span);
    ctx->search = {lat + hh, lon + hw, lat - hh, lon - hw};
    ctx->inner = {-0x40000001, 0x7FFFFFFF, -0x40000001, 0x7FFFFFFF}; // contains nothing
    std::array<Filter, 3> filters;
    for (int k = 0; k < 3; ++k) {
        random_filter(in, r, k, filters[k]);
        ctx->iter[k].type_filter = filters[k].use ? &filters[k].f : nullptr;
    }
    std::vector<utl_pos_sc> pts(64);
    for (int k = 0; k < 3; ++k) {
        std::multiset<Found> want, got;
        const mdb_type_filt *f = filters[k].use ? &filters[k].f : nullptr;
        for (const Expect &e : r.objects[k]) {
            // Points lie in the search; polylines and polygons overlap it with their bounds.
            if (overlaps(ctx->search, e.points) && passes(f, e.type, e.subtype))
                want.insert({e.type, e.subtype, e.points[0].lat, e.points[0].lon,
                             static_cast<std::uint16_t>(k == 2 ? 0 : e.points.size())});
        }
        int rc;
        int steps = 0;
        if (k == MDB_LINES) {
            mdb_rgn_ref_obj o{};
            o.obj.points = pts.data();
            for (rc = mdb_rgn_line_first(ctx, &o, 64, nullptr); rc == 0 && steps++ < 200;
                 rc = mdb_rgn_line_next(ctx, &o, 64, nullptr))
                got.insert({o.obj.type, o.obj.subtype, o.obj.lat, o.obj.lon, o.obj.count});
        } else {
            mdb_rgn_obj o{};
            o.points = pts.data();
            const bool areas = k == MDB_AREAS;
            for (rc = areas ? mdb_rgn_first(ctx, &o, 64, nullptr)
                            : mdb_rgn_pnt_first(ctx, &o, 0, nullptr);
                 rc == 0 && steps++ < 200; rc = areas ? mdb_rgn_next(ctx, &o, 64, nullptr)
                                                      : mdb_rgn_pnt_next(ctx, &o, 0, nullptr))
                got.insert({o.type, o.subtype, o.lat, o.lon, areas ? o.count : std::uint16_t(0)});
        }
        check(rc == 3);
        check(got == want);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::uint8_t mode = data[0];
    if ((mode & 3) == 3) {
        decode_raw(data + 1, size - 1);
        return 0;
    }
    static World *world = new World;
    static FolderCleanup cleanup{world->device.folder()};
    static mdb_map_ctx ctx{};
    static constexpr ImagePath kPaths[] = {ImagePath::Mapped, ImagePath::File, ImagePath::Card};
    const ImagePath path = kPaths[(mode >> 2) % 3];

    if ((mode & 3) == 0) {
        FuzzedDataProvider in(data + 1, size - 1);
        RandomMap r = random_map(in);
        Layout layout;
        try {
            image_of(r.map.build()).build(world->image, &layout);
        } catch (const std::exception &) {
            return 0; // a choice the format cannot hold
        }
        world->list = listed_map_record(layout);
        world->mem->mount(path, world->image.data(), world->image.size());
        mdb_lst_link(MemImages::slot_of(path), world->list.data(), world->list.size(), nullptr, 0);
        check(mdb_map_open(&ctx, map_of(path)) == 0);
        check_iterators(in, &ctx, r);
    } else {
        // Patches of 4 bytes: subfile (bit 0: TRE or RGN), offset, value; bit 7 with the value
        // 0xFF cuts the subfile there.
        PatchedImage &img = *world->patched;
        for (std::size_t i = 1; i + 4 <= size; i += 4) {
            const unsigned file = data[i] & 1;
            const std::size_t at = (data[i] >> 1 & 0x3F) | data[i + 1] << 6 | data[i + 2] << 14;
            if (data[i] & 0x80 && data[i + 3] == 0xFF)
                img.cut(file, static_cast<std::uint32_t>(at));
            else
                img.set(file, at, data[i + 3]);
        }
        world->mem->mount(path, img.bytes().data(), img.bytes().size());
        mdb_lst_link(MemImages::slot_of(path), world->patched_list.data(),
                     world->patched_list.size(), nullptr, 0);
        if (mdb_map_open(&ctx, map_of(path)) == 0)
            read_everything(&ctx);
    }
    for (auto &i : ctx.iter)
        i.type_filter = nullptr;
    mdb_map_close(&ctx);
    mdb_lst_clear();
    world->mem->unmount();
    world->patched->restore();
    return 0;
}
