// The platform's diagnostic lines: one line each, to standard error, unless a test has put a hook
// in their place.
#pragma once

#include <functional>
#include <string_view>

namespace host {

void log(std::string_view line);
// Every later line goes to `hook` instead of standard error; an empty hook restores the default.
void set_log_hook(std::function<void(std::string_view)> hook);

} // namespace host
