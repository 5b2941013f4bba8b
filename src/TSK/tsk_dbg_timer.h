// Profiling timers: the thread user time and the wall time of stretches of code, totalled per
// label, each timer owned by the task that started it.
#pragma once

#include <cstdint>
#include <string>

struct TCB;

// Measures the thread user time and the wall time of a stretch of code and adds them to the
// totals of its label. A timer whose parent label is not being timed does not start. Timers are
// created with new: utl_dbg_timer_free_all deletes those still left.
class UTL_DebugTimer {
public:
    UTL_DebugTimer(const char *label, const char *parent, bool start_now);
    ~UTL_DebugTimer();
    UTL_DebugTimer(const UTL_DebugTimer &) = delete;
    UTL_DebugTimer &operator=(const UTL_DebugTimer &) = delete;

    void Start();
    // Milliseconds of thread user time since Start, rounded; 0 when not running.
    std::uint32_t Stop();

    TCB *owner() const { return owner_; }

private:
    std::string parent_;
    std::string label_;
    std::uint64_t start_user_ = 0; // 100-ns units
    bool stopped_ = true;
    TCB *owner_ = nullptr; // the task that started it; null when stopped
    std::int64_t start_counter_ = 0;
};

// Totals of one label.
struct utl_dbg_timer_stats {
    std::uint32_t count;
    std::uint64_t user_time;  // 100-ns units
    std::uint64_t wall_ticks; // performance-counter ticks
};

// Deletes every timer still left (task null), or those running for the given task.
void utl_dbg_timer_free_all(TCB *task);
// The totals of a label, for inspection; false when the label was never stopped.
bool utl_dbg_timer_get_stats(const char *label, utl_dbg_timer_stats *out);
