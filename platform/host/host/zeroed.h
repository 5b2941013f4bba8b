// Storage that the system hands out zeroed (calloc), whose elements a size alone leaves as they
// came: a large zero buffer then costs no pass over its memory, and comes straight from fresh
// pages that are touched only where written.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>
#include <utility>

namespace host {

template <class T> struct ZeroedAllocator {
    using value_type = T;
    ZeroedAllocator() = default;
    template <class U> ZeroedAllocator(const ZeroedAllocator<U> &) noexcept {}
    T *allocate(std::size_t n) {
        if (void *p = std::calloc(n, sizeof(T)))
            return static_cast<T *>(p);
        throw std::bad_alloc();
    }
    void deallocate(T *p, std::size_t) noexcept { std::free(p); }
    // Default-initialised: what the allocation gave (zero in new storage) stays.
    template <class U> void construct(U *p) noexcept { ::new (static_cast<void *>(p)) U; }
    template <class U, class... Args> void construct(U *p, Args &&...args) {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
    template <class U> bool operator==(const ZeroedAllocator<U> &) const noexcept { return true; }
};

} // namespace host
