// The program's message box: sized for the handheld's screen, texts by text id or as 8-bit
// texts, six button sets and four icons, a default button, and closing by time-out (result 10),
// by a user-interface event (11) or by the main frame's close request WM_APP + 15 (2, passed on
// to the parent). Modal, user-interface thread.
#pragma once

#include "CDP/CDP_EventSubject.h"

#include "gwe/dialog.h"
#include "mfc/afxwin.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Dialog results beside the buttons' command ids.
inline constexpr int CDP_MB_TIMEOUT = 10;
inline constexpr int CDP_MB_EVENT = 11;
inline constexpr int CDP_MB_CLOSED = IDCANCEL;
// The main frame asks every open screen to close.
inline constexpr UINT CDP_WM_CLOSE_REQUEST = WM_APP + 15;
inline constexpr UINT CDP_MB_TIMER = 13;
// The product name, the caption of a box without one.
inline constexpr std::uint16_t CDP_TEXT_PRODUCT = 782;

class CDP_MessageBox : public CDialog, public CDP_EventObserver {
public:
    // Over the parent (none: the main window).
    explicit CDP_MessageBox(CWnd *parent);
    ~CDP_MessageBox() override;

    void SetTextId(std::uint16_t id);
    void SetTextString(const char *text);
    void SetCaptionId(std::uint16_t id);
    void SetCaptionString(const char *text);
    // MB_ flags: low four bits the button set (0 to 5), bits 4-7 the icon, 8-11 the default.
    void SetStyle(std::uint32_t style) { m_style = style; }
    void SetBeep(bool beep) { m_beep = beep ? 1 : 0; }
    void SetTimeout(std::uint32_t ms) { m_timeout = ms; }
    // 28: no event closes it.
    void SetClosingEvent(std::uint16_t code) { m_closing_event = code; }

    // Runs the box; tests answer it through the platform's message-box seams.
    INT_PTR DoModal() override;
    BOOL OnInitDialog() override;
    void Notify(CDP_EventCode code, std::uintptr_t arg) override;

    // The message boxes in existence.
    static std::uint32_t Count();

protected:
    BOOL OnWndMsg(UINT msg, WPARAM w, LPARAM l, LRESULT *result) override;
    BOOL OnCommand(WPARAM w, LPARAM l) override;

private:
    gwe::res::DialogTemplate m_template{};
    std::vector<std::unique_ptr<CWnd>> m_controls;
    HBITMAP m_icon = nullptr;
    std::u16string m_text;
    std::u16string m_caption;
    std::uint32_t m_style = 0x30;
    std::uint8_t m_beep = 1;
    std::uint32_t m_timeout = 0;
    std::uint32_t m_timer = 0;
    std::uint16_t m_closing_event = 28;
    gwe::MessageBoxSeam m_seam;
};

// The shell's message boxes: a modal box over the parent (none: the main window) with the texts
// of the ids, or the texts themselves (an empty or missing caption shows the product name);
// answers as cdp_message_box_id.
int cdp_do_message_box(CWnd *parent, std::uint16_t text, std::uint16_t caption, std::uint32_t style,
                       std::uint32_t timeout_ms, std::uint16_t closing_event, std::uint8_t beep);
int cdp_do_message_box_text(CWnd *parent, const char *text, const char *caption,
                            std::uint32_t style, std::uint32_t timeout_ms,
                            std::uint16_t closing_event, std::uint8_t beep);

// A modal message box over the main window with the texts of the given ids in the current
// language; answers the button that closed it (IDOK 1, IDYES 6, IDNO 7, ...), 10 after the
// time-out (0 none), 11 when the closing event (28 none) arrived, 2 when it was asked to close.
// With beep the system sound of the icon plays when it opens.
std::int8_t cdp_message_box_id(std::uint16_t text, std::uint16_t caption, std::uint32_t style,
                               std::uint32_t timeout_ms, std::uint16_t closing_event, bool beep);
