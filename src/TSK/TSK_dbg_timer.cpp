// Profiling timers: processor and wall time of stretches of code, summed per label. The totals
// stay in memory for inspection.

#include "TSK/tsk_dbg_timer.h"
#include "TSK/tsk.h"

#include "ce/kernel.h"

#include <map>
#include <set>
#include <string>

namespace {

// User time is in the 100-nanosecond units of FILETIME, wall time in ticks of the performance
// counter, so the two sums cannot be compared without converting them.
struct Stats {
    std::uint32_t count = 0;
    std::uint64_t user_time = 0;
    std::uint64_t wall_ticks = 0;
};

// Module state; the two critical sections are taken without tracking by the task layer.
struct Registry {
    Registry() {
        InitializeCriticalSection(&timers_lock);
        InitializeCriticalSection(&stats_lock);
    }
    ~Registry() {
        DeleteCriticalSection(&timers_lock);
        DeleteCriticalSection(&stats_lock);
    }
    CRITICAL_SECTION timers_lock;
    CRITICAL_SECTION stats_lock;
    // Labels of the stretches running now, in whatever thread. A multiset, since two timers with
    // one label may run at once and the first to stop must not hide the other from child timers.
    std::multiset<std::string> active;
    std::map<std::string, Stats> stats;
    std::multimap<std::string, UTL_DebugTimer *> timers;
};

Registry &timer_reg() {
    static Registry r;
    return r;
}

class Lock {
public:
    explicit Lock(CRITICAL_SECTION *cs) : cs_(cs) { tsk_crit_enter(cs_, 0); }
    ~Lock() { tsk_crit_leave(cs_, 0); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

private:
    CRITICAL_SECTION *cs_;
};

// Joins the two halves of the calling thread's own user time: high 1 and low 0 give 4294967296
// units. Two readings are comparable only when taken on the same thread.
std::uint64_t user_time_now() {
    FILETIME creation{}, exit{}, kernel{}, user{};
    if (!GetThreadTimes(GetCurrentThread(), &creation, &exit, &kernel, &user)) {
        return 0;
    }
    return (static_cast<std::uint64_t>(user.dwHighDateTime) << 32) | user.dwLowDateTime;
}

std::int64_t counter_now() {
    LARGE_INTEGER c{};
    QueryPerformanceCounter(&c);
    return c.QuadPart;
}

} // namespace

UTL_DebugTimer::UTL_DebugTimer(const char *label, const char *parent, bool start_now)
    : parent_(parent != nullptr ? parent : ""), label_(label != nullptr ? label : "") {
    {
        Lock hold(&timer_reg().timers_lock);
        timer_reg().timers.emplace(label_, this);
    }
    if (start_now) {
        Start();
    }
}

UTL_DebugTimer::~UTL_DebugTimer() {
    Stop();
    Lock hold(&timer_reg().timers_lock);
    // Timers may share a label, so the entry to drop is found by its pointer.
    auto range = timer_reg().timers.equal_range(label_);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == this) {
            timer_reg().timers.erase(it);
            break;
        }
    }
}

void UTL_DebugTimer::Start() {
    Registry &r = timer_reg();
    {
        Lock hold(&r.stats_lock);
        if (!parent_.empty() && r.active.count(parent_) == 0) {
            return; // timed only inside its parent
        }
        r.active.insert(label_);
    }
    stopped_ = false;
    // The clocks are read after the lock is released, and Stop reads them before taking it, so
    // that waiting for the lock is not counted.
    start_user_ = user_time_now();
    start_counter_ = counter_now();
    owner_ = tsk_get_current();
}

std::uint32_t UTL_DebugTimer::Stop() {
    if (stopped_) {
        return 0;
    }
    stopped_ = true;
    owner_ = nullptr;
    std::uint64_t user = user_time_now();
    std::int64_t counter = counter_now();
    std::uint64_t user_diff = user - start_user_;
    Registry &r = timer_reg();
    {
        Lock hold(&r.stats_lock);
        auto it = r.active.find(label_);
        if (it != r.active.end()) {
            r.active.erase(it);
        }
        Stats &s = r.stats[label_];
        s.count += 1;
        s.user_time += user_diff;
        s.wall_ticks += static_cast<std::uint64_t>(counter - start_counter_);
    }
    // Milliseconds of user time, rounded to the nearest: 24000 units give 2 and 25000 give 3.
    return static_cast<std::uint32_t>((user_diff + 5000) / 10000);
}

// Stop clears the owner, so a given task matches only its timers still running; null matches every
// timer. The destructors take the stats lock through Stop while the timers lock is held here, so
// no code may take the two in the opposite order.
void utl_dbg_timer_free_all(TCB *task) {
    Registry &r = timer_reg();
    Lock hold(&r.timers_lock);
    // The critical section is recursive: each destructor takes it again to leave the map.
    for (auto it = r.timers.begin(); it != r.timers.end();) {
        UTL_DebugTimer *t = it->second;
        // Stepping on first keeps the iterator valid, since the destructor erases the entry just
        // left.
        ++it;
        if (task == nullptr || t->owner() == task) {
            delete t;
        }
    }
}

bool utl_dbg_timer_get_stats(const char *label, utl_dbg_timer_stats *out) {
    Registry &r = timer_reg();
    Lock hold(&r.stats_lock);
    auto it = r.stats.find(label);
    if (it == r.stats.end()) {
        return false;
    }
    *out = {it->second.count, it->second.user_time, it->second.wall_ticks};
    return true;
}
