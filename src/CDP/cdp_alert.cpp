// The alert set: numbered conditions that the engine raises and clears from any thread; the
// screens learn of them through user-interface events 9 (raised) and 10 (cleared).

#include "CDP/CDP_intf.h"

#include "CDP/CDP_MessageBox.h"
#include "CDP/CDP_Settings.h"
#include "CDP/cdp_int.h"
#include "NVM/nvm.h"
#include "TSK/tsk.h"
#include "gwe/window.h"

#include <atomic>
#include <cstdint>

namespace {

// Alerts shown at once as a message box and never recorded.
constexpr std::uint8_t kAlertNoRouting = 2;
constexpr std::uint8_t kAlertTooManyMaps = 14;
// User data that could not be saved: shown once until a save succeeds again.
constexpr std::uint8_t kAlertNotSaved = 40;

constexpr std::uint16_t kTextNoRouting = 1291;   // "Detail Maps Don't Support Routing"
constexpr std::uint16_t kTextTooManyMaps = 1319; // "Too Many Maps on Data Card"
constexpr std::uint16_t kTextWptFull = 462;      // "Waypoint Memory is Full"
constexpr std::uint16_t kTextRteTrkFull = 1301;  // "The route and track memory is full."
constexpr std::uint16_t kAlertTextCaption = 782;
constexpr std::uint32_t kBoxTimeout = 5000;

std::uint32_t g_alerts[2];
std::atomic<bool> g_not_saved_told{false};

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
    return g_alerts[alert / 32];
}

std::uint32_t bit_of(std::uint8_t alert) {
    return std::uint32_t{1} << (alert % 32);
}

bool shown_as_box(std::uint8_t alert) {
    return alert == kAlertNoRouting || alert == kAlertTooManyMaps || alert == kAlertNotSaved;
}

std::uint16_t box_text(std::uint8_t alert) {
    switch (alert) {
    case kAlertNoRouting:
        return kTextNoRouting;
    case kAlertTooManyMaps:
        return kTextTooManyMaps;
    default:
        return nvm_save_failed(NVM_FILE_WPT) ? kTextWptFull : kTextRteTrkFull;
    }
}

} // namespace

void cdp_alert(std::uint8_t alert) {
    if (alert >= 64)
        tsk_assert_fail(__FILE__, __LINE__); // it would index past the set
    if (shown_as_box(alert)) {
        // The box is a dialog of the user-interface thread and is never shown with the alert
        // mutex held: another thread would wait for the user to close it.
        if (cdp_on_ui_thread())
            cdp_alert_show_box(alert);
        else
            cdp_post_event(CDP_EVT_ALERT_BOX, alert);
        return;
    }
    AlertLock lock;
    if (word_of(alert) & bit_of(alert))
        return;
    word_of(alert) |= bit_of(alert);
    cdp_post_event(CDP_EVT_ALERT_RAISED, alert);
}

void cdp_alert_clear(std::uint8_t alert) {
    if (alert >= 64)
        tsk_assert_fail(__FILE__, __LINE__);
    AlertLock lock;
    if (!(word_of(alert) & bit_of(alert)))
        return;
    word_of(alert) &= ~bit_of(alert);
    cdp_post_event(CDP_EVT_ALERT_CLEARED, alert);
}

void cdp_alert_reset() {
    AlertLock lock;
    g_alerts[0] = g_alerts[1] = 0;
}

void cdp_alert_show_box(std::uint8_t alert) {
    if (!shown_as_box(alert))
        return;
    CDP_WaitCursor::End();
    cdp_message_box_id(box_text(alert), kAlertTextCaption, MB_OK | MB_ICONEXCLAMATION, kBoxTimeout,
                       CDP_EVT_NONE, true);
}

bool cdp_save_user_data() {
    nvm_flush();
    if (!nvm_save_failed()) {
        g_not_saved_told = false;
        return true;
    }
    // Posted, never shown here: a desktop request that saves gets its answer without waiting
    // for the user.
    if (!g_not_saved_told.exchange(true) && !cdp_post_event(CDP_EVT_ALERT_BOX, kAlertNotSaved))
        g_not_saved_told = false; // no window to tell yet: the next failed save tries again
    return false;
}
