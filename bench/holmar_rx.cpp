// Speed of the card's receive path: CPU time per byte from the card's UART model through the
// driver's interrupt handling and receive ring to ReadFile, beside the same bytes read from a
// replay port (ratio), at 115200 baud on the virtual clock, in-process (/0) and through the
// device host that serves the card to the folder's other processes (/1). "lost" counts bytes that
// did not reach ReadFile and "overruns" bytes the UART's FIFO dropped; both must be 0.

#include "card/cfcard.h"
#include "ce/clock.h"
#include "ce/files.h"
#include "ce/kernel.h"
#include "ce/serial.h"
#include "holmar.h"
#include "support/device/card_slot.h"
#include "support/device/device.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <functional>
#include <string>

namespace {

constexpr std::size_t kBytes = 11520; // one second at 115200 baud
constexpr std::uint64_t kStepMs = 10;

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

HANDLE open_port(const std::u16string &name, bool via_host = false) {
    HANDLE h = INVALID_HANDLE_VALUE;
    const auto call = via_host
                          ? tessel::test::call_through_host
                          : [](const std::function<void()> &fn) { tessel::test::run_on_clock(fn); };
    call([&] {
        h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                        nullptr);
        DCB dcb{};
        GetCommState(h, &dcb);
        dcb.BaudRate = 115200;
        SetCommState(h, &dcb);
        COMMTIMEOUTS t{MAXDWORD, 0, 0, 0, 0};
        SetCommTimeouts(h, &t);
    });
    return h;
}

// Reads what has arrived every step until `want` bytes came or the line has been quiet long.
std::size_t drain(HANDLE h, std::size_t want, bool via_host = false) {
    std::size_t got = 0;
    char buf[4096];
    for (int quiet = 0; got < want && quiet < 50;) {
        DWORD n = 0;
        if (via_host) {
            // The read returns at once ({MAXDWORD, 0, 0}), waiting only on the host's socket.
            ce::clock::advance(kStepMs);
            ReadFile(h, buf, sizeof buf, &n, nullptr);
        } else {
            tessel::test::run_on_clock([&] {
                Sleep(static_cast<DWORD>(kStepMs));
                ReadFile(h, buf, sizeof buf, &n, nullptr);
            });
        }
        got += n;
        quiet = n ? 0 : quiet + 1;
    }
    return got;
}

std::string payload() {
    std::string s(kBytes, '\0');
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<char>('A' + i % 26);
    return s;
}

// Argument 1: through the device host, as another process of the folder reads the card.
void BM_CardReceive(benchmark::State &state) {
    tessel::test::Device device;
    holmar_register_library();
    tessel::test::write_card_key();
    std::u16string name = tessel::test::insert_card();
    const bool via_host = state.range(0) != 0;
    if (via_host)
        name = tessel::test::offer_through_host();
    HANDLE card = open_port(name, via_host);
    const std::string bytes = payload();
    device.write_file(u"\\replay.txt", bytes);
    device.set_ports("COM5 replay replay.txt Recording\n");
    double card_s = 0, replay_s = 0;
    std::size_t moved = 0, lost = 0;
    for (auto _ : state) {
        const double t0 = cpu_seconds();
        ce::card::feed(bytes);
        const std::size_t got = drain(card, bytes.size(), via_host);
        const double t1 = cpu_seconds();
        HANDLE replay = open_port(u"COM5:");
        drain(replay, bytes.size());
        const double t2 = cpu_seconds();
        tessel::test::run_on_clock([&] { CloseHandle(replay); });
        card_s += t1 - t0;
        replay_s += t2 - t1;
        moved += bytes.size();
        lost += bytes.size() - got;
    }
    state.counters["cpu ns/byte"] = card_s * 1e9 / static_cast<double>(moved);
    state.counters["x replay"] = replay_s > 0 ? card_s / replay_s : 0;
    state.counters["lost"] = static_cast<double>(lost);
    state.counters["overruns"] = static_cast<double>(ce::card::overruns());
    if (via_host)
        tessel::test::call_through_host([&] { CloseHandle(card); });
    else
        tessel::test::run_on_clock([&] { CloseHandle(card); });
    tessel::test::remove_card();
}

BENCHMARK(BM_CardReceive)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
