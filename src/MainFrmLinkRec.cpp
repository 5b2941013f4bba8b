/*
 * Checks the raw bytes of link requests and turns them into the store's records. A request passes
 * through in a fixed order: first its length is held against its code, then the content of uploads
 * is examined, and only then do the converters read it. They take bare pointers and fixed offsets,
 * so they rely on the length check having passed. No state is kept between calls.
 */
#include "MainFrmLinkRec.h"

#include "FindAddressesDlg.h"

#include "BMP/bmp.h"

#include <algorithm>
#include <cstring>

namespace {

std::uint32_t main_frm_link_rec_get_u32(const std::uint8_t *p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
std::int32_t get_i32(const std::uint8_t *p) {
    std::int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
float get_f32(const std::uint8_t *p) {
    float v;
    std::memcpy(&v, p, 4);
    return v;
}

struct length_rule {
    std::uint32_t code;
    std::uint32_t size;
};
// These lengths must match exactly. Code 10 varies with its point count and is checked separately;
// codes not listed pass with any length.
constexpr length_rule kFixedLengths[] = {
    {0, 4},
    {1, 4},
    {3, 4},
    {4, LINK_WPT_REC},
    {7, 4},
    {8, 12},
    {9, LINK_TRK_DESC},
    {11, LINK_LOCATION_REQ},
    {12, ADDRESS_REC_SIZE},
};

} // namespace

bool link_request_ok(std::uint32_t code, const std::uint8_t *data, std::uint32_t length) {
    if (length > 0 && !data)
        return false;
    for (const auto &rule : kFixedLengths)
        if (rule.code == code)
            return length == rule.size;
    if (code == 10) {
        // The count sits at offset 4, so 8 bytes must be there before it is read.
        if (length < 8)
            return false;
        // Widened to 64 bits so that a huge count cannot wrap the product and make a short request
        // look long enough. Bytes beyond the last point are accepted and ignored.
        const std::uint64_t count = main_frm_link_rec_get_u32(data + 4);
        return length >= 8 + LINK_TRK_POINT * count;
    }
    return true;
}

namespace {

constexpr std::int32_t kQuarterTurn = 1 << 30; // 90 degrees in semicircles

// Only latitudes need a range check: in semicircles every 32-bit longitude lies between -180 and
// 180 degrees.
bool on_globe(const std::uint8_t *lat) {
    const std::int32_t v = get_i32(lat);
    return v >= -kQuarterTurn && v <= kQuarterTurn;
}

// The text up to its terminator (or the field's end) has no control bytes.
bool is_text(const std::uint8_t *p, std::size_t field) {
    // Bytes of 0x80 and above pass, so accented characters are accepted.
    for (std::size_t i = 0; i < field && p[i] != 0; ++i)
        if (p[i] < 0x20 || p[i] == 0x7F)
            return false;
    return true;
}

} // namespace

bool link_upload_sound(std::uint32_t code, const std::uint8_t *data) {
    switch (code) {
    case 4:
        return on_globe(data + 24) && is_text(data + LINK_WPT_TEXT, LINK_WPT_TEXT_SIZE);
    case 9:
        return is_text(data + 8, 51);
    case 10: {
        const std::uint32_t count = main_frm_link_rec_get_u32(data + 4);
        for (std::uint32_t i = 0; i < count; ++i)
            if (!on_globe(data + 8 + static_cast<std::size_t>(i) * LINK_TRK_POINT))
                return false;
        return true;
    }
    default:
        return true;
    }
}

// Ends at the first zero, the field's end or max, whichever comes first, so a field without a
// terminator is never read past.
std::string link_field_text(const std::uint8_t *p, std::size_t field, std::size_t max) {
    std::size_t n = 0;
    while (n < field && p[n] != 0)
        ++n;
    return std::string(reinterpret_cast<const char *>(p), std::min(n, max));
}

udb_wpt_rec link_wpt_from_rec(const std::uint8_t *rec) {
    udb_wpt_rec w{};
    std::uint16_t code = 0;
    std::memcpy(&code, rec + 4, 2);
    const std::uint16_t symbol = bmp_find_smbl_code(code);
    // A symbol code unknown to this program becomes symbol 85, and the waypoint is still taken.
    w.symbol = symbol == BMP_NONE ? 85 : symbol;
    w.pos.lat = get_i32(rec + 24);
    w.pos.lon = get_i32(rec + 28);
    w.altitude = get_f32(rec + 32);
    // The name and, after its terminator, the comment, both inside the text area.
    const std::uint8_t *text = rec + LINK_WPT_TEXT;
    std::size_t name_end = 0;
    // Measured on the full text, not on the name as cut below, so the comment is found even when
    // the name is too long for the record. For "HOME", a zero and "CAMP", the name ends at 4 and
    // the comment starts at 5.
    while (name_end < LINK_WPT_TEXT_SIZE && text[name_end] != 0)
        ++name_end;
    const std::string name = link_field_text(text, LINK_WPT_TEXT_SIZE, sizeof w.name - 1);
    std::string comment;
    if (name_end + 1 < LINK_WPT_TEXT_SIZE)
        comment = link_field_text(text + name_end + 1, LINK_WPT_TEXT_SIZE - name_end - 1,
                                  sizeof w.comment - 1);
    // Both texts are cut one short of their fields, so the zeroed record supplies the terminators.
    std::memcpy(w.name, name.data(), name.size());
    std::memcpy(w.comment, comment.data(), comment.size());
    return w;
}

udb_trk_hdr_rec link_trk_hdr_from_desc(const std::uint8_t *desc) {
    udb_trk_hdr_rec hdr{};
    const std::string name = link_field_text(desc + 8, 51, UDB_TRK_NAME_LEN);
    std::memcpy(hdr.name, name.data(), name.size());
    hdr.display = desc[0] ? 3 : 0;
    hdr.colour = std::min<std::uint8_t>(desc[1], 15);
    return hdr;
}

udb_trk_pnt_rec link_trk_point_from_req(const std::uint8_t *req, std::uint32_t i) {
    const std::uint8_t *e = req + 8 + static_cast<std::size_t>(i) * LINK_TRK_POINT;
    udb_trk_pnt_rec p{};
    p.lat = get_i32(e);
    p.lon = get_i32(e + 4);
    // The time in the request is not taken over.
    p.time = 0;
    p.altitude = get_f32(e + 12);
    p.new_seg = e[20] == 1 ? 1 : 0;
    return p;
}

void link_location_name(const std::uint8_t *req, WCHAR name[32]) {
    std::fill(name, name + 32, 0);
    // Reads at most 31 characters, leaving the last place for the terminator.
    for (int i = 0; i < 31; ++i) {
        std::memcpy(&name[i], req + 8 + 2 * i, 2);
        if (name[i] == 0)
            break;
    }
    name[31] = 0;
}
