// The list of the route's upcoming turns: rows that each show one turn-list entry with its
// arrow (or start or arrival symbol), distance, instruction, time to go and arrival clock time.
// The list follows the maneuver being approached until the user scrolls, and reports a tapped
// row's turn-list position to its parent as WM_APP+0x17. User-interface thread only.
#pragma once

#include "CDP/CDP_BitmapField.h"
#include "CDP/CDP_FieldGroup.h"
#include "CDP/CDP_TextField.h"

#include "mfc/afxwin.h"

#include <cstdint>
#include <memory>
#include <vector>

// To the parent: wParam the row's or list's window (0 from the list), lParam the position.
inline constexpr UINT CDP_WM_MANEUVER_CHOSEN = WM_APP + 0x17;

class CDP_ManeuverItemField : public CDP_FieldGroup {
public:
    explicit CDP_ManeuverItemField(std::uint16_t position);
    ~CDP_ManeuverItemField() override;

    void SetManeuver(std::uint16_t position);
    void Update();
    void UpdateHighlight();
    // The highlight pair from a packed colour word (255: the default colour).
    void SetHighlightColors(std::uint16_t word);
    void SetColors(std::uint16_t word) override;
    void SetColorPair(std::uint32_t background, std::uint32_t foreground) override;
    std::uint32_t GetPreferredHeight();
    void Notify(CDP_EventCode code, std::uintptr_t arg) override;
    void OnResize() override;
    void Show() override;

    std::uint16_t GetIndex() const { return m_index; }
    // What the row shows.
    float GetDistance() const;
    utl_time GetTimeToGo() const;
    utl_time GetArrival() const;
    std::uint8_t GetArrowMode() const;
    float GetArrowValue() const;
    bool ShowsSymbol() const;
    std::uint16_t GetSymbol() const;
    std::uint16_t GetInstructionEntry() const;
    std::uint32_t GetHighlightBackground() const { return m_highlight_bg; }

protected:
    BOOL OnWndMsg(UINT msg, WPARAM w, LPARAM l, LRESULT *result) override;

private:
    struct Children;
    void Layout();
    std::int32_t LeftColumnHeight();

    std::unique_ptr<Children> m_c;
    std::uint8_t m_created = 0;
    std::uint16_t m_index = 1501;
    float m_last_angle = 9.9e24f;
    std::uint32_t m_normal_bg = 0, m_normal_fg = 0;
    std::uint32_t m_highlight_bg = 0, m_highlight_fg = 0;
};

class CDP_ManeuverListField : public CDP_FieldGroup {
public:
    CDP_ManeuverListField();
    ~CDP_ManeuverListField() override;

    void ScrollBy(std::int32_t n);
    void ScrollToCurrent();
    void OnVScroll(std::uint32_t code, std::int32_t thumb);
    void Notify(CDP_EventCode code, std::uintptr_t arg) override;
    void SetColorPair(std::uint32_t background, std::uint32_t foreground) override;
    void OnResize() override;
    void DrawBackground(const RECT *area) override;
    void OnPenDown(std::int32_t x, std::int32_t y) override;
    void OnTap(std::int32_t x, std::int32_t y) override;

    std::size_t GetRowCount() const { return m_rows.size(); }
    CDP_ManeuverItemField *GetRow(std::size_t i) const { return m_rows[i].get(); }
    std::int32_t GetFirst() const { return m_first; }
    bool IsPartial() const { return m_partial != 0; }
    bool IsFollowing() const { return m_follow != 0; }
    CScrollBar &ScrollBar() { return m_bar; }

protected:
    BOOL OnWndMsg(UINT msg, WPARAM w, LPARAM l, LRESULT *result) override;

private:
    void Layout();
    void LayoutRows();
    void RefreshRows();
    CDP_ManeuverItemField *RowAt(std::int32_t x, std::int32_t y) const;

    std::uint8_t m_partial = 0;
    std::uint8_t m_follow = 1;
    std::uint8_t m_created = 0;
    std::vector<std::unique_ptr<CDP_ManeuverItemField>> m_rows;
    CScrollBar m_bar;
    std::int32_t m_first = 0;
    CDP_ManeuverItemField *m_pressed = nullptr;
};
