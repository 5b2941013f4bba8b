// The navigation text field: choosing the builder for an entry of the navigated route, the
// templates of the maneuver instructions, and showing the text wrapped to the field.

#include "CDP/CDP_NavTextField.h"

#include "CDP/cdp_utl_text.h"
#include "DBM/dbm.h"
#include "MDB/mdb.h"
#include "MDB/mdb_obj.h"
#include "NAV/nav.h"
#include "NAV/nav_int.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"
#include "UDB/udb.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace {

// Builds the instruction line for one entry of the navigated route and keeps a field showing it.
// Build resolves the entry to a waypoint and picks a builder; the builders gather route and
// database facts into plain records, and the free functions turn those records into words without
// reading the route themselves. A maneuver is tried first with table B, which needs road, exit or
// towards texts, and an empty answer there sends it to table A. Angles of 9.9e24 and more stand
// for unknown, and waypoint 0xFFFF for none. The text is rebuilt by timer, resize, certain events,
// a changed index, or a draw that finds no text yet.
constexpr const char *kNavTextFieldFile = "CDP/CDP_NavTextField.cpp";
// Appending cuts at this length rather than failing, so a long road name loses its tail and
// whatever would follow it is dropped.
constexpr std::size_t kBuffer = 99; // characters of a built text
constexpr std::size_t kName = 50;   // characters of a road name

// Maps the small word codes used in the template tables to text ids. The order is part of the
// tables' meaning: moving an entry changes every template that uses its code. Codes 41 to 44 and
// 45 to 48 must stay consecutive, because exit_ordinal adds a number from 0 to 3 to the first of
// each run.
constexpr std::uint16_t kWords[49] = {
    1533, 1518, 1525, 1539, 1549, 1527, 1529, 1531, 1530, 1535, 1534, 1523, 1522,
    1552, 1554, 1553, 1556, 1555, 1558, 1538, 1524, 1536, 1520, 1519, 1526, 1557,
    1532, 1548, 1546, 1528, 1537, 1547, 1521, 1540, 1544, 1543, 1542, 1541, 1545,
    1550, 1551, 1510, 1511, 1512, 1513, 1514, 1515, 1516, 1517,
};
// Names for the codes that the builders use directly; the values are positions in kWords. 49 is
// the first code past that table and means that the place holds no word.
enum : std::uint8_t {
    kGo = 0,
    kArrive = 1,
    kArriving = 22,
    kAt = 32,
    kDestination = 24,
    kTo = 39,
    kOn = 35,
    kOnRight = 36,
    kOnLeft = 37,
    kFerry = 26,
    kRoundabout = 27,
    kExitNoun = 29,
    kLeft = 30,
    kRight = 31,
    kNoWord = 49,
};
// Marks an empty place where a template holds a name, side or value part. Word places use 49 for
// this instead, since 15 is a real word code there.
constexpr std::uint8_t kPartEmpty = 15;

// Template table A: [template][variant][position].
constexpr std::uint8_t kTemplatesA[18][4][8] = {
    {{0, 1, 15, 34, 5, 39, 8, 15},
     {49, 15, 15, 49, 5, 39, 8, 15},
     {2, 2, 15, 35, 6, 49, 15, 15},
     {2, 2, 15, 50, 8, 49, 15, 15}},
    {{0, 1, 15, 34, 5, 39, 8, 15},
     {49, 1, 15, 39, 8, 49, 15, 15},
     {54, 15, 15, 35, 6, 49, 15, 15},
     {49, 15, 4, 50, 8, 49, 15, 15}},
    {{0, 1, 15, 34, 5, 39, 8, 15},
     {49, 15, 15, 49, 5, 39, 8, 15},
     {55, 15, 15, 35, 6, 49, 15, 15},
     {49, 15, 4, 50, 8, 49, 15, 15}},
    {{0, 1, 15, 34, 5, 39, 8, 15},
     {49, 15, 15, 49, 5, 39, 8, 15},
     {56, 15, 15, 35, 6, 49, 15, 15},
     {49, 15, 4, 50, 8, 49, 15, 15}},
    {{0, 1, 15, 34, 5, 49, 15, 15},
     {49, 1, 15, 34, 5, 49, 15, 15},
     {52, 15, 15, 49, 15, 49, 15, 15},
     {52, 15, 15, 49, 15, 49, 15, 15}},
    {{0, 1, 15, 34, 5, 39, 8, 15},
     {49, 15, 15, 49, 5, 39, 8, 15},
     {59, 15, 15, 49, 6, 51, 15, 15},
     {49, 15, 4, 50, 8, 49, 15, 15}},
    {{0, 1, 15, 34, 5, 39, 8, 15},
     {49, 15, 15, 49, 5, 39, 8, 15},
     {58, 15, 15, 50, 8, 49, 15, 15},
     {58, 15, 15, 50, 8, 49, 15, 15}},
    {{0, 1, 15, 34, 5, 49, 15, 15},
     {49, 1, 15, 34, 5, 49, 15, 15},
     {3, 15, 15, 38, 6, 49, 15, 15},
     {3, 15, 15, 38, 7, 49, 15, 15}},
    {{0, 1, 15, 34, 5, 39, 9, 15},
     {49, 1, 15, 39, 9, 49, 15, 15},
     {20, 15, 15, 49, 6, 49, 15, 15},
     {20, 15, 15, 49, 6, 49, 15, 15}},
    {{21, 15, 15, 49, 15, 35, 6, 15},
     {21, 15, 15, 49, 15, 35, 6, 15},
     {21, 15, 15, 49, 15, 35, 6, 15},
     {21, 15, 15, 49, 15, 35, 6, 15}},
    {{0, 1, 15, 39, 6, 49, 15, 15},
     {49, 1, 15, 39, 6, 49, 15, 15},
     {0, 2, 15, 35, 6, 49, 15, 15},
     {49, 2, 15, 35, 6, 49, 15, 15}},
    {{0, 1, 15, 34, 5, 49, 15, 15},
     {49, 1, 15, 34, 5, 49, 15, 15},
     {55, 15, 15, 33, 5, 49, 15, 15},
     {49, 15, 4, 33, 5, 49, 15, 15}},
    {{0, 1, 15, 34, 5, 49, 15, 15},
     {49, 1, 15, 34, 5, 49, 15, 15},
     {53, 15, 15, 35, 6, 49, 15, 15},
     {53, 15, 15, 50, 8, 49, 15, 15}},
    {{0, 1, 15, 34, 5, 39, 8, 15},
     {49, 15, 15, 49, 5, 39, 8, 15},
     {4, 15, 15, 49, 10, 60, 11, 15},
     {4, 15, 15, 49, 10, 60, 11, 15}},
    {{59, 3, 15, 49, 11, 39, 8, 15},
     {49, 3, 15, 49, 11, 39, 8, 15},
     {59, 3, 15, 49, 11, 39, 8, 15},
     {49, 3, 15, 49, 11, 39, 8, 15}},
    {{0, 1, 15, 34, 5, 39, 8, 15},
     {49, 15, 15, 49, 5, 39, 8, 15},
     {13, 15, 15, 38, 8, 49, 15, 2},
     {13, 15, 15, 38, 8, 49, 15, 2}},
    {{0, 1, 15, 34, 5, 39, 8, 15},
     {49, 15, 15, 49, 5, 39, 8, 15},
     {6, 15, 15, 39, 8, 49, 15, 2},
     {6, 15, 15, 39, 8, 49, 15, 2}},
    {{0, 1, 15, 34, 5, 49, 15, 15},
     {49, 1, 15, 34, 5, 49, 15, 15},
     {0, 1, 15, 34, 5, 49, 15, 15},
     {49, 1, 15, 34, 5, 49, 15, 15}},
};
// The template swapped in when the previous road was replaced by the one being driven. Its rows
// hold a target direction and the previous road, and nothing about the road after the maneuver.
constexpr int kPrevRoadTemplate = 17;

constexpr std::uint8_t kSideAngle = 3; // the side comes from the turn angle
// One row per maneuver type, indexed by the type itself, giving the row of table A and the side: 0
// none, 1 right, 2 left, 3 taken from the turn angle.
struct TypeRow {
    std::int8_t tmpl; // -1: no template
    std::uint8_t side;
};
// Types 10 and 17 choose their template and side from their flags.
constexpr TypeRow kTypes[27] = {
    {0, kSideAngle}, {1, 1},          {2, 1},           {3, 1},  {4, kSideAngle},  {3, 2},
    {2, 2},          {1, 2},          {0, kSideAngle},  {-1, 0}, {5, 1},           {7, kSideAngle},
    {8, kSideAngle}, {9, kSideAngle}, {13, kSideAngle}, {14, 1}, {14, 2},          {15, kSideAngle},
    {14, 1},         {14, 2},         {-1, 0},          {-1, 0}, {10, kSideAngle}, {11, kSideAngle},
    {12, 2},         {12, 1},         {0, kSideAngle},
};

// Codes from 49 up give an empty text, so the markers 49 to 60 never index past kWords.
std::string word(std::uint8_t code) {
    return code < 49 ? txt_get(kWords[code]) : "";
}

// Keeps the result within kBuffer by cutting the new text to the room left: with 95 characters
// present, a ten-character name adds its first four.
void nav_text_field_append(std::string *out, const std::string &text) {
    if (out->size() < kBuffer)
        *out += text.substr(0, kBuffer - out->size());
}

// A word followed by a blank.
void append_word(std::string *out, const std::string &text) {
    // An empty part adds no blank either, so missing names leave no double blanks in the sentence.
    if (text.empty())
        return;
    nav_text_field_append(out, text);
    nav_text_field_append(out, " ");
}

// Resolves the verb codes that depend on the maneuver into plain word codes. Code 55, for example,
// gives 14 for right, 15 for left and 13 when no side is known. Code 52 ignores the side and
// depends on whether this is the current maneuver and is being approached. A new code of this kind
// in a verb place of table A needs a case here.
std::uint8_t side_verb(std::uint8_t code, std::uint8_t side, const cdp_nav_mnvr &m) {
    switch (code) {
    case 52:
        return m.current && m.approaching ? 18 : 19;
    case 53:
        return side == 1 ? 9 : side == 2 ? 10 : 2;
    case 54:
        return side == 1 ? 11 : side == 2 ? 12 : 13;
    case 55:
        return side == 1 ? 14 : side == 2 ? 15 : 13;
    case 56:
        return side == 1 ? 16 : side == 2 ? 17 : 13;
    case 58:
        return side == 1 ? 7 : side == 2 ? 8 : 6;
    case 59:
        return 4;
    default:
        tsk_assert_fail(kNavTextFieldFile, __LINE__);
    }
}

std::string exit_ordinal(std::uint8_t type, std::uint8_t flags) {
    // The top two flag bits hold a number from 0 to 3. Type 16 with flags 0x80 gives 2, so word
    // code 43 and text id 1512; type 18 with the same flags gives code 47. Other types have no
    // ordinal.
    const std::uint8_t n = (flags >> 6) & 3;
    if (type == 15 || type == 16)
        return word(static_cast<std::uint8_t>(41 + n));
    if (type == 18 || type == 19)
        return word(static_cast<std::uint8_t>(45 + n));
    return "";
}

// The cast to unsigned char is needed because tolower is undefined for negative values, which
// 8-bit letters outside ASCII can be where char is signed.
std::string lower_first(std::string text) {
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// Tells whether a row of table A names the previous road. Positions 0, 3 and 5 are left out
// because they hold word codes, where a 5 would mean a word and not that road.
bool has_part5(const std::uint8_t *t) {
    for (int p : {1, 2, 4, 6, 7})
        if (t[p] == 5)
            return true;
    return false;
}

int width_of(const std::string &text, std::uint32_t style) {
    return text.empty() ? 0 : cdp_text_max_line_width(text.c_str(), style, 1);
}

} // namespace

// Names the compass direction of an angle in radians, in the long form if it fits the width and
// otherwise in the short form. The short form is not measured again, so it can still be wider than
// asked. A negative width therefore forces the short form.
std::string cdp_nav_direction_word(float radians, int width, std::uint32_t style) {
    // Written as a negated comparison so that NaN is refused along with the 1e25 that callers pass
    // for an unknown angle.
    if (!(std::fabs(radians) < 9.9e24f))
        return "";
    // remainder folds any number of turns into -pi to pi, and the two corrections bring that to 0
    // up to, but not including, a full turn. The sector arithmetic relies on a value that is not
    // negative.
    double a = std::remainder(static_cast<double>(radians), 2 * std::numbers::pi);
    if (a <= -std::numbers::pi)
        a += 2 * std::numbers::pi;
    if (a < 0)
        a += 2 * std::numbers::pi;
    const double degrees = a * 180.0 / std::numbers::pi;
    // Adding a half centres each 45 degree sector on its direction. 100 degrees gives 2.72, so
    // sector 3; 350 degrees gives 8.28, so sector 9, which wraps to 1 like 0 degrees.
    unsigned sector = static_cast<unsigned>(degrees / 45 + 0.5) + 1;
    if (sector > 8)
        sector = 1;
    std::string text = mdb_dir_text(0, sector + 1);
    if (width_of(text, style) > width)
        text = mdb_dir_text(1, sector + 1);
    return text;
}

// Fills a row of table A from the left: verb, leading value, side word, joining word, name,
// joining word, name, trailing value. The value is a direction or an exit ordinal and is chosen
// last, because its length depends on the room the other parts leave. As an example, type 2 in the
// full guided form uses {55, 15, 15, 35, 6, 49, 15, 15}: word 14, word 35, then next_road[0].
std::string cdp_nav_text_maneuver(const cdp_nav_mnvr &m) {
    // A plain waypoint has no maneuver data and is treated as type 0 without flags, whose template
    // leads towards a name.
    const std::uint8_t type = m.road_point ? m.type : 0;
    const std::uint8_t flags = m.road_point ? m.flags : 0;
    // The type comes from five bits and can reach 31, so it is checked before it indexes kTypes.
    // Types 9, 20 and 21 have no template and give an empty text.
    if (type > 26 || kTypes[type].tmpl < 0) {
        tsk_assert_warn(kNavTextFieldFile, __LINE__);
        return "";
    }
    int tmpl = kTypes[type].tmpl;
    std::uint8_t side = kTypes[type].side;
    // Type 10 takes both from its flags: 0x80 chooses template 6 over 5, 0x40 makes the side left
    // instead of right. Type 17 chooses just its template this way and keeps the side of the turn
    // angle.
    if (type == 10) {
        tmpl = flags & 0x80 ? 6 : 5;
        side = flags & 0x40 ? 2 : 1;
    } else if (type == 17) {
        tmpl = flags & 0x40 ? 16 : 15;
    }
    if (side == kSideAngle)
        side = m.angle_side;
    // Rows 0 and 1 are the full and compact forms off guidance, 2 and 3 the same under guidance or
    // in the route view. A compact field in the route view thus reads row 3.
    const int variant = (m.alert || m.route_view ? 2 : 0) + (m.full ? 0 : 1);
    // Checked against the row about to be used, since a template may name the previous road in
    // some variants and not in others. The variant stays the same after the swap.
    if (has_part5(kTemplatesA[tmpl][variant]) && type != 22 && m.index != 0 && m.prev_replaced)
        tmpl = kPrevRoadTemplate;
    const std::uint8_t *t = kTemplatesA[tmpl][variant];
    const bool joined = (flags & 0x20) != 0;
    const std::string side_word = side == 1 ? word(kRight) : side == 2 ? word(kLeft) : "";

    // Supplies the name parts. Parts 6, 7 and 8 map to next_road[0], [1] and [2]: the combined
    // name, the first name and the last name found. For a plain waypoint all three give its own
    // name, and type 23 has no road to lead onto.
    auto name = [&](std::uint8_t part) -> std::string {
        switch (part) {
        case 5:
            return m.prev_road;
        case 6:
        case 7:
        case 8:
            if (!m.road_point)
                return m.waypoint_name;
            return type == 23 ? "" : m.next_road[part - 6];
        case 9:
            return word(kFerry);
        case 10:
            return word(kRoundabout);
        case 11:
            return lower_first(word(kExitNoun));
        case kPartEmpty:
            return "";
        default:
            tsk_assert_warn(kNavTextFieldFile, __LINE__);
            return "";
        }
    };
    // Adds a joining word. Code 50 is settled by flag 0x20, which selects kTo over kOn, and code
    // 51 by the side; neither is in kWords, so they must be handled before the plain lookup.
    auto append_code = [&](std::string *out, std::uint8_t code) {
        if (code == kNoWord)
            return;
        if (code == 50) {
            append_word(out, word(joined ? kTo : kOn));
        } else if (code == 51) {
            if (side == 0)
                tsk_assert_warn(kNavTextFieldFile, __LINE__);
            else
                append_word(out, word(side == 1 ? kOnRight : kOnLeft));
        } else if (code < 49) {
            append_word(out, word(code));
        } else {
            tsk_assert_fail(kNavTextFieldFile, __LINE__);
        }
    };

    std::string verb;
    // The verb is kept apart from the rest because it can still be dropped when the line turns out
    // too wide. Its trailing blank is included in the width measured below.
    if (t[0] != kNoWord)
        append_word(&verb, word(t[0] < 49 ? t[0] : side_verb(t[0], side, m)));
    std::string rest;
    if (t[2] == 4)
        append_word(&rest, side_word);
    else if (t[2] != kPartEmpty)
        tsk_assert_warn(kNavTextFieldFile, __LINE__);
    append_code(&rest, t[3]);
    append_word(&rest, name(t[4]));
    // Code 60 joins this maneuver to the one after it: the joining word, then the exit ordinal of
    // the following entry. The ordinal stays empty if that entry is missing or is of a type
    // without one.
    if (t[5] == 60) {
        append_word(&rest, word(kTo));
        if (m.has_following)
            append_word(&rest, exit_ordinal(m.following_type, m.following_flags));
    } else {
        append_code(&rest, t[5]);
    }
    append_word(&rest, name(t[6]));
    // Trailing blanks are removed before measuring so that they take no room from the direction.
    while (!rest.empty() && rest.back() == ' ')
        rest.pop_back();

    // The room left for the value. In a field 200 wide, a verb of 40 and a rest of 110 leave 50,
    // and the gap comes off that before a direction is fitted. A negative result is allowed and
    // simply forces the short direction.
    int free = m.width - width_of(verb, m.style) - width_of(rest, m.style);
    // A row places its value either before the rest, at position 1, or behind it, at position 7;
    // position 7 is read just when position 1 is empty.
    const bool leading = t[1] != kPartEmpty;
    const std::uint8_t part = leading ? t[1] : t[7];
    const int spacing = 1;
    const int gap = width_of(" ", m.style) + 2 * spacing;
    std::string value;
    switch (part) {
    case 0:
    case 1:
        value = cdp_nav_direction_word(part == 1 ? m.target_bearing : m.steer_bearing, free - gap,
                                       m.style);
        break;
    case 2:
        value = cdp_nav_direction_word(m.departure, free - gap, m.style);
        break;
    case 3:
        if (!leading)
            tsk_assert_fail(kNavTextFieldFile, __LINE__);
        // Uses the maneuver's own type and flags, unlike code 60, which takes those of the
        // following entry.
        value = exit_ordinal(type, flags);
        break;
    case kPartEmpty:
        break;
    default:
        tsk_assert_warn(kNavTextFieldFile, __LINE__);
        break;
    }
    if (!value.empty())
        free -= width_of(value, m.style) + spacing;

    std::string out;
    // When the line is too wide, the kGo verb is given up, since the direction and names still
    // make sense without it. Other verbs stay even if the text has to wrap.
    if (!(t[0] == kGo && free < 0))
        nav_text_field_append(&out, verb);
    if (leading) {
        // An empty value adds no blank here, and in the other branch the blank is added just when
        // there is a value to separate.
        append_word(&out, value);
        nav_text_field_append(&out, rest);
    } else {
        nav_text_field_append(&out, rest);
        if (!value.empty()) {
            nav_text_field_append(&out, " ");
            nav_text_field_append(&out, value);
        }
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    // Any part can end up in front, depending on the template and on whether the verb was dropped,
    // so the capital is set on the finished text.
    if (!out.empty())
        out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
    return out;
}

namespace {

// Template table B: [template][form: 0 full, 1 compact][position].
constexpr std::uint8_t kTemplatesB[16][2][10] = {
    {{59, 29, 15, 12, 51, 15, 49, 15, 49, 15}, {49, 29, 15, 12, 49, 4, 49, 15, 49, 15}},
    {{59, 28, 4, 15, 40, 15, 49, 13, 49, 15}, {49, 49, 4, 15, 40, 15, 49, 13, 49, 15}},
    {{2, 49, 15, 15, 40, 15, 49, 13, 49, 15}, {2, 49, 15, 15, 40, 15, 49, 13, 49, 15}},
    {{57, 49, 15, 15, 40, 15, 49, 13, 49, 15}, {57, 49, 15, 15, 40, 15, 49, 13, 49, 15}},
    {{59, 29, 15, 12, 51, 15, 40, 13, 49, 15}, {49, 29, 15, 12, 49, 4, 39, 13, 49, 15}},
    {{57, 49, 15, 15, 35, 15, 49, 14, 49, 15}, {57, 49, 15, 15, 39, 15, 49, 14, 49, 15}},
    {{2, 49, 15, 15, 34, 15, 49, 14, 49, 15}, {2, 49, 15, 15, 34, 15, 49, 14, 49, 15}},
    {{57, 49, 15, 15, 38, 15, 49, 14, 49, 15}, {57, 49, 15, 15, 38, 15, 49, 14, 49, 15}},
    {{59, 49, 15, 14, 51, 15, 40, 13, 49, 15}, {49, 49, 4, 15, 39, 15, 49, 14, 39, 13}},
    {{2, 49, 15, 15, 34, 15, 49, 14, 40, 13}, {2, 49, 15, 15, 34, 15, 49, 14, 39, 13}},
    {{57, 49, 15, 15, 38, 15, 49, 14, 40, 13}, {57, 49, 15, 15, 38, 15, 49, 14, 39, 13}},
    {{59, 29, 15, 12, 51, 15, 39, 14, 49, 15}, {49, 29, 15, 12, 49, 4, 39, 14, 49, 15}},
    {{59, 29, 15, 12, 51, 15, 39, 14, 40, 13}, {49, 29, 15, 12, 49, 4, 39, 14, 39, 13}},
    {{49, 49, 15, 5, 39, 15, 49, 14, 49, 15}, {49, 49, 15, 5, 39, 15, 49, 14, 49, 15}},
    {{49, 49, 15, 5, 39, 15, 29, 12, 49, 14}, {49, 49, 15, 5, 39, 15, 29, 12, 49, 14}},
    {{49, 49, 15, 1, 34, 15, 49, 5, 49, 15}, {49, 49, 15, 1, 34, 15, 49, 5, 49, 15}},
};
// The class of a maneuver selects among templates that share the same available texts; it does not
// appear in the text itself.
enum : std::uint8_t { kClassPlain, kClassRamp, kClassTurn };
// In the first place of a row of table B this stands for the verb that road_verb gives for the
// maneuver type.
constexpr std::uint8_t kTypeVerb = 57;

struct RoadVerb {
    std::uint8_t verb; // word code, 55 resolved by the side
    std::uint8_t side; // 0 none, 1 right, 2 left, kSideAngle from the turn angle
    std::uint8_t cls;
};

// Gives verb, side and class for table B. Type 10 takes its side from flag 0x40, as in table A.
// Types without a case are plain; the guided templates for plain maneuvers without an exit open
// with word 2, so the kGo returned here is not printed by them.
RoadVerb road_verb(std::uint8_t type, std::uint8_t flags) {
    switch (type) {
    case 1:
    case 2:
    case 3:
    case 15:
    case 18:
        return {14, 1, kClassTurn};
    case 5:
    case 6:
    case 7:
    case 16:
    case 19:
        return {15, 2, kClassTurn};
    case 10:
        return flags & 0x40 ? RoadVerb{15, 2, kClassRamp} : RoadVerb{14, 1, kClassRamp};
    case 14:
    case 17:
        return {55, kSideAngle, kClassTurn};
    case 24:
        return {10, 2, kClassTurn};
    case 25:
        return {9, 1, kClassTurn};
    default:
        return {kGo, 0, kClassPlain};
    }
}

} // namespace

// Builds the text from exit, road and towards names with table B. A row reads: verb, word, side,
// name, word, side, word, name, word, name. An empty answer is a normal result and tells
// ManeuverText to use cdp_nav_text_maneuver.
std::string cdp_nav_text_road(const cdp_nav_road &r) {
    const cdp_nav_mnvr &m = r.m;
    const RoadVerb rv = road_verb(m.type, m.flags);
    const bool guided = m.alert || m.route_view;
    std::string exit = r.exit, towards = r.towards;
    // A road equal to the exit text is dropped so that the same name is not said twice.
    std::string road = r.road == r.exit ? "" : r.road;
    // Borrows the road found along the route when the record has none. Under guidance this happens
    // just when exactly one of exit and towards is given; with both, the text can do without a
    // road. A full ramp text takes the combined name, the others the last name found.
    if (road.empty() && (!guided || exit.empty() != towards.empty())) {
        road = m.next_road[rv.cls == kClassRamp && m.full ? 0 : 2];
    } else if (!road.empty() && exit.empty() && rv.cls == kClassRamp && m.full) {
        // A ramp without an exit name is introduced by text 1546 and the kTo word in front of the
        // road. The result is cut to kName like the other road names.
        road = (std::string(txt_get(1546)) + " " + word(kTo) + " " + road).substr(0, kName);
    }
    // A road with no exit, road or towards text at all says nothing of its own (B0 would call
    // any turn "Exit"): template A says it.
    if (road.empty() && exit.empty() && towards.empty())
        return "";
    // From here at least one of the three texts is present. The template then follows from which
    // ones are, and from the maneuver class where no exit is named.
    int tmpl = 0;
    if (!guided) {
        // Without a road text there is nothing to lead onto: template A says it.
        if (road.empty())
            return "";
        tmpl = exit.empty() ? 13 : 14;
    } else if (road.empty()) {
        if (towards.empty())
            tmpl = 0;
        else if (exit.empty())
            tmpl = rv.cls == kClassRamp ? 1 : rv.cls == kClassPlain ? 2 : 3;
        else
            tmpl = 4;
    } else if (exit.empty()) {
        // Groups of three templates, ordered ramp, plain, turn. A turn with road and towards texts
        // but no exit gives 8 + 2 = 10: verb, word 38, the road, word 40, then the towards text.
        const int base = towards.empty() ? 5 : 8;
        tmpl = base + (rv.cls == kClassRamp ? 0 : rv.cls == kClassPlain ? 1 : 2);
    } else {
        tmpl = towards.empty() ? 11 : 12;
    }
    const int form = m.full ? 0 : 1;
    // Templates 13 and 14 open with the previous road. When that was replaced by the road being
    // driven, template 15 gives the target direction and that road instead.
    if (kTemplatesB[tmpl][form][3] == 5 && m.prev_replaced)
        tmpl = 15;
    const std::uint8_t *t = kTemplatesB[tmpl][form];
    const std::uint8_t side = rv.side == kSideAngle ? m.angle_side : rv.side;
    const bool joined = (m.flags & 0x20) != 0;

    std::string out;
    const std::uint8_t verb = rv.verb == 55 ? side_verb(55, side, m) : rv.verb;
    // The full form prints the verb; the compact form shortens it to the bare side word, except
    // for verbs 9 and 10, which stay whole. Codes from 49 up other than 57 add nothing in this
    // place.
    if (t[0] == kTypeVerb) {
        if (m.full || verb == 9 || verb == 10)
            append_word(&out, word(verb));
        else if (side != 0)
            append_word(&out, word(side == 1 ? kRight : kLeft));
    } else if (t[0] < kNoWord) {
        append_word(&out, word(t[0]));
    }
    if (t[1] < kNoWord)
        append_word(&out, word(t[1]));
    auto side_part = [&](std::uint8_t part) {
        if (part == 4)
            append_word(&out, side == 1 ? word(kRight) : side == 2 ? word(kLeft) : "");
        else if (part != kPartEmpty)
            tsk_assert_fail(kNavTextFieldFile, __LINE__);
    };
    // Adds a name part; the position matters as well as the part. Position 9 ends the text and
    // gets no blank behind it.
    auto name_part = [&](std::uint8_t part, int pos) {
        std::string n;
        switch (part) {
        case 1:
            // The width of -1 asks for the short direction form whatever the field's size, as this
            // builder does not measure the line.
            n = cdp_nav_direction_word(m.target_bearing, -1, m.style);
            break;
        case 5:
            n = m.prev_road;
            break;
        case 12:
            n = exit;
            // At position 7 the exit is followed directly by the road at position 9, so a colon
            // separates the two names.
            if (pos == 7 && !n.empty())
                n += ':';
            break;
        case 13:
            n = towards;
            break;
        case 14:
            n = road;
            break;
        case kPartEmpty:
            return;
        default:
            tsk_assert_fail(kNavTextFieldFile, __LINE__);
        }
        if (pos == 9)
            nav_text_field_append(&out, n);
        else
            append_word(&out, n);
    };
    auto word_part = [&](std::uint8_t code) {
        if (code == kNoWord)
            return;
        if (code == 50)
            append_word(&out, word(joined ? kTo : kOn));
        else if (code == 51)
            append_word(&out, side == 1 ? word(kOnRight) : side == 2 ? word(kOnLeft) : "");
        else if (code < kNoWord)
            append_word(&out, word(code));
        else
            tsk_assert_fail(kNavTextFieldFile, __LINE__);
    };
    // The calls must follow the order of the positions, since each one appends to the end of the
    // same text.
    side_part(t[2]);
    name_part(t[3], 3);
    word_part(t[4]);
    side_part(t[5]);
    word_part(t[6]);
    name_part(t[7], 7);
    word_part(t[8]);
    name_part(t[9], 9);
    if (!out.empty() && out.back() == ' ')
        out.pop_back();
    if (!out.empty())
        out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
    return out;
}

// Words a via point from whether the next entry is of type 22, whether the point is current and
// being approached, and the turn there. Without such a next entry it falls back to a turn verb,
// the kAt word and the name.
std::string cdp_nav_text_via(const cdp_nav_via &v) {
    const bool angle = std::fabs(v.turn) < 9.9e24f;
    // Angles above 0 up to pi count as right; negative ones and those above pi count as left. 1.57
    // is thus right and 4.71 left. Zero and unknown angles are tested separately, because right is
    // false for them too.
    const bool right = angle && v.turn > 0 && v.turn <= std::numbers::pi_v<float>;
    std::string out;
    if (!v.next_is_go) {
        tsk_assert_warn(kNavTextFieldFile, __LINE__);
        nav_text_field_append(&out, txt_get(right ? 1554 : !angle || v.turn == 0 ? 1552 : 1553));
        nav_text_field_append(&out, " ");
        append_word(&out, word(kAt));
        nav_text_field_append(&out, v.name);
        return out;
    }
    if (v.current && v.approaching) {
        // In the compact form the leading word is left out when the turn has a side. The side is
        // added behind the name if alerts are on.
        if (v.full || !angle || v.turn == 0)
            append_word(&out, txt_get(1519));
    } else {
        append_word(&out, txt_get(1557));
    }
    nav_text_field_append(&out, v.name);
    if (v.alert && v.current && angle && v.turn != 0) {
        nav_text_field_append(&out, " ");
        nav_text_field_append(&out, word(right ? kOnRight : kOnLeft));
    }
    return out;
}

// An unnamed destination gets the general word for it and no side, even if the turn is known. An
// angle that is zero or unknown adds no side either.
std::string cdp_nav_text_destination(const std::string &name, bool arriving, float turn) {
    std::string out = word(arriving ? kArriving : kArrive);
    out += ' ';
    out += word(kAt);
    out += ' ';
    if (name.empty())
        return out + word(kDestination);
    out += name;
    if (std::fabs(turn) < 9.9e24f && turn != 0.0f) {
        out += ' ';
        out += word(turn > 0 && turn <= std::numbers::pi_v<float> ? kOnRight : kOnLeft);
    }
    return out.substr(0, kBuffer);
}

// Removes the marked leading part of a road label. The mark is searched in the marked text, but
// its position is applied to the plain one, so both must line up up to that point. With 0x1E at
// position 2 the name starts at 3; with 0x1B it starts at 2 and the blank there is trimmed. An
// empty marked text keeps the label, without leading blanks.
std::string cdp_road_label_cut(const std::string &plain, const std::string &marked) {
    std::string name = plain;
    std::size_t p = marked.find('\x1E');
    std::size_t skip = p + 1;
    if (p == std::string::npos) {
        p = marked.find('\x1B');
        skip = p;
    }
    // The name begins behind the marked leading part (a route number); a mark at the very start
    // or at or past the end leaves the whole label.
    if (p != std::string::npos && p > 0 && p + 1 < name.size())
        name = name.substr(std::min(skip, name.size()));
    const std::size_t first = name.find_first_not_of(' ');
    return first == std::string::npos ? "" : name.substr(first);
}

// Reduces the roads of successive entries to three names: out[2] the last one found, out[1] the
// first, out[0] both joined. Steps "Ramp", "", "Main St", with "Ramp" as the generic ramp text,
// give "Main St", "ramp" and "ramp to Main St" if the joining word is "to". No steps give three
// empty names.
void cdp_next_road_names(const std::vector<cdp_road_step> &steps, const std::string &ramp,
                         const std::string &road, const std::string &to, std::string out[3]) {
    out[0] = out[1] = out[2] = "";
    if (steps.empty())
        return;
    auto generic = [&](const std::string &n) { return n.empty() || n == ramp || n == road; };
    std::string first = steps[0].name, last = first;
    std::size_t i = 0;
    // Walks on while the name is missing or generic, and stops at an entry of type 23 or at the
    // end. Unnamed steps are passed over, so the last usable name survives even if nothing better
    // follows.
    while (generic(last) && steps[i].type != 23 && i + 1 < steps.size()) {
        const std::string &n = steps[++i].name;
        if (!n.empty()) {
            last = n;
            if (first.empty())
                first = n;
        }
    }
    out[2] = last.substr(0, kName);
    // The first name is put in lower case when the walk went past the first step, because it then
    // stands inside a longer phrase.
    out[1] = (i == 0 ? last : lower_first(first)).substr(0, kName);
    out[0] = out[1];
    if (i != 0 && first != last)
        out[0] = (out[1] + " " + to + " " + last).substr(0, kName);
}

// ---------------------------------------------------------------------------------------------
// The field

namespace {

// Looks up the waypoint of a route entry. The pair carries the index in and the waypoint out, and
// 11 is the success answer. On failure the caller's variable is untouched, which is why callers
// preset it to 0xFFFF.
bool entry_wpt(std::uint8_t route, std::uint16_t index, std::uint16_t *wpt) {
    std::uint16_t io[2] = {index, 0xFFFF};
    if (udb_rte_get(86, route, io) != 11)
        return false;
    *wpt = io[1];
    return true;
}

bool wpt_key(std::uint16_t wpt, mdb_obj_key *key) {
    return dbm_wpt_get(7, wpt, key) == 1;
}

std::string wpt_name(std::uint16_t wpt) {
    char name[32] = {};
    if (dbm_wpt_get(10, wpt, name) != 1)
        return "";
    return name;
}

// A road's label without the marked leading part (a route number before the name).
std::string road_label(const mdb_obj_key &key, bool full, bool quiet) {
    // The buffers are zeroed and one longer than kName, and strnlen limits the reading, so a text
    // that fills the buffer still ends properly.
    char plain[kName + 1] = {}, marked[kName + 1] = {};
    mdb_attr_size size{kName + 1, 0, quiet ? 0x486Cu : 0x086Cu, 0};
    mdb_attr_req q{89, &size, plain};
    if (mdb_obj_attr_query(&key, 1, &q) != 0)
        return "";
    const std::string name(plain, ::strnlen(plain, kName));
    // The full form keeps the route number in front of the name; an empty marked text makes the
    // cut trim blanks and nothing more.
    if (full)
        return cdp_road_label_cut(name, "");
    // The same query with bit 0 set supplies the text with the marks. If it fails, the whole label
    // is still usable and is returned uncut.
    mdb_attr_size size2{kName + 1, 0, (quiet ? 0x486Cu : 0x086Cu) | 1u, 0};
    mdb_attr_req q2{89, &size2, marked};
    if (mdb_obj_attr_query(&key, 1, &q2) != 0)
        return cdp_road_label_cut(name, "");
    return cdp_road_label_cut(name, std::string(marked, ::strnlen(marked, kName)));
}

} // namespace

CDP_NavTextField::CDP_NavTextField(std::uint32_t style, std::uint16_t colour_word, bool full_form,
                                   bool route_view, std::uint16_t index)
    : CDP_TextField("", style, colour_word, true), m_route_view(route_view ? 1 : 0),
      m_follow_next(index == CDP_NAV_FOLLOW_NEXT ? 1 : 0), m_full(full_form ? 1 : 0),
      m_index(index) {
    // Leaves the field marked as having no text, so that the first draw or position fix builds it;
    // the route is not read during construction.
    m_has_text = false;
}

bool CDP_NavTextField::AlertOn() const {
    // Guidance alerts are on while a maneuver is announced, or the destination is being
    // approached with distance still to go.
    return nav_road_is_routing();
}

// Fixes the field to one entry, or makes it follow the next maneuver when given
// CDP_NAV_FOLLOW_NEXT. A forced call sets the text even before the field is realized, without
// wrapping or starting the timer. Otherwise an unrealized field just remembers the index.
void CDP_NavTextField::SetManeuver(std::uint16_t index, bool force) {
    m_index = index;
    m_follow_next = index == CDP_NAV_FOLLOW_NEXT ? 1 : 0;
    if (force || IsRealized())
        Update(force ? 1 : 0);
}

std::string CDP_NavTextField::DestinationText(std::uint16_t wpt) {
    const std::uint16_t last = nav_get_last_mnvr_idx();
    float prev = 0, heading = 0, turn = 1e25f, distance = 0;
    std::uint32_t seconds = 0;
    // Without a last maneuver or its distances the turn is set back to unknown, so the text names
    // the destination without a side.
    if (last == NAV_NONE ||
        !nav_road_get_mnvr_dist(last, &prev, &heading, &turn, &distance, &seconds))
        turn = 1e25f;
    return cdp_nav_text_destination(wpt_name(wpt), nav_get_approach_flag(), turn);
}

// Words a plain waypoint as a direction, a joining word and a target. Off guidance it uses the
// bearing from nav_road_get_brg and the point's name; under guidance or in the route view, the
// heading of the leg that leaves it.
std::string CDP_NavTextField::WaypointText(std::uint16_t index, std::uint16_t count,
                                           std::uint16_t wpt) {
    const std::string name = wpt_name(wpt);
    float leg = 0, heading = 1e25f, turn = 0, distance = 0;
    std::uint32_t seconds = 0;
    if (name.empty() || !nav_road_get_via_dist(index, &leg, &heading, &turn, &distance, &seconds))
        return "";
    float bearing = 1e25f;
    std::string link = word(kTo), target = name;
    if (!AlertOn() && !m_route_view) {
        if (!nav_road_get_brg(0, &bearing))
            bearing = 1e25f;
    } else {
        // Guided: the heading of the leg that leaves the point, and from the start the road it
        // leads onto (or the next point's name).
        bearing = heading;
        if (index == 0) {
            const std::uint8_t route = nav_get_rte_idx();
            std::uint16_t next = 0xFFFF;
            mdb_obj_key key{};
            std::string roads[3];
            // Accepts the next entry as the start of a road just if it is a road point of type 22;
            // the type is in the low five bits of the key's first byte.
            if (entry_wpt(route, 1, &next) && dbm_wpt_get_kind(next) == 10 && wpt_key(next, &key) &&
                (key.data[0] & 0x1F) == 22)
                NextRoadNames(1, count, key, 22, false, roads);
            target = roads[m_full ? 0 : 2];
            // With no road name found, the name of the next point stands in, provided that entry
            // could be looked up.
            if (target.empty() && next != 0xFFFF)
                target = wpt_name(next);
        } else {
            link = word(kAt);
        }
    }
    RECT r{};
    GetClientRect(&r);
    const std::string tail = " " + link + " " + target;
    // Room for the direction after the tail and the kGo word with its blank. The kGo width is
    // reserved in the compact form too, although the word is then not printed. With nothing left,
    // the full form drops it as well.
    const int left =
        (r.right - r.left) - width_of(tail, GetStyle()) - width_of(word(kGo) + " ", GetStyle());
    std::string out;
    if (m_full && left > 0)
        out = word(kGo) + " ";
    const std::string dir = cdp_nav_direction_word(bearing, left, GetStyle());
    out += dir;
    // The tail brings its own leading blank, which is cut when no direction precedes it. At least
    // one character always remains, so setting the capital on the first one is valid.
    out += dir.empty() ? tail.substr(1) : tail;
    out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
    return out.substr(0, kBuffer);
}

void CDP_NavTextField::NextRoadNames(std::uint16_t start, std::uint16_t count,
                                     const mdb_obj_key &first, std::uint8_t type, bool quiet,
                                     std::string out[3]) const {
    // The road an entry leads onto: its own road, then the entries that follow while the names
    // found are generic ("Ramp", "Road") or missing.
    const std::uint8_t route = nav_get_rte_idx();
    const std::string ramp = txt_get(835), road = txt_get(837);
    const bool full = m_full != 0;
    // The first step takes its type from the caller and not from the key, which lets a caller
    // start the walk at an entry of type 23 by passing 0. The list is never empty, as back() in
    // the loop requires.
    std::vector<cdp_road_step> steps{{road_label(first, full, quiet), type}};
    // Collects entries while the latest name is generic or missing, and ends at the first one that
    // is not a road point. Comparing step + 1 with the count keeps the lookup inside the route.
    for (std::uint16_t step = start; step + 1 < count; ++step) {
        const std::string &n = steps.back().name;
        if ((!n.empty() && n != ramp && n != road) || steps.back().type == 23)
            break;
        std::uint16_t w = 0xFFFF;
        mdb_obj_key k{};
        if (!entry_wpt(route, static_cast<std::uint16_t>(step + 1), &w) ||
            dbm_wpt_get_kind(w) != 10 || !wpt_key(w, &k))
            break;
        steps.push_back({road_label(k, full, quiet), static_cast<std::uint8_t>(k.data[0] & 0x1F)});
    }
    cdp_next_road_names(steps, ramp, road, word(kTo), out);
}

// True if the previous via entry is a road point of a type other than 23. Build then words a plain
// waypoint as a via point, unless it is the last entry.
bool CDP_NavTextField::IsAfterViaManeuver(std::uint16_t index) const {
    const std::uint16_t entry = nav_road_get_prev_via(index);
    std::uint16_t wpt = 0xFFFF;
    mdb_obj_key key{};
    return entry != NAV_NONE && entry_wpt(nav_get_rte_idx(), entry, &wpt) &&
           dbm_wpt_get_kind(wpt) == 10 && wpt_key(wpt, &key) && (key.data[0] & 0x1F) != 23;
}

std::string CDP_NavTextField::ViaText(std::uint16_t index, std::uint16_t count, std::uint16_t wpt) {
    cdp_nav_via v;
    v.alert = AlertOn();
    // Off guidance and outside the route view a via point is worded like a maneuver, with the
    // point's name in the place of a road.
    if (!v.alert && !m_route_view)
        return ManeuverText(index, count, wpt);
    v.name = wpt_name(wpt);
    float leg = 0, heading = 0, distance = 0;
    std::uint32_t seconds = 0;
    if (!nav_road_get_via_dist(index, &leg, &heading, &v.turn, &distance, &seconds))
        v.turn = 1e25f;
    std::uint16_t next = 0xFFFF;
    mdb_obj_key key{};
    // Past the end of the route the lookup fails and this is false, which leads to the turn
    // wording.
    v.next_is_go = entry_wpt(nav_get_rte_idx(), static_cast<std::uint16_t>(index + 1), &next) &&
                   dbm_wpt_get_kind(next) == 10 && wpt_key(next, &key) &&
                   (key.data[0] & 0x1F) == 22;
    v.current = index == nav_road_via_to_mnvr(nav_road_get_next_via_ord());
    v.approaching = nav_is_approaching();
    v.full = m_full != 0;
    return cdp_nav_text_via(v);
}

// Gathers the facts first, then tries the road texts, and uses the general template if those say
// nothing. Lookups that fail leave an unknown angle or an empty name behind, and the text
// functions leave those parts out.
std::string CDP_NavTextField::ManeuverText(std::uint16_t index, std::uint16_t count,
                                           std::uint16_t wpt) {
    const std::uint8_t route = nav_get_rte_idx();
    cdp_nav_mnvr m;
    mdb_obj_key key{};
    m.road_point = dbm_wpt_get_kind(wpt) == 10 && wpt_key(wpt, &key);
    if (m.road_point) {
        // One byte carries both: the type in the low five bits, the flags in the top three. 0x4A
        // is type 10 with flag 0x40.
        m.type = key.data[0] & 0x1F;
        m.flags = key.data[0] & 0xE0;
    } else {
        m.waypoint_name = wpt_name(wpt);
    }
    m.alert = AlertOn();
    m.route_view = m_route_view != 0;
    m.full = m_full != 0;
    m.index = index;
    m.approaching = nav_is_approaching();
    m.current = index == nav_road_via_to_mnvr(nav_road_get_next_via_ord());
    const bool quiet = !m.alert && !m.route_view && !m.full;
    RECT r{};
    GetClientRect(&r);
    m.width = r.right - r.left;
    m.style = GetStyle();
    if (!nav_get_eta_info(0, &m.target_bearing))
        m.target_bearing = 1e25f;
    if (!nav_road_get_brg(0, &m.steer_bearing))
        m.steer_bearing = 1e25f;
    auto next_names = [&](std::uint16_t start, const mdb_obj_key &first, std::uint8_t type,
                          std::string out[3]) {
        NextRoadNames(start, count, first, type, quiet, out);
    };
    // The road before the maneuver is the one the previous entry leads onto.
    std::uint16_t prev_wpt = 0xFFFF;
    mdb_obj_key prev_key{};
    if (index > 0 && entry_wpt(route, static_cast<std::uint16_t>(index - 1), &prev_wpt) &&
        dbm_wpt_get_kind(prev_wpt) == 10 && wpt_key(prev_wpt, &prev_key))
        m.prev_road = road_label(prev_key, m.full, quiet);
    // Off guidance, the current maneuver's previous road is the one actually being driven: the
    // road the entry before the current via leads onto, searched past generic names.
    const std::uint16_t cur = nav_get_cur_via();
    std::uint16_t cur_wpt = 0xFFFF;
    mdb_obj_key cur_key{};
    if (!m.alert && !m.route_view && m.current && cur != NAV_NONE && cur > 0 &&
        entry_wpt(route, static_cast<std::uint16_t>(cur - 1), &cur_wpt) &&
        dbm_wpt_get_kind(cur_wpt) == 10 && wpt_key(cur_wpt, &cur_key)) {
        std::string driven[3];
        // Type 0 is passed so that the walk does not stop at this entry even if it is of type 23.
        next_names(static_cast<std::uint16_t>(cur - 1), cur_key, 0, driven);
        // The mark is set just when the driven road differs. It makes both text functions switch
        // to their templates with the target direction, as the route's own wording no longer fits.
        if (driven[1] != m.prev_road) {
            m.prev_road = driven[1];
            m.prev_replaced = true;
        }
    }
    if (m.road_point) {
        // The road after it: the maneuver's own road, or the first named road of the entries
        // that follow when this one is a ramp or has no name.
        next_names(index, key, m.type, m.next_road);
        std::uint16_t next_wpt = 0xFFFF;
        mdb_obj_key next_key{};
        if (index + 1 < count &&
            entry_wpt(route, static_cast<std::uint16_t>(index + 1), &next_wpt) &&
            dbm_wpt_get_kind(next_wpt) == 10 && wpt_key(next_wpt, &next_key)) {
            m.has_following = true;
            m.following_type = next_key.data[0] & 0x1F;
            m.following_flags = next_key.data[0] & 0xE0;
        }
    }
    float leg = 0, heading = 0, turn = 1e25f, distance = 0;
    std::uint32_t seconds = 0;
    // Angles from 0 to pi are right and all others left. Zero counts as right here, whereas the
    // via and destination texts give no side for it. An unknown turn leaves the side unset.
    if (nav_road_get_via_dist(index, &leg, &heading, &turn, &distance, &seconds) &&
        std::fabs(turn) < 9.9e24f)
        m.angle_side = turn >= 0 && turn <= std::numbers::pi_v<float> ? 1 : 2;
    std::int16_t arrival = 0, departure = 0;
    // The departure is a 16-bit angle in which 32768 is half a turn: 16384 becomes pi / 2, and
    // negative values turn the other way.
    if (nav_road_get_mnvr_ids(index, &arrival, &departure))
        m.departure = static_cast<float>(departure * std::numbers::pi / 32768.0);
    if (m.road_point) {
        // With the road the maneuver leads onto known, its exit, road and towards texts say it.
        nav_road_net_rec rec{};
        char exit[kName + 1] = {}, road[kName + 1] = {}, towards[kName + 1] = {};
        // Both lookups must succeed; the names are found from the record that the first one fills.
        if (nav_road_get_mnvr_road(index, &rec) &&
            nav_road_get_mnvr_names(&rec, key.map_key, kName + 1, exit, road, towards)) {
            cdp_nav_road r{m, std::string(exit, ::strnlen(exit, kName)),
                           std::string(road, ::strnlen(road, kName)),
                           std::string(towards, ::strnlen(towards, kName))};
            std::string text = cdp_nav_text_road(r);
            if (!text.empty())
                return text;
        }
    }
    return cdp_nav_text_maneuver(m);
}

// Finds the entry and its waypoint, then chooses the wording. An empty answer means that there is
// nothing to say, and the callers show the placeholder or an empty text.
std::string CDP_NavTextField::Build() {
    const std::uint8_t kind = nav_get_rte_kind();
    // A following field looks up its entry on each build, so it moves on by itself as maneuvers
    // are passed. Without a route it returns to the follow marker, which gives an empty text
    // below.
    if (m_follow_next)
        m_index =
            kind != 0 ? nav_road_via_to_mnvr(nav_road_get_next_via_ord()) : CDP_NAV_FOLLOW_NEXT;
    if (m_index == CDP_NAV_FOLLOW_NEXT || m_index == NAV_NONE)
        return "";
    const std::uint8_t route = nav_get_rte_idx();
    std::uint16_t wpt = 0xFFFF, count = 0;
    bool have_count = false;
    if (route != NAV_NO_ROUTE && entry_wpt(route, m_index, &wpt)) {
        have_count = udb_rte_get(87, route, &count) == 11;
        // An index beyond the route, as after a shorter route was loaded, is treated as no
        // waypoint.
        if (!have_count || count <= m_index)
            wpt = 0xFFFF;
        else if (count == 0)
            tsk_assert_warn(kNavTextFieldFile, __LINE__);
    } else if (kind == 2) {
        // Going to one point: the destination is the only entry.
        wpt = nav_get_dest_wpt();
        count = 1;
        have_count = true;
    }
    if (wpt == 0xFFFF)
        return "";
    const bool road_point = dbm_wpt_get_kind(wpt) == 10;
    // The sum is made in int, so it cannot wrap around to 0 at the largest index.
    const bool last = have_count && m_index + 1 == count;
    // The starting entry is kept out of the destination and via wordings unless it is a road
    // point; a plain first waypoint goes straight to WaypointText.
    if (m_index != 0 || road_point) {
        if (last && (m_route_view || AlertOn() || nav_get_approach_flag()))
            return DestinationText(wpt);
        if (!road_point)
            return IsAfterViaManeuver(m_index) && !last ? ViaText(m_index, count, wpt)
                                                        : WaypointText(m_index, count, wpt);
        return ManeuverText(m_index, count, wpt);
    }
    return WaypointText(m_index, count, wpt);
}

void CDP_NavTextField::ShowText(const std::string &text) {
    // The low four style bits are taken from the initial style again, while the other bits keep
    // their current state.
    const std::uint32_t style = (GetStyle() & ~0xFu) | (m_initial_style & 0xFu);
    m_style = style;
    // At least 1, because the height divides the field's height below.
    const int line = std::max(cdp_font_line_height(style, m_variant), 1);
    RECT r{};
    GetClientRect(&r);
    // At least one line is shown even in a field too low for it. A height of 40 with a border of 2
    // and lines of 12 gives 3 lines.
    const int lines = std::max((r.bottom - r.top - GetVertBorderSize()) / line, 1);
    const std::string &shown = text.empty() ? m_placeholder : text;
    // Without a font text for this style the wrapping is skipped and the text is set as it is.
    if (cdp_font_style_text(style, m_variant) == nullptr) {
        SetText(shown.c_str(), 1, true);
        return;
    }
    SetWrappedText(shown.c_str(), r.right - r.left, static_cast<std::uint32_t>(lines));
}

void CDP_NavTextField::Update(std::uint32_t flags) {
    const std::string text = Build();
    // Flags other than 0 just set the text: no timer, no placeholder and no wrapping. SetManeuver
    // uses this for a forced change.
    if (flags != 0) {
        SetText(text.c_str(), 1, false);
        return;
    }
    // Started once, on the first normal update of a realized field; m_timer keeps later updates
    // from starting it again.
    if (m_timer == 0 && IsRealized()) {
        CDP_GFXField::SetTimer(CDP_NAV_TEXT_TIMER, 3000);
        m_timer = CDP_NAV_TEXT_TIMER;
    }
    ShowText(text);
}

void CDP_NavTextField::Notify(CDP_EventCode code, std::uintptr_t arg) {
    if (code == CDP_EVT_NEW_FIX) {
        // A new fix fills a field that has no text yet; one that has text waits for its timer or a
        // route event, so fixes do not cause a rebuild each time.
        if ((!m_has_text || m_text.empty()) && IsRealized())
            Update(0);
    } else if (code == CDP_EVT_DISPLAY || code == CDP_EVT_UNITS ||
               (code >= CDP_EVT_PREPARE && code <= CDP_EVT_ROUTE_CHANGED)) {
        const std::uint16_t count = nav_road_get_cur_mnvr();
        // Rebuilds just when navigation reports a current maneuver and this field's entry lies
        // before it. The events handled here are not passed on to the base class.
        if (count != NAV_NONE && m_index < count)
            Update(0);
    } else {
        CDP_TextField::Notify(code, arg);
    }
}

void CDP_NavTextField::DrawContent(const RECT *area) {
    if (!m_has_text) {
        // Within a drawing pass: the text is stored, not redrawn.
        const std::string text = Build();
        // Must come before the base class draws, as that is what puts the text on the screen.
        // Update is avoided here because it would also start the timer and wrap the text.
        SetText((text.empty() ? m_placeholder : text).c_str(), 2, false);
    }
    CDP_TextField::DrawContent(area);
}

void CDP_NavTextField::OnResize() {
    RECT r{};
    GetClientRect(&r);
    // An empty rectangle gives no width to wrap to. Otherwise the whole text is rebuilt, since the
    // choice of direction form depends on the width too.
    if (r.right > r.left && r.bottom > r.top)
        Update(0);
}

void CDP_NavTextField::OnTimer(std::uint32_t id) {
    // A zero m_timer means that none was started, so a stray id of 0 does not cause an update.
    if (m_timer != 0 && id == m_timer)
        Update(0);
}
