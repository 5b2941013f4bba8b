// The found-item cells: distance and direction from the find screens' reference position to a
// result, following the vehicle through the position events.

#include "CDP/CDP_FoundItemCells.h"

#include "CDP/CDP_Searcher.h"
#include "CDP/CDP_Settings.h"
#include "CDP/CDP_intf.h"
#include "CDP/cdp_cnvt.h"
#include "CDP/cdp_utl_text.h"
#include "GFX/gfx.h"
#include "NAV/nav.h"
#include "PVT/pvt.h"

#include <algorithm>
#include <cmath>

namespace {

// Two list cells show how far away a found item is and in which direction, both measured from the
// one reference that cdp_found_item_reference picks. Position events reach Notify, which calls
// Update unless the find-near mode is 1, and Update reads the reference anew. The distance cell
// skips the work while that reference has hardly moved. The direction cell holds a heading text
// and an arrow, of which Update shows one, and it does nothing until a non-empty size has let it
// attach them.
constexpr float kMissing = 9.9e24f;
// The value kind of a distance to a point.
constexpr std::uint16_t kDistanceKind = 4;
// A reference that moved less than about 100 m (in semicircles, squared) keeps the distance.
constexpr std::int64_t kRefMoveSquared = 114854089;
// Below this speed (m/s) a fix counts as slow; after this many slow fixes in a row the cell
// shows the heading text again.
constexpr float kSlowSpeed = 0.3f;
constexpr std::uint32_t kSlowFixes = 29;
constexpr std::uint8_t kNearPointer = 1;
constexpr float kFoundItemCellsPi = 3.14159265358979f;
// The navigation arrow's mode of an arrow to a place.
constexpr std::uint8_t kArrowMode = 7;

bool follows_vehicle() {
    return cdp_get_find_near_mode() != kNearPointer;
}

bool position_event(CDP_EventCode code) {
    return code == CDP_EVT_NEW_FIX || code == CDP_EVT_FIX_STATE;
}

} // namespace

void cdp_found_item_reference(utl_pos_sc *out) {
    const std::uint8_t category = cdp_get_find_category();
    // Categories 3 to 5 override the mode: category 4 with mode 1 is measured as mode 2, while
    // category 6 with mode 1 keeps mode 1.
    const std::uint8_t mode =
        category >= 3 && category <= 5 ? std::uint8_t{2} : cdp_get_find_near_mode();
    cdp_find_near_position(out, mode);
}

// ---------------------------------------------------------------------------------------------
// Distance

CDP_DistanceItemField::CDP_DistanceItemField(const utl_pos_sc *item, std::uint32_t style,
                                             std::uint16_t colour_word)
    : CDP_ValueField(kMissing, kDistanceKind, style, colour_word, 1), m_item(*item) {
    m_variant = 0; // the neutral program font holds the unit glyphs
    // The item is already copied and the reference-known flag starts at 0, so this first call
    // cannot return early.
    Update();
}

void CDP_DistanceItemField::Update() {
    utl_pos_sc ref{};
    cdp_found_item_reference(&ref);
    if (m_reference_known) {
        const std::int64_t dlat = static_cast<std::int64_t>(ref.lat) - m_reference.lat;
        const std::int64_t dlon = static_cast<std::int64_t>(ref.lon) - m_reference.lon;
        // Both offsets fit 33 bits; a square beyond the limit on its own decides.
        const std::int64_t limit = 1LL << 31;
        // With both offsets below 2^31 each square stays below 2^62, so the sum fits a signed
        // 64-bit value. The limit is 10717 squared: a move of 10716 along one axis returns here,
        // one of 10717 recomputes.
        if (std::llabs(dlat) < limit && std::llabs(dlon) < limit &&
            dlat * dlat + dlon * dlon < kRefMoveSquared)
            return;
    }
    // Stored only when the distance is recomputed, so small moves add up against the same old
    // reference until they reach the limit.
    m_reference = ref;
    m_reference_known = 1;
    float distance = kMissing, bearing = 0;
    nav_geo_dist(&m_reference, &m_item, &distance, &bearing);
    SetValue(distance);
}

void CDP_DistanceItemField::Notify(CDP_EventCode code, std::uintptr_t) {
    if (position_event(code) && follows_vehicle())
        Update();
}

std::uint32_t CDP_DistanceItemField::GetWidestWidth() {
    // 9999 of the distance unit in use.
    const float saved = GetValue();
    // These are 9999 miles and 9999 km in metres. The cell's own value is replaced only for the
    // measurement and then put back.
    SetValue(cdp_get_unit(2) == 10 ? 16091862.0f : 9999000.0f);
    const std::uint32_t width = GetPreferredWidth();
    SetValue(saved);
    return width;
}

// ---------------------------------------------------------------------------------------------
// Direction

CDP_DirectionItemField::CDP_DirectionItemField(const utl_pos_sc *item, std::uint32_t style,
                                               std::uint16_t colour_word)
    : CDP_FieldGroup(colour_word), m_item(*item),
      m_text(static_cast<const char *>(nullptr), (style & ~CDP_STYLE_ALIGN) | CDP_STYLE_CENTRE,
             colour_word, true),
      m_arrow(kArrowMode, colour_word, 0) {
    m_text.SetBorderStyle(0);
    m_arrow.SetBorderStyle(0);
    m_text.Hide();
    m_arrow.Hide();
}

// The members join the group before they get a rectangle, because CDP_GFXField::SetRect asserts on
// a field with neither group nor window. The flag must be set before Update, which returns at once
// without it.
void CDP_DirectionItemField::Attach() {
    AddChild(&m_text);
    AddChild(&m_arrow);
    m_attached = 1;
    PlaceMembers();
    Update();
}

void CDP_DirectionItemField::PlaceMembers() {
    RECT client;
    GetClientRect(&client);
    const RECT box = ContentBox(client);
    m_text.SetRect(&box);
    m_arrow.SetRect(&box);
}

void CDP_DirectionItemField::OnResize() {
    RECT client;
    GetClientRect(&client);
    if (client.right <= client.left || client.bottom <= client.top)
        return;
    // The first non-empty size adds the members; later sizes only move them, so they are not added
    // twice.
    if (!m_attached)
        Attach();
    else
        PlaceMembers();
}

// Paints nothing itself; it attaches the members when a drawing pass comes before a resize has
// done so.
void CDP_DirectionItemField::DrawBackground(const RECT *) {
    RECT client;
    GetClientRect(&client);
    if (!m_attached && client.right > client.left && client.bottom > client.top)
        Attach();
}

void CDP_DirectionItemField::Show() {
    DeferRedraw(true);
    CDP_GFXField::Show();
    DeferRedraw(false);
    Update();
}

void CDP_DirectionItemField::SetColors(std::uint16_t word) {
    CDP_FieldGroup::SetColors(word);
    m_text.SetColors(word);
    m_arrow.SetColors(word);
}

void CDP_DirectionItemField::SetColorPair(std::uint32_t background, std::uint32_t foreground) {
    CDP_FieldGroup::SetColorPair(background, foreground);
    m_text.SetColorPair(background, foreground);
    m_arrow.SetColorPair(background, foreground);
}

void CDP_DirectionItemField::Notify(CDP_EventCode code, std::uintptr_t) {
    if (position_event(code) && follows_vehicle())
        Update();
}

void CDP_DirectionItemField::Update() {
    if (!m_attached)
        return;
    utl_pos_sc ref{};
    cdp_found_item_reference(&ref);
    float track = 0;
    bool moving = follows_vehicle() && pvt_get_track(&track);
    float speed = 0;
    // Without a velocity the text shows and the count stays as it is. After a fix of 0.3 m/s or
    // more, 29 slow updates keep the arrow and the 30th brings the text. The count starts at 30,
    // so a cell that has not yet seen movement begins with the text.
    if (!pvt_get_velocity(&speed)) {
        moving = false;
    } else if (speed >= kSlowSpeed) {
        m_slow_fixes = 0;
    } else if (++m_slow_fixes > kSlowFixes) {
        moving = false;
    }
    float distance = kMissing, bearing = 0;
    nav_geo_dist(&ref, &m_item, &distance, &bearing);
    DeferRedraw(true);
    if (!moving) {
        char buffer[CDP_TEXT_VALUE_MAX];
        cdp_format_heading(bearing, buffer, true);
        m_text.SetText(buffer, 1, false);
        m_text.Show();
        m_arrow.Hide();
    } else {
        // Both angles are in radians and the difference is not brought into a fixed range: a
        // bearing of 0.5 with a track of 6 gives -5.5.
        m_arrow.SetValue(bearing - track);
        m_arrow.Show();
        m_text.Hide();
    }
    DeferRedraw(false);
}

// Measures the heading text at eight directions 45 degrees apart (i = 3 is 135 degrees) and takes
// the widest. The probing overwrites the text member, which gets the real heading from the next
// Update that shows it.
std::uint32_t CDP_DirectionItemField::GetPreferredWidth() {
    std::uint32_t widest = 0;
    for (int i = 0; i < 8; ++i) {
        char buffer[CDP_TEXT_VALUE_MAX];
        cdp_format_heading(static_cast<float>(i) * kFoundItemCellsPi / 4.0f, buffer, true);
        m_text.SetText(buffer, 1, false);
        widest = std::max(widest, m_text.GetPreferredWidth());
    }
    return widest + static_cast<std::uint32_t>(GetBorderSize());
}
