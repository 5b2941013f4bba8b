// Speed of a spoken status: vpm_say of a status phrase of about ten clips, from the request to
// the clips being queued (loading and checking each clip file included), beside mapping the
// same files and copying their bytes. Goal: at most three times the plain reading and under
// 2 ms.

#include "NVM/nvm.h"
#include "TSK/tsk.h"
#include "UTL/utl.h"
#include "VPM/vpm.h"
#include "VPM/vpm_voice.h"
#include "support/device/device.h"
#include "support/standin/guidance.h"
#include "support/voice/voice.h"

#include "ce/files.h"
#include "ce/kernel.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using tessel::test::standin::Maneuver;

constexpr const char16_t *kFolder = u"\\Morvex Kez\\Voice\\AMERICAN ENG\\";

struct World {
    tessel::test::Device device;
    tessel::test::standin::Guidance guide;
    std::vector<std::u16string> files; // the files of the phrase, in order

    World() {
        CreateDirectoryW(u"\\Morvex", nullptr);
        // The committed clips when they are at hand, else the builder's small ones.
        const std::filesystem::path clips =
            std::filesystem::path(TESSEL_SOURCE_DIR) / "data" / "voice" / "AMERICAN ENG";
        if (std::filesystem::is_directory(clips)) {
            for (const auto &e : std::filesystem::directory_iterator(clips)) {
                std::ifstream in(e.path(), std::ios::binary);
                const std::string bytes((std::istreambuf_iterator<char>(in)), {});
                const std::string name = e.path().filename().string();
                device.write_file(
                    std::u16string(kFolder) + std::u16string(name.begin(), name.end()), bytes);
            }
        } else {
            tessel::test::voice::lay_out(device, kFolder, 0);
        }
        tsk_ctrl_init();
        tsk_sem_init();
        nvm_init();
        vpm_init();
        sys_vpm_start();
        vpm_set_tones_on(1);
        // "In one point two kilometers turn right, then keep left."
        auto &s = guide.state();
        s.close_follow = true;
        s.maneuvers = {Maneuver{0, 2, 0, 1.0f, 1234}, Maneuver{0, 24, 0, 0, 40}};
        for (const char *name :
             {"in", "one", "point", "two", "kilometers", "turn", "right", "then", "keep", "left"})
            files.push_back(std::u16string(kFolder) +
                            std::u16string(name, name + std::strlen(name)) + u".WAV");
    }
};

World &world() {
    static World *w = new World;
    return *w;
}

void BM_SayStatus(benchmark::State &state) {
    world();
    for (auto _ : state)
        benchmark::DoNotOptimize(vpm_say(VPM_SAY_STATUS));
}
BENCHMARK(BM_SayStatus)->Unit(benchmark::kMicrosecond);

void BM_MapAndCopy(benchmark::State &state) {
    World &w = world();
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        out.clear();
        for (const std::u16string &path : w.files) {
            HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
            if (f == INVALID_HANDLE_VALUE)
                continue;
            const DWORD size = GetFileSize(f, nullptr);
            HANDLE m = CreateFileMappingW(f, nullptr, PAGE_READONLY, 0, 0, nullptr);
            CloseHandle(f);
            if (!m)
                continue;
            const auto *view =
                static_cast<const std::uint8_t *>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0));
            if (view) {
                out.insert(out.end(), view, view + size);
                UnmapViewOfFile(view);
            }
            CloseHandle(m);
        }
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_MapAndCopy)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
