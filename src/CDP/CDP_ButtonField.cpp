// The button field: inverted while pressed; released over it, it posts its command.

#include "CDP/CDP_TextField.h"

// Swaps its colours while held down and posts WM_COMMAND to the parent when the mouse is released
// inside it. A press inside sets m_pressed and m_tracking and captures the mouse. Later moves swap
// the colours each time the pointer crosses the edge, so m_pressed tells whether they are swapped
// now, while m_tracking lasts until the release.
CDP_ButtonField::CDP_ButtonField(const char *label, std::uint32_t style, std::uint16_t colour_word)
    : CDP_Field(style, colour_word, false), m_label(label ? label : "") {
    m_border = CDP_BORDER_ALL | CDP_BORDER_DOTTED;
    Redraw();
}

void CDP_ButtonField::SetText(const char *label) {
    m_label = label ? label : "";
    Redraw();
}

BOOL CDP_ButtonField::OnWndMsg(UINT msg, WPARAM w, LPARAM l, LRESULT *result) {
    // Captured moves can lie left of or above the client area, so the halves are sign-extended:
    // 0xFFFB must read as -5, not 65531.
    const POINT p{static_cast<std::int16_t>(LOWORD(l)), static_cast<std::int16_t>(HIWORD(l))};
    RECT client;
    GetClientRect(&client);
    const bool inside = PtInRect(&client, p) != 0;
    switch (msg) {
    case WM_LBUTTONDOWN:
        if (inside) {
            m_pressed = m_tracking = 1;
            SetCapture();
            SwapColors();
        }
        *result = 0;
        return TRUE;
    case WM_MOUSEMOVE:
        if (m_tracking) {
            if (!inside && m_pressed) {
                SwapColors();
                m_pressed = 0;
            } else if (inside && !m_pressed) {
                SwapColors();
                m_pressed = 1;
            }
        }
        *result = 0;
        return TRUE;
    case WM_LBUTTONUP:
        if (m_tracking) {
            m_tracking = 0;
            ReleaseCapture();
            if (m_pressed) {
                SwapColors();
                m_pressed = 0;
            }
            if (inside)
                if (HWND parent = ::GetParent(m_hWnd))
                    ::PostMessageW(parent, WM_COMMAND, static_cast<WPARAM>(GetDlgCtrlID()),
                                   reinterpret_cast<LPARAM>(m_hWnd));
        }
        *result = 0;
        return TRUE;
    default:
        break;
    }
    return CDP_Field::OnWndMsg(msg, w, l, result);
}
