/*
 * Stands in for the help viewer: a handler registered for PegHelp.exe keeps each launch's command
 * line in a list under a lock and logs it, and the list can be copied out or emptied.
 */
#include "shell/help.h"

#include "ce/process.h"
#include "host/log.h"

#include <mutex>

namespace shell {

namespace {

struct Help {
    std::mutex lock;
    std::vector<std::u16string> launches;
};

Help &help() {
    static auto *h = new Help; // may be started from threads that outlive static destruction
    return *h;
}

// Characters from 0x80 up become '?' in the log line; the stored launch keeps them.
std::string narrow(std::u16string_view text) {
    std::string out;
    for (char16_t c : text)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

} // namespace

void register_help_viewer() {
    ce::register_program(u"PegHelp.exe", [](std::u16string_view command_line) {
        {
            std::lock_guard lk(help().lock);
            help().launches.emplace_back(command_line);
        }
        host::log("shell: help viewer: " + narrow(command_line));
        return true;
    });
}

std::vector<std::u16string> help_launches() {
    std::lock_guard lk(help().lock);
    return help().launches;
}

void clear_help_launches() {
    std::lock_guard lk(help().lock);
    help().launches.clear();
}

} // namespace shell
