// Fuzzing sort tables: the SRT subfile of a map (header, descriptor index, descriptors, character,
// expansion and contraction tables) patched, loaded when the map opens, and then used to compare,
// measure, step through and search texts taken from the input.
//
// The first byte chooses the table (a Latin order with expansions and contractions, or one with
// double-byte characters); the next byte gives the number of 4-byte patches onto the SRT that
// follow; the rest are the texts, separated by zero bytes.

#include "MDB/mdb_srt.h"
#include "MDB/mdb.h"
#include "mapimg/srt.h"
#include "mapimg/tre.h"
#include "support/map_world.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace tessel::test;
using namespace tessel::mapimg;

SortOrder order(bool dbcs) {
    SortOrder o = builtin_like_order();
    o.sort_id = 0;
    o.levels = 3;
    o.wide_primary = true;
    o.byte_levels = true;
    o.backward = dbcs ? 0 : 2;
    for (unsigned c = 'a'; c <= 'z'; ++c)
        o.chars[c].sets = {WeightSet{static_cast<std::uint16_t>(c - 32), 1, 1}};
    o.chars[0xDF].sets = {WeightSet{'S', 1, 2}, WeightSet{'S', 1, 2}};
    o.chars[0xC6].sets = {WeightSet{'A', 2, 2}, WeightSet{'E', 2, 2}};
    o.contractions = {{"CH", {WeightSet{'C', 5, 1}}},
                      {"LL", {WeightSet{'L', 5, 1}}},
                      {"CHH", {WeightSet{'C', 6, 1}, WeightSet{'H', 1, 1}}},
                      {"LLZ", {WeightSet{'L', 6, 1}}}}; // a patch may put a zero in
    if (dbcs) {
        o.codepage = 932;
        o.dbcs = 1;
    }
    return o;
}

struct World {
    Device device;
    std::vector<Bytes> files[2];

    World() {
        for (unsigned k = 0; k < 2; ++k) {
            Srt s;
            s.orders = {order(k == 1)};
            files[k] = {Tre{}.build(), rgn_header().build(), lbl_header().build(), s.build()};
        }
        start_map_engine();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static World *world = new World;
    static FolderCleanup cleanup{world->device.folder()};
    static MemImages *mem = new MemImages; // the map mapped from memory, no file per input
    static mdb_map_ctx ctx{};
    if (size < 2)
        return 0;
    std::vector<Bytes> files = world->files[data[0] & 1];
    const std::size_t patches = std::min<std::size_t>(data[1] * 4u, size - 2);
    // Patches go to the SRT only.
    std::vector<Bytes> srt = {files[3]};
    patch_subfiles(srt, data + 2, patches);
    files[3] = srt[0];
    Bytes list;
    put_subfiles(*mem, {"TRE", "RGN", "LBL", "SRT"}, files, &list);

    // Each text in a heap block of its exact size, so that a read past its terminator is caught.
    std::vector<std::unique_ptr<char[]>> texts;
    for (std::size_t i = 2 + patches;;) {
        std::size_t end = i;
        while (end < size && data[end] != 0)
            ++end;
        auto t = std::make_unique<char[]>(end - i + 1);
        std::memcpy(t.get(), data + i, end - i);
        t[end - i] = 0;
        texts.push_back(std::move(t));
        if (end >= size)
            break;
        i = end + 1;
    }
    // A sort table that cannot be used leaves the map without one: the texts compare all the same.
    mdb_map_open(&ctx, 0x2000);
    {
        const mdb_srt_ctx *srt = &ctx.srt;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const char *a = texts[i].get();
            const char *b = texts[(i + 1) % texts.size()].get();
            for (unsigned level : {0u, 1u, 2u, 9u})
                mdb_srt_cmp(srt, a, b, 0xFFFF, level);
            mdb_srt_cmp(srt, a, b, data[0] >> 4, 9);
            unsigned sets = 0;
            const unsigned n = mdb_srt_strlen(srt, a, &sets);
            const char *end = mdb_srt_skip(srt, a, n + 1);
            for (const char *p = end; p > a;)
                p = mdb_srt_prev_char(srt, a, p);
            mdb_srt_strstr(srt, a, b);
            mdb_srt_char_class(srt, static_cast<unsigned char>(a[0]));
        }
    }
    close_listed_map(&ctx, *mem);
    return 0;
}
