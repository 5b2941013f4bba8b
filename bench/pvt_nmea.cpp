// Speed of the NMEA interface: the four receivers' recordings through line assembly, parsing and
// publication of the records and satellite sets, as "PVT main" takes them from the serial port.
// Reported: sentences per second and the time per sentence (goal: 5 us or less).

#include "PVT/pvt_nmea.h"
#include "PVT/PVT_Interface.h"
#include "TSK/tsk.h"
#include "support/device/device.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string recording(const char *name) {
    std::ifstream in(std::filesystem::path(TESSEL_SOURCE_DIR) / "tests" / "data" / "nmea" / name,
                     std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void BM_NmeaRecording(benchmark::State &state, const char *name) {
    tessel::test::Device device;
    tsk_ctrl_init();
    tsk_sem_init();
    const std::string bytes = recording(name);
    std::int64_t sentences = 0;
    for (auto _ : state) {
        PVT_InterfaceNMEA intf(1, 4800);
        pvt_nmea_lines lines;
        for (char c : bytes) {
            if (lines.push(static_cast<std::uint8_t>(c)) == pvt_nmea_lines::step::line) {
                intf.TakeLine(lines.line());
                sentences += lines.line()[0] == '$'; // not the recording's notes
            }
        }
        pvt_rec r{};
        intf.GetRecord(&r);
        benchmark::DoNotOptimize(r);
    }
    state.counters["sentences/s"] =
        benchmark::Counter(static_cast<double>(sentences), benchmark::Counter::kIsRate);
    // Seconds per sentence, printed with its prefix ("650n" is 0.65 us).
    state.counters["time/sentence"] = benchmark::Counter(
        static_cast<double>(sentences), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    tsk_kill_all();
    tsk_sem_term();
}

BENCHMARK_CAPTURE(BM_NmeaRecording, bu353s4, "bu353s4.log");
BENCHMARK_CAPTURE(BM_NmeaRecording, haicom_305N, "haicom-305N.log");
BENCHMARK_CAPTURE(BM_NmeaRecording, mtk_3301, "mtk-3301.log");
BENCHMARK_CAPTURE(BM_NmeaRecording, ublox_lea_5h, "ublox-lea-5h.log");

} // namespace

BENCHMARK_MAIN();
