// Speed of label decoding: 10 000 street names in each encoding of the label section, decoded
// with mdb_lbl_read and through mdb_obj_lbl_get with mixed case, against copying the same stored
// bytes out of the cached sectors (mdb_sctr_ptr), in labels per second.

#include "MDB/mdb_lbl.h"
#include "FIL/fil.h"
#include "MDB/mdb.h"
#include "MDB/mdb_rgn.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"
#include "WCE/wce.h"
#include "mapimg/lbl.h"
#include "mapimg/tre.h"
#include "support/device/device.h"
#include "support/map_world.h"
#include "support/names/street_names.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

using namespace tessel::test;
using namespace tessel::mapimg;

// One map on a device, holding the street names as labels in a single encoding. refs and lengths
// run in parallel: entry i of each belongs to the i-th name.
struct World {
    Device device;
    mdb_map_ctx ctx{};
    Bytes list;
    std::vector<std::uint32_t> refs, lengths; // label references and stored lengths

    explicit World(std::uint8_t encoding) {
        start_map_engine();
        txt_init();
        Lbl lbl;
        lbl.labels = LabelSection(encoding, 0);
        // Size of the label section before each name is added; the size after the last one closes
        // the list. Neighbouring entries differ by a name's stored length: sizes 1, 6 and 10 give
        // lengths 5 and 4.
        std::vector<std::uint32_t> at;
        for (const std::string &name : street_names(false)) {
            at.push_back(static_cast<std::uint32_t>(lbl.labels.bytes().size()));
            refs.push_back(lbl.labels.add(name));
        }
        at.push_back(static_cast<std::uint32_t>(lbl.labels.bytes().size()));
        for (std::size_t i = 0; i + 1 < at.size(); ++i)
            lengths.push_back(at[i + 1] - at[i]);
        Image img;
        // The three subfiles share one base name, which makes them one map. Only the label subfile
        // carries data the benchmarks read.
        img.partition().add("12345678.TRE", Tre{}.build());
        img.partition().add("12345678.RGN", rgn_header().build());
        img.partition().add("12345678.LBL", lbl.build());
        put_listed_map(device, img, &list);
        mdb_map_open(&ctx, 0x2000);
    }
    // The map is closed while the engine still runs, so the order of these two calls matters.
    ~World() {
        mdb_map_close(&ctx);
        stop_map_engine();
    }
};

// labels is the total over all iterations; kIsRate divides it by the run's time.
void report(benchmark::State &state, std::int64_t labels) {
    state.counters["labels"] =
        benchmark::Counter(static_cast<double>(labels), benchmark::Counter::kIsRate);
}

// The stored bytes of every label copied out of the sectors, run by run.
void BM_CopyStored(benchmark::State &state) {
    World w(static_cast<std::uint8_t>(state.range(0)));
    fil_sub_hdl *hdl = w.ctx.lbl.hdl;
    char buf[256];
    std::int64_t n = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < w.refs.size(); ++i) {
            std::uint32_t left = w.lengths[i], done = 0;
            // A reference counts units of 1 << lbl_shift bytes from lbl_ofs: with a shift of 1,
            // reference 5 lies 10 bytes in.
            hdl->position =
                static_cast<std::int32_t>(w.ctx.lbl.lbl_ofs + (w.refs[i] << w.ctx.lbl.lbl_shift));
            // A label may continue past the bytes available at one position. With 12 bytes left
            // and a run of 5, the first pass copies 5 and the second at most 7. The longest stored
            // label has to fit in buf.
            while (left) {
                const std::uint8_t *p = nullptr;
                std::uint32_t run = mdb_sctr_ptr(hdl, &p);
                if (run > left)
                    run = left;
                std::memcpy(buf + done, p, run);
                done += run;
                left -= run;
                // mdb_sctr_ptr is given no offset, so the position must move on by the bytes
                // copied before the next call.
                hdl->position += static_cast<std::int32_t>(run);
            }
            benchmark::DoNotOptimize(buf);
            ++n;
        }
    }
    report(state, n);
}

// Every label decoded by `decode` (context, reference, buffer of 151 bytes).
template <typename Decode> void decode_all(benchmark::State &state, Decode decode) {
    // Built before the timed loop, so making and opening the map is not measured.
    World w(static_cast<std::uint8_t>(state.range(0)));
    char buf[151];
    std::int64_t n = 0;
    for (auto _ : state) {
        for (std::uint32_t ref : w.refs) {
            decode(&w.ctx, ref, buf);
            benchmark::DoNotOptimize(buf);
            ++n;
        }
    }
    report(state, n);
}

void BM_LblRead(benchmark::State &state) {
    decode_all(state, [](mdb_map_ctx *ctx, std::uint32_t ref, char *buf) {
        mdb_lbl_read(ctx, ref, buf, 151, 0);
    });
}

void BM_ObjLblMixedCase(benchmark::State &state) {
    // ref is the lambda's own copy, so passing its address leaves the list of references
    // untouched.
    decode_all(state, [](mdb_map_ctx *ctx, std::uint32_t ref, char *buf) {
        mdb_obj_lbl_get(ctx, &ref, MDB_LBL_REF, buf, 151, MDB_LBL_O_MIXED);
    });
}

// The argument is the encoding handed to World. All three benchmarks take the same four values, so
// their rates compare encoding by encoding.
BENCHMARK(BM_CopyStored)->Arg(6)->Arg(7)->Arg(9)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LblRead)->Arg(6)->Arg(7)->Arg(9)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjLblMixedCase)->Arg(6)->Arg(7)->Arg(9)->Arg(10)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
