// The base of every full-screen screen of the program: it sizes the dialog to the screen, hides
// or shows the task bar, the input-panel button, the Start icon and the dialog's own menu bar by
// a flag word, keeps the input panel as the screen wants it, keeps the list of open screens (so
// that the newest can be brought back to the front), closes on a hardware-button action, and
// shows the zoom-scale pop-up over a screen's map field.
#pragma once

#include "mfc/afx.h"

#include <cstdint>

// Flag word: what is hidden while the full-screen layout is on.
inline constexpr std::uint32_t ST_FS_MENUBAR = 1;   // the menu bar, and the input panel down
inline constexpr std::uint32_t ST_FS_TASKBAR = 2;   // the task bar
inline constexpr std::uint32_t ST_FS_SIPBUTTON = 4; // the input-panel button
inline constexpr std::uint32_t ST_FS_STARTICON = 8; // the Start icon
inline constexpr std::uint32_t ST_FS_SIPDOWN = 16;  // the input panel down, its button shown

inline constexpr UINT ST_WM_APPLY = WM_USER + 1;
inline constexpr UINT ST_WM_CLOSE_FOR_BUTTON = WM_APP + 15;
inline constexpr UINT ST_WM_NEXT_PAGE = WM_APP + 14;
inline constexpr UINT ST_WM_BRING_FORWARD = WM_APP + 27;
inline constexpr UINT ST_CMD_TOGGLE_FULL_SCREEN = 24545;
inline constexpr UINT ST_SIP_TIMER = 8;
// Height of the task bar and of the menu bar.
inline constexpr int ST_BAR_HEIGHT = 26;

// The page turn a message asks for while the pages cycle by the arrow keys (the setting): 1 (back)
// for a released left key, 0 (on) for a released right key, -1 for anything else.
int st_page_key(const MSG *msg);

// The rectangle of the full-screen layout for the flags, in screen coordinates.
RECT st_fullscreen_rect(std::uint32_t flags, std::uint32_t full_screen);

// The open-dialog list (oldest first), under its own lock.
void open_dialog_list_add(CWnd *wnd);
void open_dialog_list_remove(CWnd *wnd);
// For tests: the number of entries.
std::size_t open_dialog_list_size();

class CSTFullScreenDialogLite : public CDialog {
public:
    CSTFullScreenDialogLite(UINT template_id, CWnd *parent);
    ~CSTFullScreenDialogLite() override;

    // The screen's map field window, or null (screens with a map field override it).
    virtual CWnd *GetMapField() { return nullptr; }
    // Applies the layout; 0 without a dialog window.
    virtual std::uint32_t ApplyFullScreen();

    void SetFullScreen(std::uint32_t on) { m_full_screen = on; }
    std::uint32_t GetFullScreen() const { return m_full_screen; }
    void SetFullScreenFlags(std::uint32_t flags, std::uint8_t apply);
    std::uint32_t GetFullScreenFlags() const { return m_fs_flags; }
    void ToggleFullScreen();
    // Where the screen lays out its controls, in client coordinates.
    void GetLayoutRect(RECT *out) const;
    // The layout rectangle into *area when it is not empty and differs from *last, which then
    // becomes it: a screen lays out again only when its rectangle changed (a moved one too).
    bool NewLayoutRect(RECT *area, RECT *last) const;
    // Brings the newest open screen that is `wnd` or a descendant of it to the foreground; true
    // when one was brought forward.
    static BOOL BringTopDialogForward(HWND wnd);
    // Puts the menu `menu_id` into the dialog's command bar as its menu button labelled with the
    // text; the menu the bar now holds, or null without a bar.
    HMENU SetCommandBarMenu(std::uint16_t menu_id, std::uint16_t text_id);
    // Screens with a map field hand every user-interface event to it.
    void OnZoomScaleEvent(std::uint16_t code, std::uintptr_t arg);
    // The zoom-scale pop-up while it is open.
    CWnd *ZoomScaleChild() const { return m_zoom_scale_child; }

    INT_PTR DoModal() override;
    BOOL OnInitDialog() override;
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override;

protected:
    BOOL OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) override;
    BOOL OnCommandTable(UINT id, int code, void *extra, AFX_CMDHANDLERINFO *info) override;
    void OnActivate(UINT state, CWnd *other, BOOL minimized) override;
    void OnDestroy() override;
    void OnTimer(UINT_PTR id) override;
    void OnLButtonDown(UINT flags, CPoint p) override;
    // The command bar of the dialog (the shell's menu bar it owns), or null.
    HWND CommandBarWindow() const;
    void DeleteZoomScaleChild();

    std::uint32_t m_full_screen = 1;
    std::uint32_t m_fs_flags = 15;
    UINT_PTR m_sip_timer_id = 0;
    CWnd *m_zoom_scale_child = nullptr;
};
