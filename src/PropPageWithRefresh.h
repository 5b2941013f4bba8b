// The base of the setup pages: a page re-reads its settings (Refresh) from the message loop
// after each change of the display settings, scrolls its content in steps of 20 pixels, and
// shows the zoom-scale pop-up over its map preview when the preview is tapped.
#pragma once

#include "CDP/CDP_EventSubject.h"

#include "mfc/afxdlgs.h"

#include <cstdint>

class CDP_MapField;
class CDP_ZoomScaleField;

// Posted to a page after the display settings changed; Refresh runs on it.
inline constexpr UINT PROPPAGE_WM_REFRESH = WM_APP + 5;
// The content scrolls through positions 0 to 4, 20 pixels each.
inline constexpr int PROPPAGE_SCROLL_MAX = 4;
inline constexpr int PROPPAGE_SCROLL_STEP = 20;

class CPropPageWithRefresh : public CPropertyPage, public CDP_EventObserver {
public:
    explicit CPropPageWithRefresh(UINT template_id);
    // A page on a template held in memory.
    explicit CPropPageWithRefresh(LPCDLGTEMPLATEW tmpl);
    ~CPropPageWithRefresh() override;

    // The map field the page shows as a preview, or null.
    virtual CDP_MapField *GetMapField() { return nullptr; }
    // Re-reads the settings the page shows and updates its controls.
    virtual void Refresh(std::uint32_t wparam, std::uint32_t lparam) = 0;

    void Notify(CDP_EventCode code, std::uintptr_t arg) override;
    int GetScrollPosition() const { return m_scroll_pos; }
    CDP_ZoomScaleField *ZoomScaleChild() const { return m_zoom_scale_child; }

protected:
    BOOL OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) override;
    // A scroll request of the page's scroll bar (SB_ code, thumb position).
    void Scroll(int code, int thumb);

private:
    CDP_ZoomScaleField *m_zoom_scale_child = nullptr;
    int m_scroll_pos = 0;
};
