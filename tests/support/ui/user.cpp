/*
 * Turns a described target into a tap at the middle of its rectangle. Each method looks the target
 * up in a job on the UI thread through Ui::call, which returns once the locals captured by
 * reference are filled, and then injects the tap from the calling thread. A target that is not
 * found adds a test failure and returns false without tapping it, so the test goes on unless it
 * checks the result.
 */
#include "support/ui/user.h"

#include "commctrl/listview.h"
#include "gwe/menu.h"
#include "shell/aygshell.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessel::test {

bool User::tap(HWND window) {
    RECT r{};
    bool shown = false;
    // The rectangle comes in screen coordinates, which is what the tap takes: (10,20)-(50,60) is
    // tapped at (30,40).
    ui_.call([&] { shown = IsWindowVisible(window) && GetWindowRect(window, &r); });
    if (!shown) {
        ADD_FAILURE() << "the window to tap is not shown";
        return false;
    }
    ui_.tap((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    return true;
}

// Only finds the control; the overload for a window then checks that it is shown.
bool User::tap(HWND dialog, int id) {
    HWND control = nullptr;
    ui_.call([&] { control = GetDlgItem(dialog, id); });
    if (!control) {
        ADD_FAILURE() << "no control " << id << " to tap";
        return false;
    }
    return tap(control);
}

bool User::tap_item(HWND list, int item) {
    // The list view reads which part of the item is wanted from the left field, then overwrites
    // the whole rectangle.
    RECT r{LVIR_BOUNDS, 0, 0, 0};
    bool shown = false;
    ui_.call([&] {
        shown =
            IsWindowVisible(list) && SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(item),
                                                  reinterpret_cast<LPARAM>(&r)) != 0;
        if (shown) {
            // The item's rectangle is relative to the list's client area. With that area at
            // (20,100) on the screen, an item at (0,16)-(200,32) becomes (20,116)-(220,132) and is
            // tapped at (120,124).
            POINT corners[2] = {{r.left, r.top}, {r.right, r.bottom}};
            ClientToScreen(list, &corners[0]);
            ClientToScreen(list, &corners[1]);
            r = {corners[0].x, corners[0].y, corners[1].x, corners[1].y};
        }
    });
    if (!shown) {
        ADD_FAILURE() << "no item " << item << " shown in the list";
        return false;
    }
    ui_.tap((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    return true;
}

bool User::tap_bar(HWND window, std::u16string_view label) {
    // A menu bar is a top-level window its owner's dialog owns.
    struct Find {
        // Carries the search in and its result out through the LPARAM, since the callback can
        // capture nothing. It may live on the stack because EnumWindows returns only when the
        // enumeration is over.
        HWND owner;
        std::u16string_view label;
        RECT at;
        bool found;
    } find{window, label, {}, false};
    ui_.call([&] {
        EnumWindows(
            [](HWND w, LPARAM l) -> BOOL {
                auto *f = reinterpret_cast<Find *>(l);
                if (GetWindow(w, GW_OWNER) != f->owner || !IsWindowVisible(w))
                    return TRUE;
                for (const shell::BarButton &b : shell::menu_bar_buttons(w))
                    if (b.text == f->label) {
                        f->at = b.rect;
                        f->found = true;
                        // Stops at the first match. The label must equal the button's text
                        // exactly.
                        return FALSE;
                    }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&find));
    });
    if (!find.found) {
        ADD_FAILURE() << "no menu bar button to tap";
        return false;
    }
    ui_.tap((find.at.left + find.at.right) / 2, (find.at.top + find.at.bottom) / 2);
    return true;
}

bool User::pick(std::u16string_view text) {
    RECT r{};
    bool open = false;
    ui_.call([&] { open = gwe::find_menu_item(text, &r); });
    if (!open) {
        ADD_FAILURE() << "no open menu item to pick";
        return false;
    }
    ui_.tap((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    return true;
}

// The panel and the key taps are looked up afresh for each character, since the taps for one may
// change the keyboard's page or Shift state for the next. Characters before a failing one stay
// typed. The text is taken in UTF-16 units, so a surrogate pair is looked up as two halves.
bool User::type(std::u16string_view text) {
    for (const char16_t c : text) {
        bool up = false;
        std::vector<POINT> taps;
        ui_.call([&] {
            SIPINFO info{};
            // The size field has to be filled in before the call, as the structure's version is
            // told by it.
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
