#include "MapPicker.h"

#include <atomic>

namespace {

std::atomic<CMapPickerRun> g_run{nullptr};
std::atomic<CFindPickerRun> g_find{nullptr};

} // namespace

void cmap_picker_install(CMapPickerRun run) {
    g_run = run;
}

CMapPicker::CMapPicker(CWnd *parent, bool measure, std::uint8_t zoom)
    : m_parent(parent), m_measure(measure ? 1 : 0), m_zoom(zoom) {}

std::uint16_t CMapPicker::DoModal() {
    const CMapPickerRun run = g_run;
    return run != nullptr ? run(m_parent, m_measure != 0, m_zoom) : 0xFFFF;
}

void find_picker_install(CFindPickerRun run) {
    g_find = run;
}

std::uint16_t find_pick_place(CWnd *parent) {
    const CFindPickerRun run = g_find;
    return run != nullptr ? run(parent) : 0xFFFF;
}
