// Waiting in real time for something another thread does: the tests' one polling loop.
#pragma once

#include <chrono>
#include <thread>

namespace tessel::test {

struct NoStep {
    void operator()() const {}
};

// Polls `done` every millisecond until it holds or `limit` of real time has passed; `between`
// runs after each poll that failed (moving the virtual clock, say). Whether `done` held.
template <class Done, class Between = NoStep>
bool wait_until(Done &&done, std::chrono::milliseconds limit = std::chrono::seconds(10),
                Between &&between = {}) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        between();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace tessel::test
