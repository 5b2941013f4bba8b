// Fuzzing the reader of product search indexes: the index of one of the compiled products
// (Monaco's or Harrisburg's) with byte patches and cuts, opened, every record of every section
// read, the groups of points searched, the country and region lists browsed to their ends, the
// prefix tables searched whole and within each region's and country's span, the runs of one
// place, the place lists of regions and countries, the per-map runs of regions and countries
// searched for each map, and every name search run a little way.
//
// The first byte chooses the product (bit 0). A patch of 4 bytes: bit 7 of the first byte cuts
// the subfile at the offset (its other bits and the next two bytes) instead of setting the fourth
// byte there.

#include "MDB/mdb_mdr.h"
#include "FIL/fil.h"
#include "MDB/mdb.h"
#include "MDB/mdb_mdr_srch.h"
#include "fuzz/image_in_place.h"
#include "mapimg/mapimg.h"
#include "support/device/device.h"
#include "support/map_world.h"
#include "support/mapimg/mem_image.h"
#include "support/mapimg/patched.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace tessel::test;
using namespace tessel::mapimg;

struct World {
    Device device;
    MemImages *mem = nullptr;
    PatchedImage *image[2] = {};

    World() {
        start_map_engine();
        mem = new MemImages;
        std::ifstream in(std::filesystem::path(TESSEL_MAPS_DIR) / "ZORMSUPP.IMG", std::ios::binary);
        const Bytes compiled{std::istreambuf_iterator<char>(in), {}};
        mem->mount(ImagePath::Mapped, compiled.data(), compiled.size());
        // Each product's index lies beside its first detailed map.
        const char *const from[2] = {"2:11000001.MDR", "2:11000004.MDR"};
        for (unsigned k = 0; k < 2; ++k) {
            fil_sub_hdl *h = nullptr;
            if (fil_sub_open(&h, from[k], FIL_NO_HINT) != FIL_OK)
                std::abort();
            Bytes b(h->size);
            fil_sub_read(h, b.data(), h->size);
            fil_sub_close(&h);
            Image img;
            img.partition().add("PRODUCT1.MDR", b);
            image[k] = new PatchedImage(img, {"PRODUCT1.MDR"});
            in_place::fit(*image[k]);
        }
        mem->unmount();
    }
};

// The subfile offsets a run patched: the records there are the ones worth reading.
std::vector<std::size_t> g_patched;

void read_all(mdb_mdr_ctx *x) {
    std::uint32_t key = 0, number = 0;
    for (std::uint32_t n = 0; n <= x->sect[1].count + 1 && n < 300; ++n)
        if (mdb_mdr_rd_idx(x, n, &key) == 0)
            mdb_mdr_map_find(x, key, &number);
    mdb_mdr_map_find(x, 0xFFFFFFFF, &number);
    // The records of a section a patch can have changed: the first and last few (a changed
    // header moves them all), one beyond the end, and those around each patched byte. Reading
    // every record of every section each run would only read the unchanged index again, a record
    // at a time, and keep the fuzzer from the patches.
    auto each = [&](std::uint32_t count, auto read) {
        constexpr std::uint64_t kEnds = 8;
        const std::uint64_t end = std::uint64_t{count} + 1;
        for (std::uint64_t n = 0; n <= end; ++n) {
            if (n > kEnds && n + kEnds < end)
                n = end - kEnds;
            read(static_cast<std::uint32_t>(n));
        }
    };
    auto near = [&](unsigned s, std::uint32_t count, auto read) {
        const std::uint32_t size = s == 10 ? x->s10_rec_size : x->sect[s].rec_size;
        each(count, read);
        if (size == 0)
            return;
        for (const std::size_t at : g_patched)
            if (at >= x->sect[s].offset && at - x->sect[s].offset < x->sect[s].size) {
                const auto n = static_cast<std::uint32_t>((at - x->sect[s].offset) / size) + 1;
                for (std::uint32_t k = n - 1; k <= n + 1; ++k)
                    read(k);
            }
    };
    mdb_mdr_k4 k4;
    near(5, x->sect[5].count, [&](std::uint32_t n) { mdb_mdr_rd_k4(x, &k4, n); });
    mdb_mdr_k17 k17;
    near(6, x->sect[6].count, [&](std::uint32_t n) { mdb_mdr_rd_k17(x, &k17, n); });
    mdb_mdr_street st;
    near(7, x->sect[7].count, [&](std::uint32_t n) { mdb_mdr_rd_k23(x, &st, n); });
    near(20, x->sect[20].count, [&](std::uint32_t n) { mdb_mdr_rd_sub1(x, &st, n); });
    near(21, x->sect[21].count, [&](std::uint32_t n) { mdb_mdr_rd_sub2(x, &st, n); });
    near(22, x->sect[22].count, [&](std::uint32_t n) { mdb_mdr_rd_sub3(x, &st, n); });
    mdb_mdr_s9 s9;
    near(9, x->sect[9].count, [&](std::uint32_t n) { mdb_mdr_rd_s9_rec(x, &s9, n); });
    mdb_mdr_s10 s10;
    near(10, x->sect[10].count, [&](std::uint32_t n) { mdb_mdr_rd_s10_rec(x, &s10, n); });
    mdb_mdr_s11 s11;
    std::uint8_t g = 0, sg = 0;
    std::uint32_t at = 0;
    near(11, x->sect[11].count, [&](std::uint32_t n) {
        mdb_mdr_rd_s11_rec(x, &s11, n);
        if (n % 7 == 0 || n == x->sect[11].count)
            mdb_mdr_s9_find(x, n, &g, &sg, &at);
    });
    mdb_mdr_s13 s13;
    near(13, x->sect[13].count, [&](std::uint32_t n) { mdb_mdr_rd_s13_rec(x, &s13, n); });
    mdb_mdr_s14 s14;
    near(14, x->sect[14].count, [&](std::uint32_t n) { mdb_mdr_rd_s14_rec(x, &s14, n); });
    mdb_mdr_s23 s23;
    near(23, x->sect[23].count, [&](std::uint32_t n) { mdb_mdr_rd_s23_rec(x, &s23, n); });
    mdb_mdr_s24 s24;
    near(24, x->sect[24].count, [&](std::uint32_t n) { mdb_mdr_rd_s24_rec(x, &s24, n); });
    std::uint32_t v = 0;
    near(25, x->sect[25].count, [&](std::uint32_t n) { mdb_mdr_rd_s25_rec(x, n, &v); });
    near(26, x->sect[26].count, [&](std::uint32_t n) { mdb_mdr_rd_s26_rec(x, n, &v); });
    near(27, x->sect[27].count, [&](std::uint32_t n) { mdb_mdr_rd_s27_rec(x, n, &v); });
    mdb_mdr_s28 s28;
    near(28, x->sect[28].count, [&](std::uint32_t n) { mdb_mdr_rd_s28_rec(x, &s28, n); });
    mdb_mdr_s29 s29;
    near(29, x->sect[29].count, [&](std::uint32_t n) { mdb_mdr_rd_s29_rec(x, &s29, n); });
    // The country list, and the regions of all and of each country, to both ends.
    mdb_mdr_browse b{};
    for (int rc = mdb_mdr_list_first(x, &b), k = 0; rc == 0 && k < 4000;
         rc = mdb_mdr_list_next(x, &b), ++k) {
    }
    for (std::uint32_t c = 0; c <= x->sect[29].count + 1 && c < 64; ++c) {
        mdb_mdr_browse r{};
        r.country = c;
        if (mdb_mdr_s28_item(x, &r) != 0)
            continue;
        int k = 0;
        while (mdb_mdr_s28_next(x, &r) == 0 && ++k < 4000) {
        }
        while (mdb_mdr_s28_prev(x, &r) == 0 && ++k < 8000) {
        }
    }
}

void lookups(mdb_mdr_ctx *x) {
    std::uint32_t first = 0, count = 0;
    std::int32_t entry = 0;
    for (unsigned t = 1; t <= 8; ++t) {
        mdb_mdr_pfx_desc d;
        if (mdb_mdr_pfx_table(x, t, x->sect[7].count, &d) != 0)
            continue;
        for (const char *name : {"", "A", "MA", "RUE D", "\xFF\xFF"}) {
            const auto len = static_cast<unsigned>(std::char_traits<char>::length(name));
            mdb_mdr_pfx_locate(x, &d, &first, &count, &entry, name, len, t & 1);
            for (std::uint32_t r = 0; r <= 5; ++r)
                for (unsigned kind : {1u, 9u, 10u})
                    mdb_mdr_pfx_locate_in(x, &d, &first, &count, &entry, name, len, false, r, kind);
        }
    }
    for (std::uint32_t n = 0; n <= x->sect[5].count + 1 && n < 4000; n += 3)
        mdb_find_same_place(x, n, &first, &count);
    for (std::uint32_t n = 0; n <= x->sect[28].count + 1 && n < 64; ++n)
        mdb_find_b_region_range(x, n, &first, &count);
    for (std::uint32_t n = 0; n <= x->sect[29].count + 1 && n < 64; ++n)
        mdb_find_b_country_range(x, n, &first, &count);
    std::int32_t ref = 0;
    for (std::uint32_t n = 0; n <= x->sect[28].count + 1 && n < 64; ++n)
        if (mdb_mdr_region_range(x, n, &first, &count) == 0)
            for (std::uint32_t map = 1; map <= 3; ++map)
                mdb_mdr_place_in_map(x, map, first, count, &ref, 9);
    for (std::uint32_t n = 0; n <= x->sect[29].count + 1 && n < 64; ++n)
        if (mdb_mdr_country_range(x, n, &first, &count) == 0)
            for (std::uint32_t map = 1; map <= 3; ++map)
                mdb_mdr_place_in_map(x, map, first, count, &ref, 10);
}

// Each name search over the index: a first window per typed text and mode, then a few steps
// each way; the streets of the first places, regions and countries, their forms, and the road
// candidates of the first street records; points within a few categories.
void searches(mdb_mdr_ctx *x) {
    char buf[MDB_SRCH_KEY], city[25], region[25];
    constexpr int kSteps = 12;
    for (const char *typed : {"", "A", "MA", "RUE D", "\x01"}) {
        const auto prefix = static_cast<std::uint8_t>(std::char_traits<char>::length(typed) + 1);
        for (std::uint32_t mode : {MDB_SRCH_FIRST, MDB_SRCH_NEXT, MDB_SRCH_SAME}) {
            mdb_find_s_win s{};
            s.head = {0, prefix, 0, MDB_SRCH_KEY, mode, 0, 0};
            s.buf = buf;
            if (mdb_find_s_first(x, typed, &s) == 0)
                for (int k = 0; k < kSteps && mdb_find_s_next(x, &s) == 0; ++k) {
                }
            for (std::uint32_t restriction : {0xFFFFFFFFu, 1u, 2u})
                for (std::uint32_t kind : {MDB_SRCH_PLACE, MDB_SRCH_REGION, MDB_SRCH_COUNTRY}) {
                    mdb_find_c_win c{};
                    c.head = {0, prefix, 0, MDB_SRCH_KEY, mode, 0, 0};
                    c.buf = buf;
                    c.restriction = restriction;
                    c.kind = kind;
                    if (mdb_find_c_first(x, typed, &c, 3) != 0)
                        continue;
                    for (int k = 0; k < kSteps && mdb_find_c_next(x, &c) == 0; ++k) {
                    }
                    for (int k = 0; k < kSteps && mdb_find_c_prev_street(x, &c) == 0; ++k) {
                    }
                }
            mdb_find_b_win b{};
            b.head = {0, prefix, 0, MDB_SRCH_KEY, mode | MDB_SRCH_WRAP, 0, 0};
            b.buf = buf;
            b.city = city;
            b.city_size = sizeof city;
            b.region = region;
            b.region_size = sizeof region;
            b.restriction = mode == MDB_SRCH_NEXT ? 1 : 0xFFFFFFFF;
            b.selector = MDB_SRCH_REGION;
            if (mdb_find_b_first(x, typed, &b, 1) == 0)
                for (int k = 0; k < kSteps && mdb_find_b_prev(x, &b) == 0; ++k) {
                }
            mdb_find_d_ent ents[3] = {};
            ents[0].category = 2;
            ents[1].category = 7;
            ents[1].mask = 0x2;
            ents[2].category = 11;
            for (std::uint32_t count : {0u, 1u, 3u}) {
                mdb_find_d_win d{};
                d.head = {0, prefix, 0, MDB_SRCH_KEY, mode | MDB_SRCH_RUNS_ONCE, 0, 0};
                d.buf = buf;
                d.ents = count == 1 ? ents + 1 : ents;
                d.ent_count = count;
                if (mdb_find_d_first(x, typed, &d, 1) != 0)
                    continue;
                for (int k = 0; k < kSteps && mdb_find_d_next(x, &d) == 0; ++k) {
                }
                for (int k = 0; k < kSteps && mdb_find_d_prev(x, &d) == 0; ++k) {
                }
            }
        }
    }
    for (std::uint32_t r = 0; r <= 6 && r <= x->sect[7].count + 1; ++r) {
        mdb_find_v_win v{};
        v.head.name_size = MDB_SRCH_KEY;
        v.head.flags = MDB_SRCH_WRAP;
        v.buf = buf;
        v.restriction = 0xFFFFFFFF;
        for (const bool by_p : {true, false})
            if (mdb_find_street_variants(x, r, &v, by_p) == 0)
                for (int k = 0; k < kSteps && mdb_find_variant_step(x, &v, true, by_p) == 0; ++k) {
                }
        mdb_find_variants_free(&v);
        mdb_mdr_road_cand cands[8];
        std::uint32_t count = 0, room = 0;
        for (const mdb_mdr_place_sel place : {mdb_mdr_place_sel{-1, 1}, mdb_mdr_place_sel{1, 1},
                                              mdb_mdr_place_sel{1, 2}, mdb_mdr_place_sel{1, 3}}) {
            mdb_mdr_road_cand_cnt(x, r, &place, false, &room);
            mdb_mdr_road_cands(x, r, cands, &count, 8, nullptr, 0, &place, r & 1);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static World *world = new World;
    static FolderCleanup cleanup{world->device.folder()};
    if (size < 1)
        return 0;
    PatchedImage &img = *world->image[data[0] & 1];
    ++data;
    --size;
    g_patched.clear();
    for (std::size_t i = 0; i + 4 <= size; i += 4) {
        const std::size_t at = (data[i] & 0x7F) | data[i + 1] << 7 | data[i + 2] << 15;
        if (data[i] & 0x80) {
            img.cut(0, static_cast<std::uint32_t>(at));
        } else {
            img.set(0, at, data[i + 3]);
            g_patched.push_back(at % img.file_size(0));
        }
    }
    in_place::mount(img);
    static mdb_mdr_ctx x{};
    if (mdb_mdr_open(&x, "2:PRODUCT1", nullptr, MDB_NO_MAP) == 0) {
        read_all(&x);
        lookups(&x);
        searches(&x);
    }
    mdb_mdr_close(&x);
    in_place::unmount();
    img.restore();
    return 0;
}
