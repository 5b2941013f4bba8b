// The detour screen: a detour of the followed route by a length chosen from a list of distances,
// or around one of the turns ahead (with or without the road after it). The map view calculates
// the detour from the results once the screen has ended with OK.
#pragma once

#include "STFullScreen.h"

#include "CDP/CDP_EventSubject.h"
#include "CDP/CDP_TextListField.h"

#include "mfc/afx.h"

#include <cstdint>
#include <memory>

inline constexpr UINT DETOUR_TEMPLATE = 189;
inline constexpr int DETOUR_LIST = 1292;
inline constexpr int DETOUR_DISTANCE = 1448;
inline constexpr int DETOUR_TURNS = 1449;
inline constexpr int DETOUR_TURN_AND_ROAD = 1454;
inline constexpr int DETOUR_TURN_ONLY = 1455;
inline constexpr int DETOUR_TYPE_GROUP = 1459;
inline constexpr int DETOUR_LENGTH_GROUP = 1460;
inline constexpr int DETOUR_AVOID_ICON = 1463;
inline constexpr int DETOUR_AVOID_LABEL = 1464;
inline constexpr std::uint16_t DETOUR_NONE = 1501;
inline constexpr int DETOUR_LENGTHS = 5;

class CDetourDistanceDlg : public CSTFullScreenDialogLite, public CDP_EventObserver {
public:
    explicit CDetourDistanceDlg(CWnd *parent);
    ~CDetourDistanceDlg() override;

    // The detour length of a row of the list (metres), by the distance unit.
    static float LengthOf(bool metric, int row);
    // Whether the turns from the next via `next` up to the current maneuver `current` give a
    // list: none without a current maneuver or a next via, or when nothing lies between them.
    static bool HasTurns(std::uint16_t current, std::uint16_t next);

    // After OK: a first maneuver of 1501 asks for a detour of the length; otherwise the turn
    // from the first maneuver, and up to the last one (1501: the turn alone).
    std::uint16_t GetFirstManeuver() const { return m_first; }
    std::uint16_t GetLastManeuver() const { return m_last; }
    float GetLength() const { return m_length; }
    CDP_TextListField *List() { return m_list.get(); }

    BOOL OnInitDialog() override;
    void OnOK() override;
    BOOL PreTranslateMessage(MSG *msg) override;
    void Notify(CDP_EventCode code, std::uintptr_t arg) override;

protected:
    BOOL OnCommand(WPARAM w, LPARAM l) override;

private:
    void UpdateControls();
    void BuildDistances();
    void BuildTurns();
    void MakeList(std::uint32_t style, std::uint32_t lines);
    // The turn choices and their group shown (turn list) or hidden; OK and Cancel follow.
    void Layout(bool turns);

    std::uint16_t m_type = DETOUR_DISTANCE;
    float m_length = 0;
    std::uint16_t m_first = DETOUR_NONE;
    std::uint16_t m_last = DETOUR_NONE;
    std::unique_ptr<CDP_TextListField> m_list;
};
