// Value, position and GPS status fields.

#include "CDP/CDP_ValueField.h"

#include "CDP/cdp_utl_text.h"
#include "GEO/geo.h"
#include "GFX/gfx.h"
#include "MPM/mpm.h"
#include "NAV/nav.h"
#include "PVT/pvt.h"
#include "SYS/sys.h"
#include "TXT/txt.h"

#include <cstdio>
#include <cstring>

namespace {

// Turns numbers, positions and receiver state into the text that the fields draw. Each field keeps
// its finished text and rebuilds it when its input changes: the value field on every redraw, the
// position field through Build, and the status field through Update. Receiver events arrive at
// Notify, which rebuilds the position while it follows the receiver, but redraws the status only
// when mode, link or fix type differs from what was last shown. The position comes from the first
// source that can give one, in a fixed order.
constexpr std::int32_t kNoPos = static_cast<std::int32_t>(0x80000000);

// Both halves must hold the marker; a position with the marker in one half alone counts as real.
bool no_position(const utl_pos_sc &p) {
    return p.lat == kNoPos && p.lon == kNoPos;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Value

CDP_ValueField::CDP_ValueField(float value, std::uint16_t kind, std::uint32_t style,
                               std::uint16_t colour_word, std::uint32_t max_decimals)
    : CDP_Field(style, colour_word, true), m_max_decimals(max_decimals), m_value(value),
      m_kind(kind) {
    m_variant = 0;
    // Formatting here gives GetText and GetValueText an answer before the first redraw.
    Format();
}

void CDP_ValueField::Format() {
    char buf[CDP_TEXT_VALUE_MAX];
    cdp_format_number(buf, m_value, m_style, m_kind, m_max_decimals);
    m_text = buf;
}

void CDP_ValueField::SetValue(float value) {
    m_value = value;
    Redraw();
}

// The text is made anew before the base class draws, so a changed value or style is picked up
// here. SetValue relies on this and does not format by itself.
void CDP_ValueField::Redraw() {
    Format();
    CDP_Field::Redraw();
}

void CDP_ValueField::GetText(CString *text) {
    *text = CString(m_text.c_str());
}

// ---------------------------------------------------------------------------------------------
// Position

CDP_PositionField::CDP_PositionField(bool follow_pointer, std::uint32_t style,
                                     std::uint16_t colour_word, std::uint8_t format_option,
                                     bool raw_fallback)
    : CDP_TextField("", style | CDP_STYLE_MULTILINE, colour_word, true),
      m_raw_fallback(raw_fallback ? 1 : 0) {
    m_variant = 0;
    // A screen opened over the map while its pointer is out shows where the pointer stands, for
    // as long as it is open. The text is in the system's position format whatever the option.
    if (follow_pointer) {
        std::uint8_t shown = 0;
        if (mpm_get(MPM_GET_CURSOR_SHOWN, MPM_PAGE_MAIN, &shown) == MPM_OK && shown) {
            m_follow_pointer = 1;
            // With this flag cleared, receiver events no longer rebuild the text, so a new fix
            // cannot replace the pointer's position.
            m_follow_gps = 0;
        }
    }
    (void)format_option;
    Build();
}

// Sources are tried in order: the explicit position, the map's centre while following the pointer,
// the receiver's position, then the raw receiver position if allowed. The output is written only
// when the answer is true.
bool CDP_PositionField::GetPosition(utl_pos_sc *out) {
    if (!no_position(m_explicit)) {
        *out = m_explicit;
        return true;
    }
    if (m_follow_pointer) {
        mpm_view_snap snap{};
        if (mpm_get(MPM_GET_SNAPSHOT, MPM_PAGE_MAIN, &snap) == MPM_OK) {
            *out = snap.centre;
            return true;
        }
    }
    // Reached in pointer mode only when the snapshot failed; the answer is then none, and Build
    // shows dashes.
    if (!m_follow_gps)
        return false;
    mmp_pos_rec rec{};
    // The position matched to the road is preferred over the plain fix whenever there is one.
    if (mmp_get_position(&rec, true) != MMP_NO_FIX) {
        *out = rec.on_road ? rec.road : rec.fix;
        return true;
    }
    if (m_raw_fallback) {
        utl_pos_rad rad{};
        if (pvt_get_position(0, &rad)) {
            // The raw position comes in another unit and must be converted to the internal one
            // that callers expect.
            utl_cnvt_run(UTL_CNVT_POS, out, &rad, UTL_TO_INTERNAL);
            return true;
        }
    }
    return false;
}

void CDP_PositionField::Build() {
    utl_pos_sc pos{};
    if (!GetPosition(&pos)) {
        SetText("- -- --.---\r\n- -- --.---", 2, false);
        return;
    }
    const sys_settings set = sys_set_get();
    utl_pos_sc shown = pos;
    // Format 18 takes the position without the datum conversion, which is why the copy starts out
    // equal to it.
    if (set.pos_fmt != 18)
        utl_cnvt_run(UTL_CNVT_DATUM, &shown, &pos, UTL_TO_DISPLAY);
    char lat[GEO_POS_TEXT_SIZE] = {}, lon[GEO_POS_TEXT_SIZE] = {};
    geo_cnvt_position(&shown, lat, lon, set.pos_fmt);
    const std::string text = std::string(lat) + "\r\n" + lon;
    SetText(text.c_str(), 2, false);
}

void CDP_PositionField::SetPosition(const utl_pos_sc *pos, bool follow_gps) {
    m_explicit = *pos;
    // Following resumes only if the position given is empty and the caller asks for it; a real
    // position switches it off. The pointer flag is untouched, so after an empty position the
    // pointer's place still comes first.
    m_follow_gps = no_position(*pos) && follow_gps ? 1 : 0;
    Build();
    Redraw();
}

void CDP_PositionField::Notify(CDP_EventCode code, std::uintptr_t arg) {
    switch (code) {
    case CDP_EVT_NEW_FIX:
    case CDP_EVT_FIX_STATE:
    case CDP_EVT_LINK_STATE:
    case CDP_EVT_RCVR_DATA:
    case CDP_EVT_GPS_MODE:
        // An explicit or pointer position does not depend on the receiver, so these events leave
        // its text alone.
        if (m_follow_gps && no_position(m_explicit)) {
            Build();
            Redraw();
        }
        break;
    default:
        CDP_TextField::Notify(code, arg);
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// GPS status

CDP_GpsStatusField::CDP_GpsStatusField(std::uint32_t style, std::uint16_t colour_word)
    : CDP_Field(style, colour_word, false),
      m_state_colour((colour_word & 0xFF) == (colour_word >> 8) ? 1 : 0) {
    m_border = 0x3D;
    Update();
}

// The checks run from the most basic state upwards: GPS off hides everything else, then link 0,
// then link 1 (searching), and only other link values let the fix type decide. The colour is 5 for
// a fix from 2-D to 3-D differential and 7 in all other cases.
std::string CDP_GpsStatusField::StateText(std::uint8_t gps_mode, std::uint8_t link,
                                          std::uint16_t fix, std::uint8_t port,
                                          std::uint8_t *colour) {
    *colour = 7;
    if (gps_mode == SYS_GPS_OFF)
        return txt_get(204);
    if (link == 0)
        return txt_get(280);
    if (link == 1) {
        // The card is searched as a whole, not as a numbered port.
        if (port == PVT_PORT_CARD)
            return txt_get(21);
        return cdp_searching_text(port);
    }
    static constexpr std::uint16_t kFixTexts[5] = {7, 10, 6, 9, 21};
    *colour = fix >= PVT_FIX_2D && fix <= PVT_FIX_3D_DIFF ? 5 : 7;
    return cdp_fix_text(fix, kFixTexts);
}

// Port 3 puts "COM3" in place of the first "%s". The text is searched rather than used as a printf
// format, so one without the mark is returned unchanged.
std::string cdp_searching_text(std::uint8_t port) {
    char name[16];
    std::snprintf(name, sizeof name, "COM%d", int{port});
    std::string text = txt_get(357);
    const std::size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, name);
    return text;
}

std::string cdp_fix_text(std::uint16_t fix, const std::uint16_t texts[5]) {
    switch (fix) {
    case PVT_FIX_2D:
        return txt_get(texts[0]);
    case PVT_FIX_3D:
        return txt_get(texts[1]);
    case PVT_FIX_2D_DIFF:
        return txt_get(texts[2]);
    case PVT_FIX_3D_DIFF:
        return txt_get(texts[3]);
    default:
        return txt_get(texts[4]);
    }
}

// Stores the mode, link and fix type that the text was made from; Notify compares against these to
// see whether a redraw is due.
void CDP_GpsStatusField::Update() {
    m_fix = pvt_get_fix_type();
    m_mode = sys_gps_mode_get();
    m_link = pvt_get_status();
    std::uint8_t colour = 7;
    m_text = StateText(m_mode, m_link, m_fix, pvt_get_port(), &colour);
    // The flag is set when both bytes of the colour word are equal: 0x0707 takes the state colour,
    // 0x010E keeps its own pair. Only the text colour changes, the background is passed back as it
    // was.
    if (m_state_colour) {
        std::uint32_t rgb = 0;
        gfx_palette_rgb(&rgb, colour);
        CDP_GFXFieldIntf::SetColorPair(m_bg, rgb);
    }
}

void CDP_GpsStatusField::Redraw() {
    // Before the field is realized the text from the constructor stays; afterwards each redraw
    // reads the receiver again.
    if (IsRealized())
        Update();
    CDP_Field::Redraw();
}

void CDP_GpsStatusField::Notify(CDP_EventCode code, std::uintptr_t arg) {
    if (code >= CDP_EVT_NEW_FIX && code <= CDP_EVT_RCVR_DATA) {
        // These events can come with every fix, so the field is redrawn only when one of the three
        // values behind its text has changed.
        if (pvt_get_fix_type() != m_fix || sys_gps_mode_get() != m_mode ||
            pvt_get_status() != m_link)
            Redraw();
        return;
    }
    CDP_Field::Notify(code, arg);
}
