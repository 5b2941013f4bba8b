/*
 * Turns host mouse, wheel, key and text events into calls on the InputSink, each made at once on
 * the caller's thread. Mouse positions pass through one scaling and clamping step, and the button
 * that put the pen down is the only state kept between calls. That state ties a press, its moves
 * and its release into one stroke.
 */
#include "host/input_map.h"

#include <algorithm>
#include <cstdlib>

namespace host {

namespace {

constexpr unsigned kVkBack = 0x08, kVkTab = 0x09, kVkReturn = 0x0D, kVkEscape = 0x1B,
                   kVkLeft = 0x25, kVkUp = 0x26, kVkRight = 0x27, kVkDown = 0x28, kVkApp1 = 0xC1;

} // namespace

// Clamping follows the division, so a drag outside the window stays on the edge pixel: at scale 2,
// wx 479 gives 239, and 480 gives 240, which becomes 239.
void InputMapper::point(int wx, int wy, int *x, int *y) const {
    *x = std::clamp(wx / scale_, 0, kScreenWidth - 1);
    *y = std::clamp(wy / scale_, 0, kScreenHeight - 1);
}

void InputMapper::mouse_button(int button, bool down, int wx, int wy) {
    if (button != 1 && button != 3)
        return;
    int x = 0, y = 0;
    point(wx, wy, &x, &y);
    if (down) {
        if (pen_button_ != 0)
            return; // one stylus: a second button changes nothing
        pen_button_ = button;
        sink_.stylus_down(x, y, button == 3);
    } else if (button == pen_button_) {
        pen_button_ = 0;
        sink_.stylus_up(x, y);
    }
}

void InputMapper::mouse_move(int wx, int wy) {
    // Moves with the pen up are dropped, so the sink gets stylus_move only within a stroke.
    if (pen_button_ == 0)
        return;
    int x = 0, y = 0;
    point(wx, wy, &x, &y);
    sink_.stylus_move(x, y);
}

void InputMapper::wheel(int steps) {
    // Each step is a full press and release; zero steps send nothing, whichever key was picked
    // here.
    const unsigned vk = steps > 0 ? kVkUp : kVkDown;
    for (int i = 0; i < std::abs(steps); ++i) {
        sink_.key(vk, true);
        sink_.key(vk, false);
    }
}

InputMapper::Action InputMapper::key(HostKey k, bool down, bool repeat) {
    if (repeat)
        return Action::None;
    unsigned vk = 0;
    switch (k) {
    case HostKey::Up:
        vk = kVkUp;
        break;
    case HostKey::Down:
        vk = kVkDown;
        break;
    case HostKey::Left:
        vk = kVkLeft;
        break;
    case HostKey::Right:
        vk = kVkRight;
        break;
    case HostKey::Return:
        vk = kVkReturn;
        break;
    case HostKey::F1:
    case HostKey::F2:
    case HostKey::F3:
    case HostKey::F4:
        // Needs F1 to F4 to stay consecutive in HostKey: F3 is two after F1, giving 0xC1 + 2 =
        // 0xC3.
        vk = kVkApp1 + static_cast<unsigned>(k) - static_cast<unsigned>(HostKey::F1);
        break;
    case HostKey::Escape:
        vk = kVkEscape;
        break;
    case HostKey::Tab:
        vk = kVkTab;
        break;
    case HostKey::Backspace:
        vk = kVkBack;
        break;
    case HostKey::F12:
        return down ? Action::Screenshot : Action::None;
    }
    sink_.key(vk, down);
    return Action::None;
}

void InputMapper::text(std::string_view utf8) {
    // UTF-8 to UTF-16; a malformed sequence is skipped byte by byte.
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto b0 = static_cast<unsigned char>(utf8[i]);
        int len = b0 < 0x80         ? 1
                  : (b0 >> 5) == 6  ? 2
                  : (b0 >> 4) == 14 ? 3
                  : (b0 >> 3) == 30 ? 4
                                    : 0;
        if (len == 0 || i + len > utf8.size()) {
            ++i;
            continue;
        }
        // The mask strips the length bits from the lead byte: for C3 A9, 0xC3 & 0x1F = 3, then 3
        // << 6 | 0x29 = 0xE9.
        char32_t c = len == 1 ? b0 : b0 & (0x7F >> len);
        bool ok = true;
        for (int j = 1; j < len; ++j) {
            const auto b = static_cast<unsigned char>(utf8[i + j]);
            ok = ok && (b & 0xC0) == 0x80;
            c = (c << 6) | (b & 0x3F);
        }
        i += ok ? len : 1;
        if (!ok)
            continue;
        // Beyond 16 bits a character goes out as two calls, high surrogate first: U+1F600 becomes
        // D83D, DE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            sink_.text(static_cast<char16_t>(0xD800 + (c >> 10)));
            sink_.text(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            sink_.text(static_cast<char16_t>(c));
        }
    }
}

} // namespace host
