// Speed of the card's flash regions: a 1 MiB region read through the driver's control code
// beside a memcpy of the same pages as the chip stores them (ratio), and the full scan that
// builds the bad-block table of a fresh 128 MB chip (0x79) at the card's first start. The reads
// run in-process (/0) and through the device host that serves the card to the folder's other
// processes (/1). And a page of Harrisburg's streets (the compiled maps, zoom index 7) rendered
// by "MPM main" with the detailed maps in the card's Supp Map region, beside the same image in
// the internal store, in the same run: milliseconds per page each and their ratio (aim: the card
// within 1.5 times the store).

#include "SYS/sys.h"
#include "WCE/wce.h" // the card's control codes, as the program names them
#include "card/cfcard.h"
#include "card/nand.h"
#include "ce/devmgr.h"
#include "ce/files.h"
#include "ce/kernel.h"
#include "host/builtin_maps.h"
#include "mpm_city.h"
#include "support/device/card_slot.h"
#include "support/device/device.h"
#include "support/mapimg/place.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

// The card driver's library (linked in here).
void holmar_register_library();

namespace {

constexpr DWORD kMiB = 1u << 20;

struct Card {
    tessel::test::Device device;
    HANDLE port = INVALID_HANDLE_VALUE;
    bool via_host = false;

    explicit Card(BYTE chip_id) {
        holmar_register_library();
        tessel::test::write_card_key();
        ce::card::set_nand(ce::card::NandChip::make(chip_id));
        const std::u16string name = tessel::test::insert_card();
        tessel::test::run_on_clock([&] {
            port = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        });
    }
    ~Card() {
        if (via_host)
            tessel::test::call_through_host([&] { CloseHandle(port); });
        else
            tessel::test::run_on_clock([&] { CloseHandle(port); });
        tessel::test::remove_card();
        ce::card::set_nand(nullptr);
    }
};

// Argument 1: through the device host, as another process of the folder reads the card.
void BM_RegionRead1MiB(benchmark::State &state) {
    Card card(0x73);
    if (state.range(0)) {
        tessel::test::run_on_clock([&] { CloseHandle(card.port); });
        const std::u16string name = tessel::test::offer_through_host();
        tessel::test::call_through_host([&] {
            card.port = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        });
        card.via_host = true;
    }
    HANDLE port = card.port;
    std::vector<BYTE> data(kMiB);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<BYTE>(i * 7 + (i >> 9));
    std::vector<BYTE> write_in(16 + kMiB);
    const std::uint32_t record[4] = {0, 0, kMiB, 10};
    std::memcpy(write_in.data(), record, 16);
    std::memcpy(write_in.data() + 16, data.data(), kMiB);
    tessel::test::run_on_clock([&] {
        DeviceIoControl(card.port, IOCTL_CARD_RGN_WRITE, write_in.data(),
                        static_cast<DWORD>(write_in.size()), nullptr, 0, nullptr, nullptr);
    });
    const auto chip = ce::card::nand();
    std::vector<ce::card::NandChip::Page> pages;
    for (std::uint32_t row = 0; row < chip->pages() && pages.size() < kMiB / 512; ++row)
        if (!chip->erased(row))
            pages.push_back(chip->page(row));
    std::vector<BYTE> copy(pages.size() * sizeof(ce::card::NandChip::Page));

    std::vector<BYTE> out(kMiB);
    BYTE in[8] = {0, 0, 0, 0, 10, 0, 0, 0};
    double read_s = 0, copy_s = 0;
    bool same = true;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        // The chip is ready at once: the read does not wait on the clock (and one through the
        // device host waits on its socket, which the clock would take for a running thread).
        DWORD got = 0;
        DeviceIoControl(port, IOCTL_CARD_RGN_READ, in, 8, out.data(), kMiB, &got, nullptr);
        const auto t1 = std::chrono::steady_clock::now();
        std::memcpy(copy.data(), pages.data(), copy.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
        const auto t2 = std::chrono::steady_clock::now();
        read_s += std::chrono::duration<double>(t1 - t0).count();
        copy_s += std::chrono::duration<double>(t2 - t1).count();
        same = same && out == data;
    }
    state.counters["x memcpy"] = copy_s > 0 ? read_s / copy_s : 0;
    state.counters["bytes right"] = same ? 1 : 0;
}

void BM_FullScanTable0x79(benchmark::State &state) {
    for (auto _ : state) {
        Card card(0x79);
        benchmark::DoNotOptimize(card.port);
    }
}

// The map engine over the compiled maps, the base map in the store and the detailed maps in the
// store or on the card, with page 0 following a vehicle in Harrisburg at zoom index 7.
struct PageEngine {
    tessel::test::Device device;
    tessel::test::FixStandin rx;
    bench_city::sd::Navigation nav;
    bool card;

    explicit PageEngine(bool on_card) : card(on_card) {
        using tessel::mapimg::Bytes;
        using tessel::mapimg::Kind;
        const auto bytes = [](std::span<const std::uint8_t> s) {
            return Bytes(s.begin(), s.end());
        };
        CreateDirectoryW(u"\\Morvex", nullptr);
        tessel::mapimg::put_in_store(device, Kind::Base, bytes(host::builtin_base_map()));
        if (card) {
            holmar_register_library();
            tessel::test::write_card_key();
            ce::card::set_nand(ce::card::NandChip::make(0x73));
            const std::u16string name = tessel::test::insert_card();
            HANDLE port = INVALID_HANDLE_VALUE;
            tessel::test::run_on_clock([&] {
                port = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
            });
            if (!tessel::test::put_region_image(port, 10, host::builtin_detail_map()))
                std::abort();
            tessel::test::run_on_clock([&] { CloseHandle(port); });
        } else {
            tessel::mapimg::put_in_store(device, Kind::Supplementary,
                                         bytes(host::builtin_detail_map()));
        }
        tsk_ctrl_init();
        tsk_sem_init();
        nvm_init();
        sys_set_init();
        gfx_init();
        tessel::test::run_on_clock([] { wce_init(); }); // the card's open waits on the clock
        fil_init();
        fil_open_all();
        mdb_init_glbl();
        mdb_start();
        rx.set({3, true, 0.0f, 1e25f, false, 0.0f});
        nav.set_fix(bench_city::sd::off_road(
            {bench_city::scene::deg(40.2605), bench_city::scene::deg(-76.7966)}, 0.0));
        mpm_init();
        mpm_start();
        bench_city::Engine::until([] { return mpm_main_ready() && mpm_main_idle(); });
        mpm_event(6, MPM_PAGE_ALL, nullptr);
        bench_city::Engine::settle();
        std::uint8_t zoom = 7;
        mpm_set(MPM_SET_ZOOM, 0, &zoom);
        bench_city::Engine::settle();
    }
    ~PageEngine() {
        nav.release();
        mpm_stop();
        mdb_stop();
        mdb_ctx_release();
        fil_close_all();
        mdb_lst_clear();
        tessel::test::run_on_clock([] { wce_term(); }); // the driver's last close waits on it
        gfx_term();
        nvm_term();
        tsk_kill_all();
        tsk_mem_free_all();
        tsk_sem_term();
        if (card) {
            tessel::test::remove_card();
            ce::card::set_nand(nullptr);
        }
    }
    PageEngine(const PageEngine &) = delete;
    PageEngine &operator=(const PageEngine &) = delete;

    // Milliseconds per page over `pages` renders of page 0.
    static double render(int pages) {
        double ms = 0;
        for (int i = 0; i < pages; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            mpm_event(10, 0, nullptr);
            bench_city::Engine::settle();
            ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                      .count();
        }
        return ms / pages;
    }
};

void BM_HarrisburgPageCardBesideStore(benchmark::State &state) {
    constexpr int kPages = 20;
    double store_ms = 0, card_ms = 0;
    std::uint32_t objects_store = 0, objects_card = 0;
    for (auto _ : state) {
        {
            PageEngine store(false);
            store_ms = PageEngine::render(kPages);
            objects_store = mpm_render_objects();
        }
        PageEngine card(true);
        card_ms = PageEngine::render(kPages);
        objects_card = mpm_render_objects();
    }
    state.counters["store_ms_per_page"] = store_ms;
    state.counters["card_ms_per_page"] = card_ms;
    state.counters["x store"] = store_ms > 0 ? card_ms / store_ms : 0;
    // The same objects drawn from both: the card's image is the store's.
    state.counters["same objects"] = objects_store == objects_card && objects_card > 0 ? 1 : 0;
}

BENCHMARK(BM_RegionRead1MiB)
    ->Arg(0)
    ->Arg(1)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullScanTable0x79)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HarrisburgPageCardBesideStore)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
