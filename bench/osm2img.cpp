// The map compiler on Monaco and on both extracts of data/osm as `make maps` compiles them: the
// time of each stage (read, model, generalise, labels, write), the peak of the heap while it
// runs, the bytes of its subfiles by kind, and its time as a multiple of a plain libosmium pass
// over the same extracts. Budget for Monaco: under 10 s and 8 MB.
//
// The heap is measured by counting what operator new hands out in this program; the plain pass
// is measured the same way, so that the compiler's own memory is the difference of the two. The
// count is kept in shared counters that every thread's allocations would fight over, so it is
// taken in a run of its own: the timed runs allocate without it.

#include "addresses.h"
#include "compile.h"
#include "index.h"
#include "roadnet.h"

#include <osmium/io/any_input.hpp>
#include <osmium/io/any_output.hpp>
#include <osmium/thread/pool.hpp>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

namespace {

std::atomic<std::size_t> g_now{0}, g_peak{0};
std::atomic<bool> g_counting{false};

// Each block carries a header with what it added to the count (0 when it was taken uncounted),
// so that a block taken in one kind of run and given back in the other leaves the count right.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void *take(std::size_t n) {
    auto *block = static_cast<unsigned char *>(std::malloc(n + kHeader));
    if (!block)
        throw std::bad_alloc();
    std::size_t counted = 0;
    if (g_counting.load(std::memory_order_relaxed)) {
        counted = malloc_usable_size(block) - kHeader;
        const std::size_t now = g_now += counted;
        std::size_t peak = g_peak.load();
        while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
        }
    }
    std::memcpy(block, &counted, sizeof counted);
    return block + kHeader;
}

void give(void *p) {
    if (!p)
        return;
    auto *block = static_cast<unsigned char *>(p) - kHeader;
    std::size_t counted;
    std::memcpy(&counted, block, sizeof counted);
    if (counted)
        g_now -= counted;
    std::free(block);
}

// Peak of the heap above where it stood when the measure began; allocations are counted while
// one lives.
struct HeapPeak {
    std::size_t base = g_now.load();
    HeapPeak() {
        g_peak = base;
        g_counting = true;
    }
    ~HeapPeak() { g_counting = false; }
    HeapPeak(const HeapPeak &) = delete;
    HeapPeak &operator=(const HeapPeak &) = delete;
    double mb() const { return double(g_peak.load() - base) / (1024.0 * 1024.0); }
};

// The peak of the heap in one run of `run` (whatever it returns is given back inside the count).
template <typename F> double peak_mb(F run) {
    HeapPeak peak;
    double mb = 0;
    {
        const auto kept = run();
        benchmark::DoNotOptimize(&kept);
        mb = peak.mb();
    }
    return mb;
}

const std::string kPbf = std::string(TESSEL_SOURCE_DIR) + "/data/osm/monaco.osm.pbf";
const std::string kPoly = std::string(TESSEL_SOURCE_DIR) + "/data/osm/monaco.poly";
const std::string kHarrisburg = std::string(TESSEL_SOURCE_DIR) + "/data/osm/harrisburg.osm.pbf";

double g_plain_seconds = 0, g_plain_mb = 0, g_plain_one_seconds = 0;

// The counters of every benchmark here, each run setting them all (a figure a benchmark does not
// measure stays 0): the CSV report takes its columns from the first run and fails on a counter
// it has no column for. The bytes of the subfiles are summed by kind over all maps.
constexpr const char *kCounters[] = {"peak_heap_MB",
                                     "heap_over_plain_MB",
                                     "over_plain_pass",
                                     "over_plain_pass_1_thread",
                                     "read_s",
                                     "model_s",
                                     "generalise_s",
                                     "labels_s",
                                     "write_s",
                                     "index_s",
                                     "routing_s",
                                     "links",
                                     "number_stream_bytes",
                                     "sorted_roads",
                                     "ZORMBMAP.IMG",
                                     "ZORMSUPP.IMG",
                                     "manifest.json",
                                     "TRE",
                                     "RGN",
                                     "LBL",
                                     "NET",
                                     "NOD",
                                     "MDR",
                                     "SRT",
                                     "MPS"};

// Sets the counters of `state` from `values`, every one of kCounters.
void report(benchmark::State &state, const std::map<std::string, double> &values) {
    for (const char *name : kCounters) {
        const auto it = values.find(name);
        state.counters[name] = it == values.end() ? 0.0 : it->second;
    }
    for (const auto &[name, v] : values)
        if (!state.counters.count(name))
            state.SkipWithError(("no column for the counter " + name).c_str());
}

// Reads every object of the extract and does nothing with it. `threads` decode its blocks (0: as
// many as the machine has); the compiler decodes one block at a time in its own thread, so the
// one-thread pass is the like-for-like measure of its reading.
double plain_pass(const std::string &path = kPbf, int threads = 0) {
    const auto t0 = std::chrono::steady_clock::now();
    osmium::thread::Pool pool{threads};
    osmium::io::Reader reader{path, pool};
    std::size_t bytes = 0;
    while (osmium::memory::Buffer b = reader.read())
        bytes += b.committed();
    reader.close();
    benchmark::DoNotOptimize(bytes);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_PlainLibosmiumPass(benchmark::State &state) {
    double total = 0;
    for (auto _ : state)
        total += plain_pass();
    const double mb = peak_mb([] { return plain_pass(); });
    g_plain_seconds = total / double(state.iterations());
    g_plain_mb = mb;
    report(state, {{"peak_heap_MB", mb}});
}
BENCHMARK(BM_PlainLibosmiumPass)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_PlainLibosmiumPassOneThread(benchmark::State &state) {
    double total = 0;
    for (auto _ : state)
        total += plain_pass(kPbf, 1);
    g_plain_one_seconds = total / double(state.iterations());
    report(state, {});
}
BENCHMARK(BM_PlainLibosmiumPassOneThread)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// A stage's or the compiler's seconds over the plain pass of Monaco, on as many threads as the
// machine has and on one.
void over_plain(std::map<std::string, double> &counters, double seconds) {
    if (g_plain_seconds == 0)
        g_plain_seconds = plain_pass();
    if (g_plain_one_seconds == 0)
        g_plain_one_seconds = plain_pass(kPbf, 1);
    counters["over_plain_pass"] = seconds / g_plain_seconds;
    counters["over_plain_pass_1_thread"] = seconds / g_plain_one_seconds;
}

std::vector<tessel::osm2img::Options> extracts(bool both) {
    std::vector<tessel::osm2img::Options> o(both ? 2 : 1);
    // As the program's maps are made: road references, node marks and address points.
    for (auto &e : o)
        e.road_refs = true;
    o[0].input.path = kPbf;
    o[0].poly = kPoly;
    o[0].name = "Monaco";
    o[0].tiles_x = 2;
    if (both) {
        o[1].input.path = kHarrisburg;
        o[1].name = "Harrisburg";
        o[1].places = {"United States", "Pennsylvania", 4};
    }
    return o;
}

void compile_bench(benchmark::State &state, bool both) {
    const auto options = extracts(both);
    tessel::osm2img::Timings sum;
    double mb = 0, seconds = 0;
    tessel::osm2img::Output last;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        last = tessel::osm2img::compile(options);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        sum.read += last.timings.read;
        sum.model += last.timings.model;
        sum.generalise += last.timings.generalise;
        sum.labels += last.timings.labels;
        sum.write += last.timings.write;
        sum.index += last.timings.index;
    }
    mb = peak_mb([&] { return tessel::osm2img::compile(options); });
    const double n = double(state.iterations());
    std::map<std::string, double> c{{"read_s", sum.read / n},
                                    {"model_s", sum.model / n},
                                    {"generalise_s", sum.generalise / n},
                                    {"labels_s", sum.labels / n},
                                    {"write_s", sum.write / n},
                                    {"index_s", sum.index / n},
                                    {"peak_heap_MB", mb}};
    if (g_plain_seconds == 0) {
        g_plain_seconds = plain_pass();
        g_plain_mb = peak_mb([] { return plain_pass(); });
    }
    if (g_plain_one_seconds == 0)
        g_plain_one_seconds = plain_pass(kPbf, 1);
    double plain = g_plain_seconds, plain_one = g_plain_one_seconds;
    if (both) {
        plain += plain_pass(kHarrisburg);
        plain_one += plain_pass(kHarrisburg, 1);
    }
    c["over_plain_pass"] = seconds / n / plain;
    c["over_plain_pass_1_thread"] = seconds / n / plain_one;
    c["heap_over_plain_MB"] = mb - g_plain_mb;
    for (const auto &[name, bytes] : last.subfile_bytes) // "ZORMSUPP.IMG/11000001.RGN"
        c[name.substr(name.rfind('.') + 1)] += double(bytes);
    c["ZORMBMAP.IMG"] = double(last.base.size());
    c["ZORMSUPP.IMG"] = double(last.detail.size());
    c["manifest.json"] = double(last.manifest.size());
    report(state, c);
}

// The reading alone (the extract as the model is made from it): the first of the compiler's two
// high points of the heap, the other being a tile's map while it is built.
void BM_ReadMonaco(benchmark::State &state) {
    const auto options = extracts(false);
    const tessel::osm2img::TagMap &tags = tessel::osm2img::TagMap::builtin();
    for (auto _ : state) {
        const auto ex = tessel::osm2img::read_extract(options[0].input, tags, {});
        benchmark::DoNotOptimize(ex.roads.size());
    }
    const double mb =
        peak_mb([&] { return tessel::osm2img::read_extract(options[0].input, tags, {}); });
    report(state, {{"peak_heap_MB", mb}});
}
BENCHMARK(BM_ReadMonaco)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The routing stage alone: the road network of Monaco's model (nodes, links, classes), its time
// and the heap it takes beside the model, and its time over a plain pass.
void BM_RoutingStageMonaco(benchmark::State &state) {
    const auto options = extracts(false);
    const tessel::osm2img::TagMap &tags = tessel::osm2img::TagMap::builtin();
    const tessel::osm2img::Model model =
        tessel::osm2img::make_model(tessel::osm2img::read_extract(options[0].input, tags, {}), {});
    double mb = 0, seconds = 0;
    std::size_t links = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const auto net = tessel::osm2img::build_roadnet(model, false);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        links = net.links.size();
    }
    mb = peak_mb([&] { return tessel::osm2img::build_roadnet(model, false); });
    std::map<std::string, double> c{{"routing_s", seconds / double(state.iterations())},
                                    {"peak_heap_MB", mb},
                                    {"links", double(links)}};
    over_plain(c, seconds / double(state.iterations()));
    report(state, c);
}
BENCHMARK(BM_RoutingStageMonaco)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The index stage alone: the house numbers matched to Monaco's roads and written as address
// blocks, and the sorted road list; its time, its heap beside the model and the network, the
// bytes of the blocks, and its time over a plain pass.
void BM_IndexStageMonaco(benchmark::State &state) {
    const auto options = extracts(false);
    const tessel::osm2img::TagMap &tags = tessel::osm2img::TagMap::builtin();
    const tessel::osm2img::Model model =
        tessel::osm2img::make_model(tessel::osm2img::read_extract(options[0].input, tags, {}), {});
    const auto net = tessel::osm2img::build_roadnet(model, false);
    std::vector<std::uint32_t> labels(model.objects.size());
    for (std::size_t i = 0; i < labels.size(); ++i)
        labels[i] = model.objects[i].label.empty() ? 0 : 1;
    double seconds = 0;
    std::size_t bytes = 0, sorted = 0;
    const auto stage = [&] {
        tessel::osm2img::Counts counts;
        auto blocks = tessel::osm2img::road_numbers(model, net, nullptr, counts);
        sorted = tessel::osm2img::sorted_road_list(model, net, labels).size();
        return blocks;
    };
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const auto blocks = stage();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        bytes = 0;
        for (const auto &b : blocks)
            if (b)
                bytes += b->numbers.size() + (b->extension ? b->extension->size() : 0);
    }
    const double mb = peak_mb(stage);
    std::map<std::string, double> c{{"index_s", seconds / double(state.iterations())},
                                    {"peak_heap_MB", mb},
                                    {"number_stream_bytes", double(bytes)},
                                    {"sorted_roads", double(sorted)}};
    over_plain(c, seconds / double(state.iterations()));
    report(state, c);
}
BENCHMARK(BM_IndexStageMonaco)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// What `osmium cat EXTRACT -o OUT.osm.pbf` does: every object read and written again as
// OpenStreetMap's binary format, to a file in the temporary folder; on one decoding thread, as
// the compiler reads.
double cat_pass(const std::string &path) {
    const std::string out = "/tmp/tessel-bench-cat-" + std::to_string(::getpid()) + ".osm.pbf";
    const auto t0 = std::chrono::steady_clock::now();
    {
        osmium::thread::Pool pool{1};
        osmium::io::Reader reader{path, pool};
        osmium::io::Writer writer{out, reader.header(), osmium::io::overwrite::allow};
        while (osmium::memory::Buffer b = reader.read())
            writer(std::move(b));
        writer.close();
        reader.close();
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::remove(out.c_str());
    return s;
}

// Each extract of data/osm compiled alone (its default options, road references as the
// program's maps) beside the read-and-write pass of the same extract, in turns: "over_cat" is
// the compiler's median over the pass's (goal 1.5), "manifest_over_map" the manifest's bytes over
// the map's (goal 1).
void BM_CompileOverCat(benchmark::State &state) {
    static const char *const kExtracts[] = {"monaco", "harrisburg", "baltimore"};
    const std::string name = kExtracts[state.range(0)];
    std::vector<tessel::osm2img::Options> options(1);
    options[0].road_refs = true;
    options[0].input.path = std::string(TESSEL_SOURCE_DIR) + "/data/osm/" + name + ".osm.pbf";
    std::vector<double> compile_s, cat_s;
    tessel::osm2img::Output last;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        last = tessel::osm2img::compile(options);
        compile_s.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        cat_s.push_back(cat_pass(options[0].input.path));
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    state.SetLabel(name);
    state.counters["compile_ms"] = median(compile_s) * 1e3;
    state.counters["cat_ms"] = median(cat_s) * 1e3;
    state.counters["over_cat"] = median(cat_s) > 0 ? median(compile_s) / median(cat_s) : 0;
    const double map = double(last.base.size() + last.detail.size());
    state.counters["manifest_over_map"] = map > 0 ? double(last.manifest.size()) / map : 0;
}
BENCHMARK(BM_CompileOverCat)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CompileMonaco(benchmark::State &state) {
    compile_bench(state, false);
}
BENCHMARK(BM_CompileMonaco)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_CompileMonacoAndHarrisburg(benchmark::State &state) {
    compile_bench(state, true);
}
BENCHMARK(BM_CompileMonacoAndHarrisburg)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();

void *operator new(std::size_t n) {
    return take(n);
}
void *operator new[](std::size_t n) {
    return take(n);
}
void *operator new(std::size_t n, const std::nothrow_t &) noexcept {
    try {
        return take(n);
    } catch (...) {
        return nullptr;
    }
}
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept {
    try {
        return take(n);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void *p) noexcept {
    give(p);
}
void operator delete[](void *p) noexcept {
    give(p);
}
void operator delete(void *p, std::size_t) noexcept {
    give(p);
}
void operator delete[](void *p, std::size_t) noexcept {
    give(p);
}
