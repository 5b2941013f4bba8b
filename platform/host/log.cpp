#include "host/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace host {

namespace {

struct Log {
    std::mutex lock;
    std::function<void(std::string_view)> hook;
};

Log &state() {
    static Log *l = new Log;
    return *l;
}

} // namespace

void log(std::string_view line) {
    Log &l = state();
    std::function<void(std::string_view)> hook;
    {
        std::lock_guard lk(l.lock);
        hook = l.hook;
    }
    if (hook) {
        hook(line);
        return;
    }
    const std::string text = "tessel: " + std::string(line) + "\n";
    std::fputs(text.c_str(), stderr);
}

void set_log_hook(std::function<void(std::string_view)> hook) {
    Log &l = state();
    std::lock_guard lk(l.lock);
    l.hook = std::move(hook);
}

} // namespace host
