// Start-up of the program: `tessel` is started headless ten times on a fresh device folder and,
// in turn, ten times on a prepared one; each run is timed from the spawn to the map field's first
// copy of a rendered page (the platform's "map-page" stamp), and the peak resident memory of the
// process is read then. Goals: 300 ms and 64 MB; a fresh device's first page within twice a
// prepared device's.
//
// Driving: `tessel` with the simulator moving at 50 km/h for 60 seconds after its first page is
// shown, then ended by SIGTERM; the renders of map pages and the copies of pages to the screen
// (the counts the program writes at its exit, start-up included) and the CPU time of the process
// in those 60 seconds, each per second. A page is rendered only near the image's edge, so the
// renders stay well below one a second and the CPU time near zero.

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

// A fresh folder in the system's temporary folder; empty when none could be made.
std::filesystem::path make_temp_folder() {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec)
        return {};
    std::string name = (base / "tessel-startup-XXXXXX").string();
    if (!mkdtemp(name.data()))
        return {};
    return name;
}

// A fresh device folder and the environment of a headless run that stamps into it.
struct Run {
    std::filesystem::path dir, stamps;
    std::vector<std::string> env_store;
    std::vector<char *> env;

    bool make() {
        dir = make_temp_folder();
        if (dir.empty())
            return false;
        stamps = dir / "stamps";
        env_store = {"TESSEL_DEVICE=" + (dir / "device").string(),
                     "TESSEL_STAMPS=" + stamps.string(), "TESSEL_DISPLAY=headless",
                     "TESSEL_AUDIO=none"};
        for (char **e = environ; *e; ++e) {
            const std::string v = *e;
            if (v.rfind("TESSEL_", 0) != 0 && v.rfind("DISPLAY=", 0) != 0 &&
                v.rfind("WAYLAND_DISPLAY=", 0) != 0)
                env_store.push_back(v);
        }
        for (auto &v : env_store)
            env.push_back(v.data());
        env.push_back(nullptr);
        return true;
    }
    ~Run() {
        std::error_code ec;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ec);
    }
};

// User and system CPU time of a running process, seconds, or -1.
double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return -1;
    // The fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        else if (i == 15)
            stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void Driving(benchmark::State &state) {
    constexpr int kSeconds = 60;
    for (auto _ : state) {
        Run run;
        if (!run.make()) {
            state.SkipWithError("no temporary folder");
            return;
        }
        std::string program = TESSEL_PROGRAM;
        std::string sim = "--simulator=43.7396,7.4242,50,0";
        char *argv[] = {program.data(), sim.data(), nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, run.env.data()) != 0) {
            state.SkipWithError("tessel cannot be started");
            return;
        }
        const long long limit = monotonic_ns() + 20'000'000'000LL;
        while (read_stamp(run.stamps, "map-page") < 0 && monotonic_ns() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const double cpu_start = cpu_seconds(pid);
        std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
        const double cpu_end = cpu_seconds(pid);
        kill(pid, SIGTERM);
        int status = 0;
        const long long end_limit = monotonic_ns() + 20'000'000'000LL;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (monotonic_ns() > end_limit) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const long long renders = read_stamp(run.stamps, "count:renders");
        const long long presents = read_stamp(run.stamps, "count:presents");
        if (cpu_start < 0 || cpu_end < 0 || renders < 0 || presents < 0) {
            state.SkipWithError("the program did not run its minute and end normally");
            return;
        }
        state.SetIterationTime(kSeconds);
        state.counters["renders_per_s"] = static_cast<double>(renders) / kSeconds;
        state.counters["presents_per_s"] = static_cast<double>(presents) / kSeconds;
        state.counters["cpu_s_per_s"] = (cpu_end - cpu_start) / kSeconds;
    }
}

// One start of the program on the device folder `device` (made by the program when it is not
// there): the time from the spawn to its first shown page, or -1; *rss_kb the peak resident
// memory then.
double start_once(const std::filesystem::path &device, const std::filesystem::path &stamps,
                  long *rss_kb) {
    std::error_code ec;
    std::filesystem::remove(stamps, ec);
    std::vector<std::string> env_store = {"TESSEL_DEVICE=" + device.string(),
                                          "TESSEL_STAMPS=" + stamps.string(),
                                          "TESSEL_DISPLAY=headless", "TESSEL_AUDIO=none"};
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
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, env.data()) != 0)
        return -1;
    long long shown = -1;
    const long long limit = start + 20'000'000'000LL;
    while (monotonic_ns() < limit) {
        shown = read_stamp(stamps, "map-page");
        if (shown >= 0) {
            *rss_kb = peak_rss_kb(pid);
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
    return shown < 0 ? -1 : static_cast<double>(shown - start) / 1e9;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Each iteration starts the program twice, in turn: on a fresh device folder (made by the
// program, which installs its built-in maps and voice clips into it: the time reported) and on a
// prepared one (the folder of an earlier untimed start: no install). The counters give both
// medians and fresh_over_prepared, the first start's cost over an everyday start's.
void Startup(benchmark::State &state) {
    double peak_mb = 0;
    const std::filesystem::path prepared_dir = make_temp_folder();
    if (prepared_dir.empty()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::filesystem::path prepared = prepared_dir / "device";
    const std::filesystem::path prepared_stamps = prepared_dir / "stamps";
    long rss = -1;
    if (start_once(prepared, prepared_stamps, &rss) < 0) {
        state.SkipWithError("no rendered page was shown within 20 s");
        return;
    }
    std::vector<double> fresh_s, prepared_s;
    for (auto _ : state) {
        const std::filesystem::path dir = make_temp_folder();
        if (dir.empty()) {
            state.SkipWithError("no temporary folder");
            break;
        }
        const double fresh = start_once(dir / "device", dir / "stamps", &rss);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        peak_mb = std::max(peak_mb, static_cast<double>(rss) / 1024.0);
        const double again = start_once(prepared, prepared_stamps, &rss);
        if (fresh < 0 || again < 0) {
            state.SkipWithError("no rendered page was shown within 20 s");
            break;
        }
        state.SetIterationTime(fresh);
        fresh_s.push_back(fresh);
        prepared_s.push_back(again);
    }
    std::error_code ec;
    std::filesystem::remove_all(prepared_dir, ec);
    state.counters["fresh_ms"] = median(fresh_s) * 1e3;
    state.counters["prepared_ms"] = median(prepared_s) * 1e3;
    state.counters["fresh_over_prepared"] =
        median(prepared_s) > 0 ? median(fresh_s) / median(prepared_s) : 0;
    state.counters["peak_rss_MB"] = peak_mb;
}

BENCHMARK(Startup)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Driving)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
