#include "support/ui/user.h"

#include "shell/aygshell.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessel::test {

bool User::tap(HWND window) {
    RECT r{};
    bool shown = false;
    ui_.call([&] { shown = IsWindowVisible(window) && GetWindowRect(window, &r); });
    if (!shown) {
        ADD_FAILURE() << "the window to tap is not shown";
        return false;
    }
    ui_.tap((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    return true;
}

bool User::tap(HWND dialog, int id) {
    HWND control = nullptr;
    ui_.call([&] { control = GetDlgItem(dialog, id); });
    if (!control) {
        ADD_FAILURE() << "no control " << id << " to tap";
        return false;
    }
    return tap(control);
}

bool User::type(std::u16string_view text) {
    for (const char16_t c : text) {
        bool up = false;
        std::vector<POINT> taps;
        ui_.call([&] {
            SIPINFO info{};
            info.cbSize = sizeof info;
            up = SipGetInfo(&info) && (info.fdwFlags & SIPF_ON) != 0;
            if (up)
                taps = shell::keyboard_taps(c);
        });
        if (!up) {
            ADD_FAILURE() << "the input panel is down";
            return false;
        }
        if (taps.empty()) {
            ADD_FAILURE() << "no key types U+" << std::hex << static_cast<unsigned>(c);
            return false;
        }
        for (const POINT &p : taps)
            ui_.tap(p.x, p.y);
    }
    return true;
}

HWND User::foreground() {
    HWND h = nullptr;
    ui_.call([&] { h = GetForegroundWindow(); });
    return h;
}

} // namespace tessel::test
