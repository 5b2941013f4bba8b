// The settings records for a test: the settings lock made and the user and device records
// loaded from whatever the store holds (the defaults when it holds none), as the engine's start
// does; undone when the object goes away. Needs the task layer's semaphores and the settings
// store to be up.
#pragma once

namespace tessel::test {

class Settings {
public:
    Settings();
    ~Settings();
    Settings(const Settings &) = delete;
    Settings &operator=(const Settings &) = delete;

private:
    bool selected_language_ = false;
};

} // namespace tessel::test
