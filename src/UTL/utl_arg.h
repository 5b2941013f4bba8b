// Inside the utilities: the values that conversion-table operations take and give through
// untyped pointers (destination and source may be the same object).
#pragma once

#include <cstring>

template <class T> T utl_arg_get(const void *p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T> void utl_arg_put(void *p, const T &v) {
    std::memcpy(p, &v, sizeof v);
}
