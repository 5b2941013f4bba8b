// A GoogleTest name made of a case's description: every character that is not a letter or a
// digit becomes "_".
#pragma once

#include <cctype>
#include <string>

namespace tessel::test {

inline std::string test_name(const char *what) {
    std::string n;
    for (const char *c = what; *c; ++c)
        n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return n;
}

} // namespace tessel::test
