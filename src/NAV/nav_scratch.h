// A work object kept per thread for the length of one call. The navigation opens a map context
// (16 KB) for each leg it measures and each turn it prices, several times a fix: taking a fresh
// block from the heap each time costs more than the reading it serves.
#pragma once

#include <memory>
#include <type_traits>

// The first holder on a thread gets the thread's kept object, value-initialised again, so that
// it starts as a fresh one would; a holder while another holds it on the same thread (a nested
// call, or a task stopped while it held it) gets a fresh object of its own.
template <class T> class nav_scratch {
    static_assert(std::is_trivially_destructible_v<T>, "the kept object is reused, not destroyed");

    struct Kept {
        T obj{};
        bool held = false;
    };

public:
    nav_scratch() {
        thread_local std::unique_ptr<Kept> kept;
        if (!kept)
            kept = std::make_unique<Kept>();
        if (kept->held) {
            own_ = std::make_unique<T>();
            obj_ = own_.get();
            return;
        }
        kept->held = true;
        kept_ = kept.get();
        obj_ = &kept_->obj;
        *obj_ = T{};
    }
    ~nav_scratch() {
        if (kept_)
            kept_->held = false;
    }
    nav_scratch(const nav_scratch &) = delete;
    nav_scratch &operator=(const nav_scratch &) = delete;

    T *get() const { return obj_; }
    T &operator*() const { return *obj_; }
    T *operator->() const { return obj_; }

private:
    Kept *kept_ = nullptr;
    std::unique_ptr<T> own_;
    T *obj_ = nullptr;
};
