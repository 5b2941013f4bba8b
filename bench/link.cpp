// Speed of the request link and of map transfers.
//
// Round trips: the program `tessel` runs headless in a process of its own on the bench's device
// folder. A code-2 request (waypoint count) through the bridges' client: the window looked for by
// its title at the first request and kept for the later ones, WM_COPYDATA sent, the reply written
// by the program into its reply mapping (made at the first reply and kept while replies fit it),
// opened, viewed and read; beside a bare WM_COPYDATA to the same window (code 13, which the
// program looks at and ignores).
//
// Transfers of a 5 MB image from a stream that gives 8192 bytes a read: to the store's map file
// (header last) beside copying a 5 MB file; to the card's detailed-maps region through the card's
// driver and flash model (region resized and erased, then written) beside resizing and erasing
// the region and writing the same bytes in 8192-byte region writes. The transfers run first, while
// the program is not running (the map files' hand-over then finds no window).

#include "Sundrel/CDP/CDP_intf.h"
#include "Sundrel/Sundrel.h"

#include "card/cfcard.h"
#include "ce/devmgr.h"
#include "ce/files.h"
#include "ce/kernel.h"
#include "ce/memory.h"
#include "holmar.h"
#include "support/device/card_slot.h"
#include "support/device/device.h"

#include "bench_program.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace {

constexpr std::uint32_t kImage = 5u << 20;
constexpr std::uint32_t kChunk = 8192;

std::vector<std::uint8_t> image_bytes() {
    std::vector<std::uint8_t> b(kImage);
    for (std::uint32_t i = 0; i < kImage; ++i)
        b[i] = static_cast<std::uint8_t>(i * 13 + (i >> 12));
    return b;
}

// The desktop's side of a transfer: the image in reads of at most 8192 bytes.
class MemoryStream final : public IRAPIStream {
public:
    explicit MemoryStream(const std::vector<std::uint8_t> &data) : data_(data) {}
    HRESULT Read(void *buffer, ULONG bytes, ULONG *read) override {
        const auto n = std::min<std::size_t>({bytes, kChunk, data_.size() - at_});
        std::memcpy(buffer, data_.data() + at_, n);
        at_ += n;
        *read = static_cast<ULONG>(n);
        return n ? S_OK : HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
    }
    HRESULT Write(const void *, ULONG bytes, ULONG *written) override {
        *written = bytes;
        return S_OK;
    }
    HRESULT SetRapiStat(RAPISTREAMFLAG, DWORD) override { return S_OK; }
    HRESULT GetRapiStat(RAPISTREAMFLAG, DWORD *value) override {
        *value = 0;
        return S_OK;
    }
    ULONG Release() override { return 0; }

private:
    const std::vector<std::uint8_t> &data_;
    std::size_t at_ = 0;
};

BYTE *location(std::uint8_t type, std::uint32_t length, std::u16string_view name) {
    auto *b = static_cast<BYTE *>(LocalAlloc(LPTR, LOCATION_REQ_SIZE));
    b[0] = type;
    std::memcpy(b + 4, &length, 4);
    std::memcpy(b + 8, name.data(), 2 * name.size());
    return b;
}

struct Bench {
    tessel::test::Device device;
    std::vector<std::uint8_t> image = image_bytes();
    bool card = false;
    pid_t program = -1;
    HWND window = nullptr;

    Bench() {
        device.write_file(u"\\Morvex\\source.img",
                          std::string_view(reinterpret_cast<const char *>(image.data()), kImage));
        holmar_register_library();
        tessel::test::write_card_key();
        ce::card::set_nand(ce::card::NandChip::make(0x73));
        card = tessel::test::insert_card() == u"COM1:";
    }
    ~Bench() {
        if (program > 0) {
            kill(program, SIGTERM);
            int status = 0;
            waitpid(program, &status, 0);
        }
        if (card)
            tessel::test::remove_card();
        ce::card::set_nand(nullptr);
    }

    // Starts the program on the bench's device folder and waits for its window (60 s at most).
    bool start_program() { return window || bench_start_program(device, &program, &window); }
};

std::unique_ptr<Bench> g_bench;

Bench &bench() {
    if (!g_bench)
        g_bench = std::make_unique<Bench>();
    return *g_bench;
}

DWORD on_clock(const std::function<DWORD()> &fn) {
    DWORD r = 0;
    tessel::test::run_on_clock([&] { r = fn(); }, 1);
    return r;
}

void TransferToStore(benchmark::State &state) {
    Bench &b = bench();
    for (auto _ : state) {
        MemoryStream s(b.image);
        BYTE *req = location(1, kImage, link_device_name());
        if (OpenLocationForWrite(LOCATION_REQ_SIZE, req, nullptr, nullptr, &s) != 0)
            state.SkipWithError("the transfer failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kImage);
}

void CopyFileOnStore(benchmark::State &state) {
    bench();
    for (auto _ : state)
        if (!CopyFileW(u"\\Morvex\\source.img", u"\\Morvex\\copy.img", FALSE))
            state.SkipWithError("the copy failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kImage);
}

void TransferToCard(benchmark::State &state) {
    Bench &b = bench();
    if (!b.card) {
        state.SkipWithError("the card did not come up");
        return;
    }
    for (auto _ : state) {
        MemoryStream s(b.image);
        BYTE *req = location(1, kImage, LOC_CARD_NAME);
        if (on_clock([&] {
                return OpenLocationForWrite(LOCATION_REQ_SIZE, req, nullptr, nullptr, &s);
            }) != 0)
            state.SkipWithError("the transfer failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kImage);
}

void RegionWritesOnCard(benchmark::State &state) {
    Bench &b = bench();
    if (!b.card) {
        state.SkipWithError("the card did not come up");
        return;
    }
    for (auto _ : state) {
        const DWORD failed = on_clock([&]() -> DWORD {
            HANDLE card = CreateFileW(u"COM1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
            if (card == INVALID_HANDLE_VALUE)
                return 1;
            DWORD got = 0;
            BYTE region = RGN_SUPP_MAP;
            BYTE resize[8] = {};
            std::memcpy(resize, &kImage, 4);
            resize[4] = region;
            bool ok = DeviceIoControl(card, IOCTL_CARD_RGN_RESIZE_CODE, resize, 8, nullptr, 0, &got,
                                      nullptr) &&
                      DeviceIoControl(card, IOCTL_CARD_RGN_ERASE_CODE, &region, 1, nullptr, 0, &got,
                                      nullptr);
            std::vector<BYTE> in(16 + kChunk);
            for (std::uint32_t at = 0; ok && at < kImage; at += kChunk) {
                std::memcpy(in.data(), &at, 4);
                std::memcpy(in.data() + 8, &kChunk, 4);
                in[12] = region;
                std::memcpy(in.data() + 16, b.image.data() + at, kChunk);
                ok = DeviceIoControl(card, IOCTL_CARD_RGN_WRITE_CODE, in.data(),
                                     static_cast<DWORD>(in.size()), nullptr, 0, &got, nullptr);
            }
            CloseHandle(card);
            return ok ? 0 : 1;
        });
        if (failed)
            state.SkipWithError("the region writes failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kImage);
}

void WaypointCountRoundTrip(benchmark::State &state) {
    Bench &b = bench();
    if (!b.start_program()) {
        state.SkipWithError("the program did not come up");
        return;
    }
    std::uint8_t count[4];
    const std::uint32_t size = sizeof count;
    std::uint32_t length = 0;
    link_reply reply;
    reply.buffer = count;
    reply.size = &size;
    reply.length = &length;
    for (auto _ : state)
        if (link_send_cmd(LINK_CMD_WPT_COUNT, nullptr, 0, false, reply) != LINK_OK || length != 4)
            state.SkipWithError("the request failed");
}

// The part of a round trip that looks for the program's window by its title.
void FindProgramWindow(benchmark::State &state) {
    Bench &b = bench();
    if (!b.start_program()) {
        state.SkipWithError("the program did not come up");
        return;
    }
    for (auto _ : state) {
        HWND found = nullptr;
        EnumWindows(&link_find_app_wnd, reinterpret_cast<LPARAM>(&found));
        if (found != b.window)
            state.SkipWithError("the window was not found");
    }
}

void BareCopyData(benchmark::State &state) {
    Bench &b = bench();
    if (!b.start_program()) {
        state.SkipWithError("the program did not come up");
        return;
    }
    std::uint8_t word[4] = {};
    COPYDATASTRUCT cds{13, sizeof word, word};
    for (auto _ : state)
        if (!SendMessageW(b.window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)))
            state.SkipWithError("the send failed");
}

// A request through the bridges' client (as `rapi` makes one per waypoint) set beside a bare
// round trip to the same window, one after the other: request_us and bare_us are their medians,
// request_over_bare the cost of the client's part (the window found, the reply read). Goal 1.5.
void RequestOverBareRoundTrip(benchmark::State &state) {
    Bench &b = bench();
    if (!b.start_program()) {
        state.SkipWithError("the program did not come up");
        return;
    }
    constexpr int kTurn = 50;
    std::uint8_t count[4];
    const std::uint32_t size = sizeof count;
    std::uint32_t length = 0;
    link_reply reply;
    reply.buffer = count;
    reply.size = &size;
    reply.length = &length;
    std::uint8_t word[4] = {};
    COPYDATASTRUCT cds{13, sizeof word, word};
    const auto now = [] { return std::chrono::steady_clock::now(); };
    std::vector<double> request_us, bare_us;
    // One of each in turn, each timed alone: the medians of many single trips are less at the
    // mercy of what else the machine runs than the means of runs of one kind.
    for (auto _ : state) {
        for (int i = 0; i < kTurn; ++i) {
            const auto t0 = now();
            if (link_send_cmd(LINK_CMD_WPT_COUNT, nullptr, 0, false, reply) != LINK_OK ||
                length != 4)
                state.SkipWithError("the request failed");
            const auto t1 = now();
            if (!SendMessageW(b.window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)))
                state.SkipWithError("the send failed");
            const auto t2 = now();
            request_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            bare_us.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
        }
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    state.counters["request_us"] = median(request_us);
    state.counters["bare_us"] = median(bare_us);
    state.counters["request_over_bare"] =
        median(bare_us) > 0 ? median(request_us) / median(bare_us) : 0;
}

} // namespace

BENCHMARK(TransferToStore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(CopyFileOnStore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(TransferToCard)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(RegionWritesOnCard)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(WaypointCountRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(FindProgramWindow)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BareCopyData)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(RequestOverBareRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_bench.reset(); // the program ends with it
    return 0;
}
