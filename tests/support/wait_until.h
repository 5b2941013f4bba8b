// Waiting in real time for something another thread does: the tests' one polling loop.
#pragma once

#include <chrono>
#include <cstdio>
#include <thread>

namespace tessel::test {

// How long (in real time) a test waits for another thread before it takes that thread for hung:
// far beyond what any work takes on a loaded machine under a sanitizer, so that only a thread that
// will never get there reaches it, and within a test program's own time-out.
inline constexpr std::chrono::milliseconds kHang{300'000};

struct NoStep {
    void operator()() const {}
};

// Polls `done` every millisecond until it holds; `between` runs after each poll that failed
// (moving the virtual clock, say). Whether `done` held. No test's answer depends on how fast the
// machine is: the wait gives up only after kHang, and then says where it hung.
template <class Done, class Between = NoStep>
bool wait_until(Done &&done, Between &&between = {}, const char *file = __builtin_FILE(),
                unsigned line = __builtin_LINE()) {
    const auto end = std::chrono::steady_clock::now() + kHang;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            std::fprintf(stderr, "%s:%u: still waiting after %llu s of real time: a hang\n", file,
                         line, static_cast<unsigned long long>(kHang.count() / 1000));
            return false;
        }
        between();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Polls `done` every millisecond for at most `limit` of real time: for a loop that moves the
// virtual clock when another thread has not got there yet, where false is an answer (go on), not
// a failure.
template <class Done> bool poll_for(Done &&done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace tessel::test
