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

namespace detail {
// Large zeroed blocks given back, kept for the next request of the same size: a fresh large block
// costs a page fault for every page it touches, and pixel stores of the same few sizes (a
// screen, a window, a map page) come and go all the time. A kept block is handed out zeroed
// again; while it waits, an address sanitizer sees it as unusable, so a store used after it went
// is still caught. Null / false: nothing kept for that size, or the block is not kept.
void *take_zeroed(std::size_t bytes);
bool keep_zeroed(void *p, std::size_t bytes);

// Blocks of any size kept by the calling thread at their exact sizes, for the buffers of calls
// that nest a few deep on one thread (no lock is taken). A block is allocated at its exact size,
// so that an access past its end is caught as in a fresh one; it is handed out zeroed and is
// unusable to an address sanitizer while kept, as above. take_zeroed_here always gives a block
// (a kept one of that size or a new one; std::bad_alloc when memory runs out); give_zeroed_here
// keeps a block for the thread's next take of its size (a few at a time, the oldest freed first),
// and what a thread keeps is freed when it ends.
void *take_zeroed_here(std::size_t bytes);
void give_zeroed_here(void *p, std::size_t bytes);
} // namespace detail

// ZeroedAllocator whose large blocks are used again (see above): for stores that are written
// whole after they are made, where zeroing a kept block costs less than fresh pages.
template <class T> struct ReusedZeroedAllocator : ZeroedAllocator<T> {
    ReusedZeroedAllocator() = default;
    template <class U> ReusedZeroedAllocator(const ReusedZeroedAllocator<U> &) noexcept {}
    template <class U> struct rebind { using other = ReusedZeroedAllocator<U>; };
    T *allocate(std::size_t n) {
        if (void *p = detail::take_zeroed(n * sizeof(T)))
            return static_cast<T *>(p);
        return ZeroedAllocator<T>::allocate(n);
    }
    void deallocate(T *p, std::size_t n) noexcept {
        if (!detail::keep_zeroed(p, n * sizeof(T)))
            std::free(p);
    }
    template <class U> bool operator==(const ReusedZeroedAllocator<U> &) const noexcept {
        return true;
    }
};

} // namespace host
