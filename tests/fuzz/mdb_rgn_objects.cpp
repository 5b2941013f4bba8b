// Fuzzing the objects of the region subfile: the subdivision records and the extended subdivision
// table of TRE, the section tables and records of RGN, the extended sections with their optional
// fields, and the coordinate streams, reached by id and through the three iterators.
//
// The first byte chooses the form of the input: raw coordinate-stream bytes for the decoder, or a
// list of byte patches onto a map made by the builder (patches name the subfile, TRE or RGN, and
// an offset).

#include "FIL/fil.h"
#include "MDB/mdb.h"
#include "MDB/mdb_rgn.h"
#include "TSK/tsk.h"
#include "WCE/wce.h"
#include "support/device/device.h"
#include "support/map_world.h"
#include "mapimg/mapimg.h"
#include "support/mapimg/place.h"
#include "mapimg/rgnmap.h"
#include "mapimg/subhdr.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace {

using namespace tessel::test;
using namespace tessel::mapimg;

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

struct World {
    Device device;
    std::array<Bytes, 3> files;

    World() {
        const auto built = objects_map().build();
        files[0] = built.tre;
        files[1] = built.rgn;
        files[2] = lbl_header().build();
        start_map_engine();
    }
};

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    if (data[0] & 1) {
        decode_raw(data + 1, size - 1);
        return 0;
    }
    static World *world = new World;
    static FolderCleanup cleanup{world->device.folder()};
    static mdb_map_ctx ctx{};

    // Patches of 4 bytes: subfile (bit 0: TRE or RGN), offset, value; bit 7 cuts the subfile.
    std::array<Bytes, 3> files = world->files;
    for (std::size_t i = 1; i + 4 <= size; i += 4) {
        Bytes &f = files[data[i] & 1];
        const std::size_t at = (data[i] >> 1 & 0x3F) | data[i + 1] << 6 | data[i + 2] << 14;
        if (data[i] & 0x80 && at < f.size() && data[i + 3] == 0xFF) {
            f.resize(at);
            continue;
        }
        if (!f.empty())
            f[at % f.size()] = data[i + 3];
    }
    Image img;
    img.partition().add("12345678.TRE", files[0]);
    img.partition().add("12345678.RGN", files[1]);
    img.partition().add("12345678.LBL", files[2]);
    Bytes list;
    put_listed_map(world->device, img, &list);
    if (mdb_map_open(&ctx, 0x2000) == 0)
        read_everything(&ctx);
    mdb_map_close(&ctx);
    mdb_lst_clear();
    fil_open_image(2, false);
    return 0;
}
