// Picking a place on a map of its own: the user moves the map pointer and confirms. The find
// screens bring the picking map and install it here; until one is installed every pick ends as
// cancelled (no waypoint).
#pragma once

#include "mfc/afx.h"

#include <cstdint>

// Runs a picking map over the parent; the waypoint index of the picked place, or 65535.
using CMapPickerRun = std::uint16_t (*)(CWnd *parent, bool measure, std::uint8_t zoom);
void cmap_picker_install(CMapPickerRun run);

class CMapPicker {
public:
    // measure: the picker shows the distance from the start; zoom: the map's starting zoom.
    CMapPicker(CWnd *parent, bool measure, std::uint8_t zoom);

    // The waypoint index of the picked place, or 65535 when nothing was picked.
    std::uint16_t DoModal();

private:
    CWnd *m_parent;
    std::uint8_t m_measure;
    std::uint8_t m_zoom;
};

// The find menu as a picker of a place ("Use Find"): the waypoint index of the found place, or
// 65535. The find screens install it; until then nothing is found.
using CFindPickerRun = std::uint16_t (*)(CWnd *parent);
void find_picker_install(CFindPickerRun run);
std::uint16_t find_pick_place(CWnd *parent);
