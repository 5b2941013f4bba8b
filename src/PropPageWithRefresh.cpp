/*
 * Turns display and zoom events into work on a setup page. A display event only posts a message,
 * which the message table later turns into a Refresh call, while zoom events open and close a
 * pop-up that the page owns. Scroll requests go through the same table to Scroll, which keeps the
 * position and the window content in step.
 */
#include "PropPageWithRefresh.h"

#include "MapView.h"

#include "CDP/CDP_MapField.h"
#include "CDP/CDP_ZoomScaleField.h"
#include "CDP/CDP_intf.h"
#include "TSK/tsk.h"

#include <algorithm>

CPropPageWithRefresh::CPropPageWithRefresh(UINT template_id) : CPropertyPage(template_id) {}

CPropPageWithRefresh::CPropPageWithRefresh(LPCDLGTEMPLATEW tmpl) : CPropertyPage(tmpl) {}

CPropPageWithRefresh::~CPropPageWithRefresh() {
    delete m_zoom_scale_child;
    m_zoom_scale_child = nullptr;
}

void CPropPageWithRefresh::Notify(CDP_EventCode code, std::uintptr_t arg) {
    switch (code) {
    case CDP_EVT_DISPLAY:
        // Refresh runs from the message loop, not inside the event's broadcast.
        if (m_hWnd)
            PostMessage(PROPPAGE_WM_REFRESH);
        break;
    case CDP_EVT_ZOOM_TAP: {
        // The argument identifies the tapped field, so a tap on another page's map is ignored.
        CDP_MapField *field = GetMapField();
        if (field == nullptr || field->m_hWnd == nullptr ||
            reinterpret_cast<std::uintptr_t>(field) != arg)
            break;
        // A second tap replaces an open pop-up, so the old one is freed before its pointer is
        // overwritten.
        delete m_zoom_scale_child;
        m_zoom_scale_child = nullptr;
        m_zoom_scale_child = cdp_open_zoom_scale(this, field, __FILE__, __LINE__);
        break;
    }
    case CDP_EVT_ZOOM_POPUP_END: {
        // Without a pop-up of its own the page leaves the focus where it is.
        if (m_zoom_scale_child == nullptr)
            break;
        delete m_zoom_scale_child;
        m_zoom_scale_child = nullptr;
        CDP_MapField *field = GetMapField();
        if (field == nullptr)
            tsk_assert_fail(__FILE__, __LINE__);
        field->SetFocus();
        break;
    }
    default:
        break;
    }
}

void CPropPageWithRefresh::Scroll(int code, int thumb) {
    int step = 0;
    switch (code) {
    case SB_LINEUP:
        step = -1;
        break;
    case SB_LINEDOWN:
        step = 1;
        break;
    case SB_PAGEUP:
        step = -PROPPAGE_SCROLL_MAX;
        break;
    case SB_PAGEDOWN:
        step = PROPPAGE_SCROLL_MAX;
        break;
    case SB_THUMBTRACK:
        step = thumb - m_scroll_pos;
        break;
    case SB_TOP:
        step = -m_scroll_pos;
        break;
    case SB_BOTTOM:
        step = PROPPAGE_SCROLL_MAX - m_scroll_pos;
        break;
    default:
        break;
    }
    // Keeps the position within 0 to PROPPAGE_SCROLL_MAX. A page down at position 3 asks for 4, is
    // cut to 1, and moves the content up 20 pixels; at position 4 the step becomes 0 and nothing
    // is redrawn.
    step = std::clamp(step, -m_scroll_pos, PROPPAGE_SCROLL_MAX - m_scroll_pos);
    if (step == 0)
        return;
    m_scroll_pos += step;
    SetScrollPos(SB_VERT, m_scroll_pos, TRUE);
    ScrollWindowEx(0, -PROPPAGE_SCROLL_STEP * step, nullptr, nullptr, nullptr, nullptr,
                   SW_SCROLLCHILDREN | SW_INVALIDATE | SW_ERASE);
    UpdateWindow();
}

BOOL CPropPageWithRefresh::OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) {
    if (msg == PROPPAGE_WM_REFRESH) {
        Refresh(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(l));
        *result = 0;
        return TRUE;
    }
    if (msg == WM_VSCROLL) {
        Scroll(LOWORD(w), static_cast<short>(HIWORD(w)));
        *result = 0;
        return TRUE;
    }
    return CPropertyPage::OnMessageTable(msg, w, l, result);
}
