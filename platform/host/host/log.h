// The platform's diagnostic lines: one line each, to standard error, unless a test has put a hook
// in their place.
#pragma once

#include <functional>
#include <string_view>

namespace host {

void log(std::string_view line);
// Every later line goes to `hook` instead of standard error; an empty hook restores the default.
void set_log_hook(std::function<void(std::string_view)> hook);

// Marks that something happened for the first time (for start-up measurements): when the
// environment names a file in TESSEL_STAMPS, the first stamp of each name appends
// "<name> <monotonic clock in ns>" to it. Later stamps of a name cost a lookup.
void stamp(std::string_view name);

// Counts how often something happened (for measurements of a running program): `counted` answers
// the count so far; when the environment names a file in TESSEL_STAMPS, the process's exit
// appends "count:<name> <count>" to it for each name counted.
void count(std::string_view name);
long long counted(std::string_view name);

} // namespace host
