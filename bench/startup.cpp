// Start-up of the program: `tessel` is started headless on a fresh device folder, ten times; each
// run is timed from the spawn to the map field's first copy of a rendered page (the platform's
// "map-page" stamp), and the peak resident memory of the process is read then. Goals: 300 ms and
// 64 MB.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

long long monotonic_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The stamp's time, or -1 while it is not there.
long long read_stamp(const std::filesystem::path &file, const std::string &name) {
    std::ifstream in(file);
    std::string what;
    long long ns = 0;
    while (in >> what >> ns)
        if (what == name)
            return ns;
    return -1;
}

// Peak resident set of a running process, kB (VmHWM), or -1.
long peak_rss_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

void Startup(benchmark::State &state) {
    double peak_mb = 0;
    for (auto _ : state) {
        char dir_template[] = "/tmp/tessel-startup-XXXXXX";
        const char *made = mkdtemp(dir_template);
        if (!made) {
            state.SkipWithError("no temporary folder");
            return;
        }
        const std::filesystem::path dir = made;
        const std::filesystem::path device = dir / "device"; // made by the program: a fresh one
        const std::filesystem::path stamps = dir / "stamps";
        const std::string env_device = "TESSEL_DEVICE=" + device.string();
        const std::string env_stamps = "TESSEL_STAMPS=" + stamps.string();
        std::vector<std::string> env_store = {env_device, env_stamps, "TESSEL_DISPLAY=headless",
                                              "TESSEL_AUDIO=none"};
        for (char **e = environ; *e; ++e) {
            const std::string v = *e;
            if (v.rfind("TESSEL_", 0) != 0 && v.rfind("DISPLAY=", 0) != 0 &&
                v.rfind("WAYLAND_DISPLAY=", 0) != 0)
                env_store.push_back(v);
        }
        std::vector<char *> env;
        for (auto &v : env_store)
            env.push_back(v.data());
        env.push_back(nullptr);
        std::string program = TESSEL_PROGRAM;
        std::string sim = "--simulator";
        char *argv[] = {program.data(), sim.data(), nullptr};

        const long long start = monotonic_ns();
        pid_t pid = 0;
        if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, env.data()) != 0) {
            state.SkipWithError("tessel cannot be started");
            return;
        }
        long long shown = -1;
        long rss = -1;
        const long long limit = start + 20'000'000'000LL;
        while (monotonic_ns() < limit) {
            shown = read_stamp(stamps, "map-page");
            if (shown >= 0) {
                rss = peak_rss_kb(pid);
                break;
            }
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = 0;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (pid != 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        if (shown < 0) {
            state.SkipWithError("no rendered page was shown within 20 s");
            return;
        }
        state.SetIterationTime(static_cast<double>(shown - start) / 1e9);
        peak_mb = std::max(peak_mb, static_cast<double>(rss) / 1024.0);
    }
    state.counters["peak_rss_MB"] = peak_mb;
}

BENCHMARK(Startup)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
