// The alert set: numbered conditions that the engine raises and clears from any thread; the
// screens learn of them through user-interface events 9 (raised) and 10 (cleared).

#include "CDP/CDP_intf.h"

#include "TSK/tsk.h"

#include <cstdint>

namespace {

constexpr CDP_EventCode kEventAlertRaised = 9;
constexpr CDP_EventCode kEventAlertCleared = 10;

// Alerts shown at once as a message box and never recorded.
constexpr std::uint8_t kAlertNoRouting = 2;
constexpr std::uint8_t kAlertTooManyMaps = 14;

std::uint32_t g_alerts[2];

TSK_Mutex &alert_mutex() {
    static auto *m = new TSK_Mutex; // lives as long as the process, used from any thread
    return *m;
}

class AlertLock {
public:
    AlertLock() { tsk_mutex_lock(&alert_mutex(), INFINITE, 1); }
    ~AlertLock() { tsk_mutex_unlock(&alert_mutex()); }
    AlertLock(const AlertLock &) = delete;
    AlertLock &operator=(const AlertLock &) = delete;
};

std::uint32_t &word_of(std::uint8_t alert) {
    return g_alerts[(alert / 32) % 2];
}

std::uint32_t bit_of(std::uint8_t alert) {
    return std::uint32_t{1} << (alert % 32);
}

} // namespace

void cdp_alert(std::uint8_t alert) {
    if (alert >= 64)
        tsk_assert_fail(__FILE__, __LINE__);
    AlertLock lock;
    if (alert == kAlertNoRouting || alert == kAlertTooManyMaps)
        return; // their message box is the message-box module's; nothing is recorded
    if (word_of(alert) & bit_of(alert))
        return;
    word_of(alert) |= bit_of(alert);
    cdp_post_event(kEventAlertRaised, alert);
}

void cdp_alert_clear(std::uint8_t alert) {
    if (alert >= 64)
        tsk_assert_fail(__FILE__, __LINE__);
    AlertLock lock;
    if (!(word_of(alert) & bit_of(alert)))
        return;
    word_of(alert) &= ~bit_of(alert);
    cdp_post_event(kEventAlertCleared, alert);
}

void cdp_alert_reset() {
    AlertLock lock;
    g_alerts[0] = g_alerts[1] = 0;
}
