// Speed of the binary receiver interface: a recorded stream of position, satellite and battery
// reports through frame receipt, dispatch and publication, as "PVT main" polls it. Reported: the
// time per packet (goal: 5 us or less) and its ratio to a memcpy of the same bytes.

#include "PVT/PVT_Interface.h"
#include "TSK/tsk.h"
#include "support/device/device.h"
#include "support/receiver/binary.h"
#include "support/receiver/memory_link.h"
#include "support/receiver/serial_peer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

using tessel::test::BinaryFix;
using tessel::test::BinarySat;

// An hour of a moving receiver's reports: 51, 114 with 9 satellites and 167 each second.
std::string recorded_stream(std::int64_t *packets) {
    std::vector<BinarySat> sats;
    for (std::uint8_t n = 1; n <= 9; ++n)
        sats.push_back({n, static_cast<std::uint16_t>(3000 + n * 100), std::uint8_t(10 + n * 8),
                        std::uint16_t(n * 40), 1});
    const std::string sat_frame =
        tessel::test::packet_frame(114, tessel::test::binary_sats_data(sats));
    const std::string battery = tessel::test::packet_frame(167, std::string("\x9B\x0E\x01\x00", 4));
    BinaryFix f;
    f.east = 12.5f;
    f.north = -3.25f;
    std::string out;
    *packets = 0;
    for (int s = 0; s < 3600; ++s) {
        out += tessel::test::packet_frame(51, tessel::test::binary_pvt_data(f));
        out += sat_frame;
        out += battery;
        *packets += 3;
        f.tow += 1;
        f.lat_deg += 1e-5;
    }
    return out;
}

void BM_BinaryStream(benchmark::State &state) {
    tessel::test::Device device;
    tsk_ctrl_init();
    tsk_sem_init();
    std::int64_t per_stream = 0;
    const std::string stream = recorded_stream(&per_stream);
    std::vector<char> copy(stream.size());
    std::int64_t packets = 0;
    double poll_s = 0, copy_s = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        {
            tessel::test::MemoryReceiver intf(stream);
            while (intf.Poll(0)) {
            }
            pvt_rec r{};
            intf.GetRecord(&r);
            benchmark::DoNotOptimize(r);
        }
        const auto t1 = std::chrono::steady_clock::now();
        std::memcpy(copy.data(), stream.data(), stream.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
        const auto t2 = std::chrono::steady_clock::now();
        poll_s += std::chrono::duration<double>(t1 - t0).count();
        copy_s += std::chrono::duration<double>(t2 - t1).count();
        packets += per_stream;
    }
    // Seconds per packet, printed with its prefix ("650n" is 0.65 us).
    state.counters["time/packet"] = benchmark::Counter(
        static_cast<double>(packets), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x memcpy"] = copy_s > 0 ? poll_s / copy_s : 0;
    tsk_kill_all();
    tsk_sem_term();
}

BENCHMARK(BM_BinaryStream)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
