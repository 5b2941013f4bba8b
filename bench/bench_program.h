// The bridge benchmarks' program: the navigation program started on a bench's device folder
// (headless, silent), its window found once its start-up is done.
#pragma once

#include "Sundrel/CDP/CDP_intf.h"
#include "support/device/device.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <unistd.h>

// Starts the program on `device`'s folder into *program and waits for its window (60 s at most)
// into *window; false when it could not be started or did not come up.
inline bool bench_start_program(const tessel::test::Device &device, pid_t *program, HWND *window) {
    std::vector<std::string> env_store = {"TESSEL_DEVICE=" + device.folder().string(),
                                          "TESSEL_DISPLAY=headless", "TESSEL_AUDIO=none"};
    for (char **e = environ; *e; ++e) {
        const std::string v = *e;
        if (v.rfind("TESSEL_", 0) != 0)
            env_store.push_back(v);
    }
    std::vector<char *> env;
    for (auto &v : env_store)
        env.push_back(v.data());
    env.push_back(nullptr);
    std::string path = TESSEL_PROGRAM;
    char *argv[] = {path.data(), nullptr};
    if (posix_spawn(program, path.c_str(), nullptr, nullptr, argv, env.data()) != 0)
        return false;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < limit) {
        HWND found = nullptr;
        EnumWindows(&link_find_app_wnd, reinterpret_cast<LPARAM>(&found));
        // Answered once the program's start-up is done.
        COPYDATASTRUCT cds{13, 0, nullptr};
        if (found && SendMessageW(found, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds))) {
            *window = found;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}
