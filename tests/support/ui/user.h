// The scripted user: a test says what a user does on the screen — taps a control, types on the
// input panel's keyboard — and each step goes in as taps on the screen, settled afterwards.
#pragma once

#include "support/ui/ui.h"

#include <string_view>

namespace tessel::test {

class User {
public:
    explicit User(Ui &ui) : ui_(ui) {}

    // A tap in the middle of a shown window (a control); false, failing the test, when it is
    // not shown.
    bool tap(HWND window);
    bool tap(HWND dialog, int id);
    // A tap in the middle of a list view's item.
    bool tap_item(HWND list, int item);
    // A tap on the button of a window's menu bar that shows this label.
    bool tap_bar(HWND window, std::u16string_view label);
    // A tap on the item of an open pop-up menu that shows this text ('&' as written).
    bool pick(std::u16string_view text);
    // Types the text key by key on the input panel's keyboard, with its page and Shift keys as
    // needed; false, failing the test, when the panel is down or no key types a character.
    bool type(std::u16string_view text);
    // The window in the foreground now.
    HWND foreground();

private:
    Ui &ui_;
};

} // namespace tessel::test
