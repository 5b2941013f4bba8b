// The other process of cross-process window tests: the program tests/peer/gwe_peer.cpp (its path
// is GWE_PEER_PATH in the test programs that use it) started on a device folder with a title for
// its main window. It is closed (or killed) and waited for when the Peer goes.
#pragma once

#include "gwe/window.h"

#include <filesystem>

#include <sys/types.h>

namespace tessel::test {

class Peer {
public:
    Peer(const char *program, const std::filesystem::path &device, const char *title);
    ~Peer();
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    DWORD pid() const { return static_cast<DWORD>(pid_); }
    // Ends the process at once (SIGKILL) and waits for it.
    void kill();

    HWND main = nullptr;  // its top-level window with the title (null when it did not start)
    HWND owned = nullptr; // a hidden pop-up owned by it, titled "Peer tool"

private:
    void wait();

    pid_t pid_ = -1;
    bool waited_ = false;
};

} // namespace tessel::test
