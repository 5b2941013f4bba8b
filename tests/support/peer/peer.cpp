#include "support/peer/peer.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace tessel::test {

Peer::Peer(const char *program, const std::filesystem::path &device, const char *title) {
    int out[2];
    if (::pipe(out) != 0)
        return;
    // Everything the child needs is made before the fork: after it, only exec.
    const std::string dir = device.string();
    const char *argv[] = {program, dir.c_str(), title, nullptr};
    const char *envp[] = {"ASAN_OPTIONS=detect_leaks=0", nullptr};
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(out[1], 1);
        ::execve(program, const_cast<char *const *>(argv), const_cast<char *const *>(envp));
        ::_exit(127);
    }
    ::close(out[1]);
    FILE *in = ::fdopen(out[0], "r");
    if (!in) {
        ::close(out[0]);
        return;
    }
    // "ready <main> <owned>" once both windows exist; the end of the stream if it failed.
    unsigned long long a = 0, b = 0;
    if (std::fscanf(in, "ready %llx %llx", &a, &b) == 2) {
        main = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(a));
        owned = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(b));
    }
    std::fclose(in);
}

Peer::~Peer() {
    if (pid_ <= 0 || waited_)
        return;
    if (!main || !PostMessageW(main, WM_CLOSE, 0, 0))
        ::kill(pid_, SIGKILL);
    wait();
}

void Peer::kill() {
    if (pid_ <= 0 || waited_)
        return;
    ::kill(pid_, SIGKILL);
    wait();
}

void Peer::wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    waited_ = true;
}

} // namespace tessel::test
