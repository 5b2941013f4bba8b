// The task layer and the settings store on the device folder of a test, as the program starts
// them: the data folder made, the task layer and its semaphores up and, unless the test starts it
// itself, the settings store loaded from the folder's files. When it goes away the store is
// written and stopped, every task ended, their memory freed and the semaphores gone, so that the
// next test starts on a fresh engine. It needs the test's Device made first and still there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessel::test {

class EngineStart {
public:
    enum class Store { Now, Later };
    explicit EngineStart(Store store = Store::Now);
    ~EngineStart();
    EngineStart(const EngineStart &) = delete;
    EngineStart &operator=(const EngineStart &) = delete;
};

// The records of a tag the settings store holds, in its order.
std::vector<std::string> stored_records(std::uint16_t tag);

} // namespace tessel::test
