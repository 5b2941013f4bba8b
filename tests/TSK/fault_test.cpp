// Hardware faults in a task: the process that faults is tests/peer/fault_peer.cpp
// (FAULT_PEER_PATH), started on this test's device folder; its report is read from the error log it
// leaves there.

#include "task_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using Faults = DeviceFolder;

// Runs the fault peer on the device folder and waits for it to end; false when it ended by
// itself (a fault must end the process).
bool run_fault_peer(const std::filesystem::path &device, const char *fault, std::string *why) {
    std::vector<std::string> env_store;
    for (char **e = environ; *e; ++e)
        if (std::string(*e).rfind("TSAN_OPTIONS=", 0) != 0)
            env_store.emplace_back(*e);
    std::string tsan = "TSAN_OPTIONS=";
    if (const char *old = std::getenv("TSAN_OPTIONS"))
        tsan += old;
    // The report is written from inside the fault's signal handler on purpose: the process ends
    // right after it. ThreadSanitizer (in a build with it) would stop the dying process at the
    // first call it deems unsafe.
    tsan += ":report_signal_unsafe=0";
    env_store.push_back(tsan);
    std::vector<char *> env;
    for (std::string &s : env_store)
        env.push_back(s.data());
    env.push_back(nullptr);
    const std::string dir = device.string();
    const char *argv[] = {FAULT_PEER_PATH, dir.c_str(), fault, nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, FAULT_PEER_PATH, nullptr, nullptr, const_cast<char *const *>(argv),
                    env.data()) != 0) {
        *why = "the fault peer did not start";
        return false;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        *why = "the fault peer could not be waited for";
        return false;
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == 0 || code == 2 || code == 3) {
        *why = "the fault peer did not fault (exit " + std::to_string(code) + ")";
        return false;
    }
    return true;
}

struct FaultCase {
    const char *fault; // the peer's argument
    const char *task;
    const char *report; // the report's text up to the program address
};

const FaultCase kFaults[] = {
    {"write", "MPM main",
     "]\r\nWrite access violation at data address 0x00000010.\nprogram address 0x"},
    {"overflow", "NAV main", "]\r\nStack overflow at program address 0x"},
};

TEST_F(Faults, FaultInATaskIsLoggedWithItsNameAndEndsTheProcess) {
    for (const FaultCase &c : kFaults) {
        SCOPED_TRACE(c.task);
        write_log("");
        std::string why;
        EXPECT_TRUE(run_fault_peer(device->folder(), c.fault, &why)) << why;
        const std::string text = log_text();
        EXPECT_NE(text.find(c.report), std::string::npos) << text;
        EXPECT_NE(text.find(std::string(" in background thread ") + c.task + "\r\n"),
                  std::string::npos)
            << text;
    }
}

} // namespace
