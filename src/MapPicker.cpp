#include "MapPicker.h"

CMapPicker::CMapPicker(CWnd *parent, bool measure, std::uint8_t zoom)
    : m_parent(parent), m_measure(measure ? 1 : 0), m_zoom(zoom) {}

std::uint16_t CMapPicker::DoModal() {
    return 0xFFFF;
}
