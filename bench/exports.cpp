// Speed of the waypoint and track exports against the program: 1000 GetWaypoint calls, and one
// GetTrackPoints of 10 000 points, each beside the same number of bare link round trips that carry
// the same bytes (a WM_COPYDATA of the request's bytes that the program looks at and ignores,
// then the reply's bytes read from a named mapping). The ratio of the two is the exports' cost
// over the link itself: the program's store work, the reply's mapping made per request and the
// output block.
//
// The program `tessel` runs headless in a process of its own on the bench's device folder.

#include "Sundrel/CDP/CDP_intf.h"
#include "Sundrel/Sundrel.h"

#include "ce/files.h"
#include "ce/kernel.h"
#include "ce/memory.h"
#include "support/device/device.h"

#include "bench_program.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace {

constexpr int kWaypointCalls = 1000;
constexpr std::uint32_t kPoints = 10000;
constexpr const WCHAR *kBareMapping = u"EXPORTSBENCHREPLY";

struct Bench {
    tessel::test::Device device;
    pid_t program = -1;
    HWND window = nullptr;

    ~Bench() {
        if (program > 0) {
            kill(program, SIGTERM);
            int status = 0;
            waitpid(program, &status, 0);
        }
    }

    // Starts the program on the bench's device folder and waits for its window (60 s at most).
    bool start_program() { return window || bench_start_program(device, &program, &window); }
};

std::unique_ptr<Bench> g_bench;

Bench *ready() {
    if (!g_bench)
        g_bench = std::make_unique<Bench>();
    return g_bench->start_program() ? g_bench.get() : nullptr;
}

BYTE *block(const std::vector<std::uint8_t> &bytes) {
    auto *b = static_cast<BYTE *>(LocalAlloc(LMEM_FIXED, bytes.size()));
    std::memcpy(b, bytes.data(), bytes.size());
    return b;
}

// A bare round trip: the request's bytes sent, the reply's bytes read from a mapping.
bool bare_round_trip(HWND window, const std::vector<std::uint8_t> &request,
                     std::vector<std::uint8_t> &reply) {
    COPYDATASTRUCT cds{13, static_cast<DWORD>(request.size()),
                       const_cast<std::uint8_t *>(request.data())};
    if (!SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)))
        return false;
    HANDLE m =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, kBareMapping);
    auto *view =
        m ? static_cast<const std::uint8_t *>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0)) : nullptr;
    if (view)
        std::memcpy(reply.data(), view + 8, reply.size());
    if (view)
        UnmapViewOfFile(view);
    if (m)
        CloseHandle(m);
    return view != nullptr;
}

HANDLE make_bare_mapping(std::uint32_t length) {
    HANDLE m = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, length + 8,
                                  kBareMapping);
    if (auto *v = static_cast<std::uint8_t *>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0))) {
        std::memcpy(v + 4, &length, 4);
        UnmapViewOfFile(v);
    }
    return m;
}

void GetWaypoint1000(benchmark::State &state) {
    if (!ready()) {
        state.SkipWithError("the program did not come up");
        return;
    }
    const std::vector<std::uint8_t> index(4, 0);
    for (auto _ : state)
        for (int i = 0; i < kWaypointCalls; ++i) {
            DWORD size = 0;
            BYTE *out = nullptr;
            if (GetWaypoint(4, block(index), &size, &out, nullptr) != 0)
                state.SkipWithError("the export failed");
            LocalFree(out);
        }
}

void BareRoundTrips1000(benchmark::State &state) {
    Bench *b = ready();
    if (!b) {
        state.SkipWithError("the program did not come up");
        return;
    }
    const std::vector<std::uint8_t> index(4, 0);
    std::vector<std::uint8_t> reply(LINK_WPT_REC_SIZE);
    HANDLE m = make_bare_mapping(LINK_WPT_REC_SIZE);
    for (auto _ : state)
        for (int i = 0; i < kWaypointCalls; ++i)
            if (!bare_round_trip(b->window, index, reply))
                state.SkipWithError("the round trip failed");
    CloseHandle(m);
}

void GetTrackPoints10000(benchmark::State &state) {
    if (!ready()) {
        state.SkipWithError("the program did not come up");
        return;
    }
    std::vector<std::uint8_t> req(12, 0);
    std::memcpy(&req[8], &kPoints, 4);
    for (auto _ : state) {
        DWORD size = 0;
        BYTE *out = nullptr;
        if (GetTrackPoints(12, block(req), &size, &out, nullptr) != 0 ||
            size != kPoints * LINK_TRK_POINT_SIZE)
            state.SkipWithError("the export failed");
        LocalFree(out);
    }
}

void BareRoundTrip240000(benchmark::State &state) {
    Bench *b = ready();
    if (!b) {
        state.SkipWithError("the program did not come up");
        return;
    }
    std::vector<std::uint8_t> req(12, 0);
    std::vector<std::uint8_t> reply(kPoints * LINK_TRK_POINT_SIZE);
    HANDLE m = make_bare_mapping(kPoints * LINK_TRK_POINT_SIZE);
    for (auto _ : state)
        if (!bare_round_trip(b->window, req, reply))
            state.SkipWithError("the round trip failed");
    CloseHandle(m);
}

} // namespace

BENCHMARK(GetWaypoint1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BareRoundTrips1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(GetTrackPoints10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BareRoundTrip240000)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_bench.reset(); // the program ends with it
    return 0;
}
