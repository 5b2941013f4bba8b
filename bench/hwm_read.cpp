// Speed of the card's flash regions: a 1 MiB region read through the driver's control code
// beside a memcpy of the same pages as the chip stores them (ratio), and the full scan that
// builds the bad-block table of a fresh 128 MB chip (0x79) at the card's first start. The reads
// run in-process (/0) and through the device host that serves the card to the folder's other
// processes (/1).

#include "card/cfcard.h"
#include "card/nand.h"
#include "ce/devmgr.h"
#include "ce/files.h"
#include "ce/kernel.h"
#include "holmar.h"
#include "support/device/card_slot.h"
#include "support/device/device.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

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

BENCHMARK(BM_RegionRead1MiB)
    ->Arg(0)
    ->Arg(1)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullScanTable0x79)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
