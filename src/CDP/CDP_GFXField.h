// The field window base: a class-library window that implements the field interface. A windowed
// field owns a window of class "CDP_FIELD_WND" (usually a dialog-template control attached with
// SubclassDlgItem); a contained field has none and is drawn into its group's pass. Each pass
// draws off-screen with the raster engine and reaches the window in one copy. User-interface
// thread only.
#pragma once

#include "CDP/CDP_GFXFieldIntf.h"

#include "mfc/afxwin.h"

#include <cstdint>

inline constexpr const char16_t *CDP_FIELD_WND_CLASS = u"CDP_FIELD_WND";
// Posted to the parent when a windowed field is touched: wParam the field's window, lParam 0.
inline constexpr UINT CDP_WM_FIELD_TOUCHED = WM_APP + 24;
// The "Copy" command of the tap-and-hold menu.
inline constexpr UINT CDP_CMD_COPY = 0xE122;

class CDP_GFXField : public CWnd, public CDP_GFXFieldIntf {
public:
    CDP_GFXField(std::uint16_t colour_word, bool with_copy_menu);
    ~CDP_GFXField() override;

    BOOL SubclassDlgItem(UINT id, CWnd *parent);
    // Makes a window of the field's class as a child of `parent` (r in its client coordinates).
    BOOL CreateField(const RECT &r, CWnd *parent, UINT id);

    // A windowed field can draw into a surface given to it (another picture that it belongs to)
    // at an offset: each pass then draws there and copies that rectangle to its window. Null
    // returns to the field's own off-screen surface. The caller keeps the surface alive.
    void SetTargetSurface(gfx_buf *surface, std::int16_t x, std::int16_t y);
    gfx_buf *GetTargetSurface() const { return m_target; }
    // The background picture copied under the content, from (x, y) of `surface` on.
    void SetBackgroundSurface(const gfx_buf *surface, std::int16_t x, std::int16_t y);
    void SetBorderStyle(std::uint8_t style) { m_border = style; }
    void SetMargins(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom);
    void SetErase(bool erase) { m_erase = erase ? 1 : 0; }

    void SwapColors() override;
    void SetColors(std::uint16_t word) override;
    void SetColorPair(std::uint32_t background, std::uint32_t foreground) override;
    void GetClientRect(RECT *r) const override;
    void GetWindowRect(RECT *r) const override;
    void Hide() override;
    bool IsHidden() const override { return m_hidden != 0; }
    bool IsRealized() const override;
    void SetRect(const RECT *r) override;
    void Redraw() override;
    void Show() override;
    void Draw() override;
    void SetTimer(std::uint32_t id, std::uint32_t ms) override;
    void OnPenDown(std::int32_t x, std::int32_t y) override;
    // The field's timers (the window's WM_TIMER), not the class library's handler.
    using CDP_GFXFieldIntf::OnTimer;

    // The stylus was lifted over the field (window coordinates).
    virtual void OnTap(std::int32_t x, std::int32_t y);
    // (Re)creates the tap-and-hold menu with its one item, "Copy".
    virtual void BuildContextMenu();
    // What Copy puts on the clipboard.
    virtual void GetText(CString *text);

    // The number of fields in existence.
    static std::uint32_t InstanceCount();

protected:
    BOOL OnWndMsg(UINT msg, WPARAM w, LPARAM l, LRESULT *result) override;
    // Puts GetText() on the clipboard; nothing when the clipboard cannot be had.
    void CopyToClipboard();
    // WM_SIZE after the default handling.
    void SizeChanged();
    void PaintNow();

    std::int32_t m_last_width = 0, m_last_height = 0;
    RECT m_rect{};

private:
    gfx_buf *m_target = nullptr;
    std::int16_t m_target_x = 0, m_target_y = 0;
};
