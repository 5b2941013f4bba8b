/*
 * Writes diagnostic lines to a hook or standard error, and appends first-time stamps and exit-time
 * counts to the file named by TESSEL_STAMPS. Each of the three facilities has its own mutex and
 * its own state, created on first use and never freed, so that code running during process exit
 * can still use it.
 */
#include "host/log.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace host {

namespace {

struct Log {
    std::mutex lock;
    std::function<void(std::string_view)> hook;
};

Log &log_state() {
    static Log *l = new Log;
    return *l;
}

} // namespace

void log(std::string_view line) {
    Log &l = log_state();
    std::function<void(std::string_view)> hook;
    {
        std::lock_guard lk(l.lock);
        // Copied under the lock but called outside it, so a hook may itself log or replace the
        // hook without deadlocking.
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
    Log &l = log_state();
    std::lock_guard lk(l.lock);
    l.hook = std::move(hook);
}

void stamp(std::string_view name) {
    // Read once, at the first stamp; later changes to the environment have no effect here.
    static const char *file = std::getenv("TESSEL_STAMPS");
    if (file == nullptr || *file == 0)
        return;
    static std::mutex lock;
    static std::set<std::string, std::less<>> *seen = new std::set<std::string, std::less<>>;
    // The monotonic clock, which every process of the machine shares.
    const long long now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
    std::lock_guard lk(lock);
    if (seen->find(name) != seen->end())
        return;
    // Marked as seen before the file is opened, so a failed open is not tried again for this name.
    seen->emplace(name);
    if (FILE *f = std::fopen(file, "a")) {
        std::fprintf(f, "%.*s %lld\n", static_cast<int>(name.size()), name.data(), now);
        std::fclose(f);
    }
}

namespace {

struct Counts {
    std::mutex lock;
    std::map<std::string, long long, std::less<>> values;
};

Counts &counts() {
    static Counts *c = new Counts;
    return *c;
}

// Runs from atexit, and writes the names in the map's sorted order.
void write_counts() {
    const char *file = std::getenv("TESSEL_STAMPS");
    if (file == nullptr || *file == 0)
        return;
    Counts &c = counts();
    std::lock_guard lk(c.lock);
    if (FILE *f = std::fopen(file, "a")) {
        for (const auto &[name, value] : c.values)
            std::fprintf(f, "count:%s %lld\n", name.c_str(), value);
        std::fclose(f);
    }
}

} // namespace

void count(std::string_view name) {
    // The static's initialiser runs once, so the exit handler is registered once however many
    // threads count.
    static const bool registered = std::atexit(write_counts) == 0;
    static_cast<void>(registered);
    Counts &c = counts();
    std::lock_guard lk(c.lock);
    auto it = c.values.find(name);
    if (it == c.values.end())
        it = c.values.emplace(std::string(name), 0).first;
    ++it->second;
}

long long counted(std::string_view name) {
    Counts &c = counts();
    std::lock_guard lk(c.lock);
    // Looks up without inserting, so asking about an uncounted name gives 0 and adds no line at
    // exit.
    const auto it = c.values.find(name);
    return it == c.values.end() ? 0 : it->second;
}

} // namespace host
