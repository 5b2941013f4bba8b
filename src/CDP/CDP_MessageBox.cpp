// The message box by text ids. Until the program's own box is built, the platform's message box
// stands in for it: it shows the same texts, style and sound, but has no time-out and no
// closing event.

#include "CDP/CDP_MessageBox.h"

#include "CDP/CDP_intf.h"
#include "TXT/txt.h"
#include "gwe/window.h"

#include <memory>

std::int8_t cdp_message_box_id(std::uint16_t text, std::uint16_t caption, std::uint32_t style,
                               std::uint32_t, std::uint16_t, bool beep) {
    const std::unique_ptr<WCHAR[]> wide_text(cdp_ansi_to_wide(txt_get(text)));
    const std::unique_ptr<WCHAR[]> wide_caption(cdp_ansi_to_wide(txt_get(caption)));
    if (beep)
        MessageBeep(style & 0xF0);
    return static_cast<std::int8_t>(
        MessageBoxW(cdp_get_main_wnd(), wide_text.get(), wide_caption.get(), style));
}
