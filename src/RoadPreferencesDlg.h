// Road preferences: three sliders that weight major, medium and minor roads for the Custom route
// method, from "Avoid" to "Prefer". Every movement is stored at once; Reset and Use Habits (the
// speeds learned while driving) set them anew.
#pragma once

#include "STFullScreen.h"

#include "CDP/CDP_SectionLabel.h"

#include "mfc/afx.h"

#include <array>
#include <cstdint>

inline constexpr UINT ROAD_PREFERENCES_TEMPLATE = 286;
inline constexpr int ROAD_PREFERENCES_HABITS = 1484;
inline constexpr int ROAD_PREFERENCES_RESET = 1485;
inline constexpr int ROAD_PREFERENCES_MIN = -50;
inline constexpr int ROAD_PREFERENCES_MAX = 90;
inline constexpr int ROAD_CLASSES = 9;

class CRoadPreferencesDlg : public CSTFullScreenDialogLite {
public:
    // A slider of the dialog, from the top: its road group, heading, text and controls.
    struct Row {
        std::uint8_t group;
        int heading;
        std::uint16_t text;
        int slider;
        int left;
        int right;
    };
    static const std::array<Row, 3> &Rows();
    // The road group of a class (4: no slider).
    static std::uint8_t GroupOf(std::uint8_t road_class);
    // The slider's value of a group: the mean of its classes' preferences, truncated and held
    // within the sliders' range.
    static int GroupValue(std::uint8_t group);
    // The value Use Habits gives a group: the mean deviation in percent of the learned speeds
    // (m/s) from the defaults (tenths of m/s), rounded and held within the range.
    static int HabitValue(std::uint8_t group, const float *learned, const std::uint16_t *defaults);

    explicit CRoadPreferencesDlg(CWnd *parent);

    BOOL OnInitDialog() override;
    void OnOK() override;
    void ShowValues();
    void OnReset();
    void OnUseHabits();

protected:
    BOOL OnCommand(WPARAM w, LPARAM l) override;
    BOOL OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) override;

private:
    CDP_SectionLabel m_headings[3];
};
