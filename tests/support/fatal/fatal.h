// Fatal assertions in tests: runs code that must end in one and tells which source file the
// report names.
#pragma once

#include <functional>
#include <string>

namespace tessel::test {

// Runs fn on the calling thread. When it ends in a fatal assertion, answers the source file that
// the assertion's report names ("UTL/utl_cnvt"); otherwise an empty text.
std::string fatal_assertion_file(const std::function<void()> &fn);

} // namespace tessel::test
