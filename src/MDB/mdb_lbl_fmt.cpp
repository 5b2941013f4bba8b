// What a decoded label becomes on the screen: alternative names, shield prefixes, abbreviations,
// numbers in the user's units; the choice among a road's labels and its direction letter; the type
// names of unlabelled objects and the release text of a map product.

#include "MDB/mdb_addr.h"
#include "MDB/mdb_lbl.h"
#include "MDB/mdb_lbl_int.h"
#include "MDB/mdb_obj.h"
#include "MDB/mdb_smbl.h"

#include "RTE/rte_net.h"
#include "SYS/sys.h"
#include "UTL/utl.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// 0x1D parts the main name from the alternative one. 0x1E or 0x1B opens an abbreviation, 0x1F or
// 0x1C closes it, and the first of each pair shows as a blank in plain text while the second
// vanishes.
constexpr char kAlt = 0x1D;
constexpr char kAbbrStart = 0x1E, kAbbrEnd = 0x1F; // also separate numbers
constexpr char kAbbrStart2 = 0x1B, kAbbrEnd2 = 0x1C;

bool is_shield(char c) {
    return c >= 0x01 && c <= 0x06;
}

// Writes text into buf (capacity size), cut to fit.
void put(char *buf, unsigned size, const std::string &text) {
    // Callers must pass a size of at least 1, since size - 1 wraps at 0. The text comes in as a
    // separate string, so it may have been built from buf itself.
    const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
}

// The settings' unit choice for depths (true) or elevations.
std::uint8_t unit_choice(bool depth) {
    return sys_set_get().cnvt[depth ? SYS_CNVT_DEPTH : SYS_CNVT_ELEVATION];
}

// The number at the start of s (feet) converted for display; *ok false when s is left alone.
std::string convert(const std::string &s, bool depth, bool show, bool *ok) {
    *ok = false;
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    const std::string rest = s.substr(i);
    // The length counts everything after the leading blanks, not only digits: "12345" is
    // converted, "123456" comes back as it was. This also keeps the number small enough for the
    // int conversion below.
    if (rest.size() >= 6)
        return s;
    const std::uint8_t u = unit_choice(depth);
    float factor = 0;
    const char *unit = nullptr;
    if (u == UTL_CNVT_KM || u == UTL_CNVT_METRES) {
        factor = 0.3048037f;
        unit = " M";
    } else if (depth && u == UTL_CNVT_FATHOMS) {
        // Fathoms are offered for depths only: 60 feet times 0.16666667 gives "10 FA". An
        // elevation with this setting falls through to feet.
        factor = 0.16666667f;
        unit = " FA";
    }
    if (!unit) {
        *ok = true;
        // Feet need no arithmetic, so the digits are not parsed. Only the leading blanks go and,
        // when asked, " FT" is added.
        return show ? rest + " FT" : rest;
    }
    std::size_t k = 0;
    if (k < rest.size() && rest[k] == '-')
        ++k;
    const std::size_t digits = k;
    while (k < rest.size() && rest[k] >= '0' && rest[k] <= '9')
        ++k;
    if (k == digits)
        return s; // no number: no unit either
    // Only the sign and the digits go into the result; what follows the number in the text is
    // dropped.
    const long feet = std::strtol(rest.substr(0, k).c_str(), nullptr, 10);
    char num[24];
    std::snprintf(num, sizeof num, "%d%s",
                  static_cast<int>(mth_round_f(static_cast<float>(feet) * factor)),
                  show ? unit : "");
    *ok = true;
    return num;
}

// The conversion of a text at its start, within size; a leading 0x1F marks one of several
// numbers and becomes ", ".
void unit_text(char *text, unsigned size, bool show, bool depth) {
    if (size < 2)
        return;
    std::string s = text;
    std::string pre;
    // The mark is taken off before the conversion, which expects blanks, a sign or a digit at the
    // start.
    if (!s.empty() && s[0] == kAbbrEnd) {
        pre = ", ";
        s.erase(0, 1);
    }
    bool ok = false;
    const std::string out = pre + convert(s, depth, show, &ok);
    // Without a mark, a text that is no convertible number stays untouched. With one it is still
    // rewritten, so that ", " replaces the control byte even before plain words.
    if (!ok && pre.empty())
        return;
    // A result that does not fit is dropped whole and the old text stays, because a cut number
    // would read as a different value.
    if (out.size() + 1 <= size)
        put(text, size, out);
}

// Every 0x1E a blank, every number after a 0x1F converted.
void unit_marks(char *text, unsigned size, bool depth) {
    // These blanks are written straight into the label, so they stay even when no 0x1F follows and
    // the function returns early.
    for (char *p = text; *p; ++p)
        if (*p == kAbbrStart)
            *p = ' ';
    const std::string s = text;
    std::size_t at = s.find(kAbbrEnd);
    if (at == std::string::npos)
        return;
    std::string out = s.substr(0, at);
    while (at != std::string::npos) {
        const std::size_t next = s.find(kAbbrEnd, at + 1);
        // Each part keeps its leading 0x1F, which makes unit_text put ", " before it. With feet
        // set, "A", 0x1F, "100", 0x1F, "200" becomes "A, 100 FT, 200 FT".
        std::string part = s.substr(at, next == std::string::npos ? std::string::npos : next - at);
        std::string buf = part;
        // The extra 32 bytes leave room for the separator and the unit. They are zeros, so the
        // part is terminated and c_str() below takes just the converted text.
        buf.resize(part.size() + 32);
        unit_text(buf.data(), static_cast<unsigned>(buf.size()), true, depth);
        out += buf.c_str();
        at = next;
    }
    if (out.size() + 1 <= size)
        put(text, size, out);
}

// Replaces the shield code in text[0] with its prefix. The caller has checked that the code is 1
// to 6, so the prefix has at least one character and out.back() is valid.
void shield_prefix(char *text, unsigned size, std::uint32_t options) {
    const char *pfx =
        (options & MDB_LBL_O_ABBR)
            ? " "
            : mdb_lbl_shield_pfx(static_cast<unsigned char>(text[0]), !(options & MDB_LBL_O_HWY));
    const std::string rest = text + 1;
    // A label with its own abbreviation start gets no second one here, as the later steps look for
    // the first mark.
    const bool marked =
        rest.find(kAbbrStart) != std::string::npos || rest.find(kAbbrStart2) != std::string::npos;
    std::string out = pfx;
    if (options & MDB_LBL_O_SHIELD_END) {
        // The end mark takes the place of the prefix's last character when nothing follows, and
        // otherwise goes between prefix and number: code 2 with "50" gives "US ", 0x1B, "50".
        if (!marked) {
            if (rest.empty())
                out.back() = kAbbrStart2;
            else
                out += kAbbrStart2;
            // When the prefix fills the buffer the mark still ends what is kept of it.
            if (size >= 2 && out.size() > size - 1)
                out[size - 2] = kAbbrStart2;
        }
        out += rest;
    } else {
        // The one-blank prefix turns into 0x1E, so abbreviate() then keeps all that follows: code
        // 1 with "95" becomes 0x1E, "95" and ends as "95".
        if ((options & MDB_LBL_O_ABBR) && !marked)
            out.back() = kAbbrStart;
        out += rest;
    }
    put(text, size, out);
}

// Reduces the label to its abbreviated form, chosen by the first mark found. Without a mark the
// whole text stays.
void abbreviate(char *text) {
    const std::size_t at = std::strcspn(text, "\x1E\x1F\x1B\x1C");
    const char c = text[at];
    if (c == '\0')
        return;
    // A closing mark with no opening one before it means that the abbreviation began at the start
    // of the text.
    if (c == kAbbrEnd || c == kAbbrEnd2) {
        text[at] = '\0';
        return;
    }
    const char *from = text + at + 1;
    const std::size_t n = std::strcspn(from, "\x1F\x1C");
    std::string out;
    // A shield code that was not expanded stands before the opening mark, so it is carried over by
    // hand; otherwise the number would lose its shield.
    if (is_shield(text[0]) && at > 0)
        out += text[0];
    out.append(from, n);
    // The result fits without a size check: at least the opening mark is gone and nothing was
    // added.
    std::memcpy(text, out.c_str(), out.size() + 1);
}

// Keeps what follows the first 0x1F or 0x1C; a label without either becomes empty.
void after_mark(char *text) {
    const std::size_t at = std::strcspn(text, "\x1F\x1C");
    if (text[at] == '\0') {
        text[0] = '\0';
        return;
    }
    // 0x1C is skipped, while 0x1F is kept and turned into a blank below: "A", 0x1F, "B" gives "
    // B", but "A", 0x1C, "B" gives "B".
    std::string out = text + at + (text[at] == kAbbrEnd2 ? 1 : 0);
    if (!out.empty() && out[0] == kAbbrEnd)
        out[0] = ' ';
    std::memcpy(text, out.c_str(), out.size() + 1);
}

// Works in place: the write position cannot pass the read position, since each byte yields one
// byte or none.
void lbl_fmt_plain(char *text) {
    char *w = text;
    for (const char *r = text; *r; ++r) {
        if (*r == kAbbrStart2 || *r == kAbbrEnd2)
            continue;
        *w++ = (*r == kAbbrStart || *r == kAbbrEnd) ? ' ' : *r;
    }
    *w = '\0';
}

} // namespace

const char *mdb_lbl_shield_pfx(unsigned kind, bool short_form) {
    switch (kind) {
    case 1:
        return "I-";
    case 2:
        return "US ";
    case 3:
        return "HWY ";
    case 4:
    case 5:
    case 6:
        return short_form ? " " : "HWY ";
    case 32:
        return txt_get(1060);
    default:
        return "";
    }
}

void mdb_lbl_fmt(char *text, unsigned size, std::uint32_t options) {
    if (size == 0)
        return;
    // The alternative name is settled first, so the later steps see one name only. When there is
    // no alternative, MDB_LBL_O_ALT keeps the main name and MDB_LBL_O_ALT_ONLY empties the text.
    if (!(options & MDB_LBL_O_RAW)) {
        char *alt = std::strchr(text, kAlt);
        if (!alt) {
            if (options & MDB_LBL_O_ALT_ONLY)
                text[0] = '\0';
        } else if (options & (MDB_LBL_O_ALT | MDB_LBL_O_ALT_ONLY)) {
            // Source and target overlap, hence memmove; the added 1 takes the terminator along.
            std::memmove(text, alt + 1, std::strlen(alt + 1) + 1);
        } else {
            *alt = '\0';
        }
    }
    // Must come before the steps below, because the prefix may bring in marks that they consume.
    if ((options & MDB_LBL_O_SHIELD) && is_shield(text[0]))
        shield_prefix(text, size, options);

    // Just one of the following steps runs, the first whose bit is set. With an elevation or depth
    // bit, MDB_LBL_O_ABBR therefore only hides the unit and does not shorten the label. The plain
    // step is skipped for MDB_LBL_O_SHIELD_END so that the 0x1B reaches the caller.
    const bool show = !(options & MDB_LBL_O_ABBR);
    if (options & MDB_LBL_O_ELEV)
        mdb_lbl_unit_m(text, size, show);
    else if (options & MDB_LBL_O_DEPTH)
        mdb_lbl_unit_ft(text, size, show);
    else if (options & MDB_LBL_O_ABBR)
        abbreviate(text);
    else if (options & MDB_LBL_O_AFTER_MARK)
        after_mark(text);
    else if (options & MDB_LBL_O_ELEV_MARKS)
        unit_marks(text, size, false);
    else if (options & MDB_LBL_O_DEPTH_MARKS)
        unit_marks(text, size, true);
    else if (!(options & (MDB_LBL_O_RAW | MDB_LBL_O_SHIELD_END)))
        lbl_fmt_plain(text);
}

// Picks the depth setting, not a fixed unit: the output may be feet, metres or fathoms.
void mdb_lbl_unit_ft(char *text, unsigned size, bool show_unit) {
    unit_text(text, size, show_unit, true);
}

// Picks the elevation setting: the output is metres or feet.
void mdb_lbl_unit_m(char *text, unsigned size, bool show_unit) {
    unit_text(text, size, show_unit, false);
}

// ---------------------------------------------------------------------------------------------
// Road labels

bool mdb_lbl_prefix_match(const char *text, std::uint8_t road_class, unsigned index) {
    const unsigned c = road_class & 0x0F;
    if (c == 6)
        return false;
    // Classes 1 to 4 accept only the labels before position class - 1: class 3 takes indexes 0 and
    // 1, class 1 takes none.
    if (c >= 1 && c <= 4 && index + 1 >= c)
        return false;
    const auto first = static_cast<unsigned char>(text[0]);
    if (first == 0 || (first >= 2 && first <= 6))
        return false;
    // Code 1 is the only shield code that may pass as a name, and only with a letter or digit
    // right after it.
    if (first == 1) {
        const auto next = static_cast<unsigned char>(text[1]);
        const bool alnum = (next >= '0' && next <= '9') || (next >= 'A' && next <= 'Z') ||
                           (next >= 'a' && next <= 'z');
        if (!alnum)
            return false;
    }
    // Class 0 also refuses labels that start like a road number, such as "CO RD 12". The
    // comparison is case-sensitive.
    if (c == 0) {
        static const char *const kNumbers[] = {"BIA-", "BLM-",        "CO HWY ",     "CO RD ",
                                               "CR-",  "FOREST RTE ", "INDIAN RTE ", "NF-",
                                               "SH ",  "SR-",         "TH "};
        for (const char *p : kNumbers)
            if (std::strncmp(text, p, std::strlen(p)) == 0)
                return false;
    }
    return true;
}

// Walks the labels in order and keeps the best so far: a usable name in the user's language ends
// the search, then comes any usable name, then a label in that language, and last the road's first
// label. The index returned is the position within the road left in *road_ref.
int mdb_lbl_road_best(mdb_map_ctx *ctx, std::uint32_t *road_ref, mdb_lbl_ref *label_out,
                      std::uint8_t *index_out, bool follow, bool prefer_shield) {
    *label_out = MDB_LBL_NONE;
    *index_out = 0;
    mdb_net_road_rec rec{};
    rec.road = *road_ref;
    // Only a failure on the starting road is reported. Later failures end the walk and return 0
    // with the choice made so far.
    if (int rc = mdb_net_road_read(ctx, &rec, 0, nullptr, 0))
        return rc;
    *label_out = rec.labels[0].lbl;
    const std::uint8_t lang = mdb_lbl_lang_get();
    bool name_chosen = false, lang_chosen = false;
    // Further roads carry more labels of the same road; a damaged chain must not run for ever.
    constexpr unsigned kMaxFurther = 8;
    // One place for the starting road and one for each further road; the test on roads below stops
    // the walk before the array overflows.
    std::uint32_t seen[kMaxFurther + 1] = {rec.road};
    unsigned roads = 1;
    for (unsigned i = 0;; ++i) {
        // i counts labels across all roads, four to each, so i = 4 is the first label of the
        // second road.
        if (i > 0 && i % 4 == 0) {
            if (!follow || roads > kMaxFurther)
                break;
            mdb_addr_info addr{};
            if (mdb_net_addr_info(ctx, &rec, &addr) != 0)
                break;
            const std::uint32_t further = mdb_addr_link(addr);
            if (further == MDB_NONE)
                break;
            bool again = false;
            // A link back to a road already visited would repeat the same labels, so it ends the
            // walk.
            for (unsigned k = 0; k < roads; ++k)
                again = again || seen[k] == further;
            if (again)
                break;
            mdb_net_road_rec next{};
            next.road = further;
            if (mdb_net_road_read(ctx, &next, 0, nullptr, 0) != 0)
                break;
            rec = next;
            seen[roads++] = further;
        }
        const unsigned j = i % 4;
        const mdb_lbl_ref lbl = rec.labels[j].lbl;
        // An unused slot ends the whole search, not just this road. Further roads are therefore
        // reached only when all four labels of the current one are in use.
        if (lbl == MDB_LBL_NONE || lbl == MDB_LBL_EMPTY)
            break;
        // Eleven characters and the terminator are enough to test the longest prefixes, "FOREST
        // RTE " and "INDIAN RTE ". No shield option is passed, so the shield code is still in
        // text[0].
        char text[12];
        if (mdb_lbl_read(ctx, lbl, text, sizeof text, 0) != 0)
            text[0] = '\0';
        // Language 0 accepts any label, so the first usable name then ends the search.
        const bool matches = lang == 0 || lang == rec.lbl_lang[j];
        auto choose = [&] {
            *label_out = lbl;
            *index_out = static_cast<std::uint8_t>(j);
            *road_ref = rec.road;
        };
        // Only the very first label of the starting road can win as a shield.
        if (i == 0 && prefer_shield && is_shield(text[0])) {
            choose();
            break;
        }
        if (mdb_lbl_prefix_match(text, rec.lbl_use, j)) {
            // The first usable name is taken in any language, and a later one replaces it only in
            // the user's language. With language 2 and names in languages 1, 1 and 2, the third is
            // chosen.
            if (!name_chosen || matches) {
                choose();
                name_chosen = true;
            }
            if (matches)
                break;
        } else if (matches && !name_chosen && !lang_chosen) {
            // A fallback for labels unfit as names: the first in the user's language is held until
            // a usable name turns up.
            choose();
            lang_chosen = true;
        }
    }
    return 0;
}

bool mdb_lbl_road_dir(mdb_map_ctx *ctx, const mdb_rgn_ref_obj *obj, char *text, unsigned size) {
    if (obj->net_ref == MDB_NONE || obj->obj.label == MDB_LBL_NONE)
        return false;
    const std::size_t n = std::strlen(text);
    // Room for the blank, the letter and the terminator. The text is unchanged whenever the result
    // is false.
    if (n + 3 > size)
        return false;
    mdb_net_road_rec rec{};
    rec.road = obj->net_ref;
    if (mdb_net_road_read(ctx, &rec, 0, nullptr, 0) != 0)
        return false;
    static const char kLetters[] = "NSEWNSEO";
    for (unsigned i = 0; i < 4; ++i) {
        // The direction belongs to one label of the road, so the slot is found by comparing the
        // label reference with the polyline's own.
        if (rec.labels[i].lbl != obj->obj.label)
            continue;
        const unsigned d = rec.lbl_dir[i];
        // Values outside 1 to 8 have no letter, and the check keeps d - 1 inside kLetters: 3 gives
        // " E", 8 gives " O".
        if (d < 1 || d > 8)
            return false;
        text[n] = ' ';
        text[n + 1] = kLetters[d - 1];
        text[n + 2] = '\0';
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Type names

namespace {

// Both ends of the range are included.
struct TypeText {
    std::uint16_t lo, hi;
    txt_id text;
};

// The first matching row wins and all rows are scanned, so the tables need no order but their
// ranges should not overlap.
txt_id lookup(const TypeText *rows, std::size_t n, std::uint16_t type, txt_id dflt) {
    for (std::size_t i = 0; i < n; ++i)
        if (type >= rows[i].lo && type <= rows[i].hi)
            return rows[i].text;
    return dflt;
}

constexpr txt_id kLineText = 1126, kAreaText = 983, kPointText = 1174;

// Names of the extended types come from their symbol tables, those of point kinds from the
// object-kind names.
txt_id ext_line_name(std::uint16_t type, std::uint8_t subtype) {
    return mdb_smbl_line_txt(type, subtype);
}
txt_id ext_area_name(std::uint16_t type, std::uint8_t subtype) {
    return mdb_smbl_pnt_txt(type, subtype);
}
txt_id point_kind_name(unsigned kind, std::uint16_t type, std::uint8_t subtype) {
    if (kind == 0)
        return mdb_smbl_txt(type, subtype);
    return mdb_typ_name(static_cast<std::uint8_t>(kind), type, subtype, nullptr);
}

} // namespace

txt_id mdb_lbl_line_txt(std::uint16_t type, std::uint8_t subtype) {
    static constexpr TypeText kRows[] = {
        {1, 6, 837},   {7, 7, 815},   {8, 9, 835},    {10, 10, 846},  {11, 11, 837},
        {12, 12, 838}, {20, 20, 834}, {22, 22, 1241}, {24, 24, 1228}, {26, 27, 819},
        {28, 28, 843}, {29, 29, 817}, {30, 30, 824},  {31, 31, 836},  {32, 37, 816},
        {38, 38, 821}, {39, 39, 839}, {40, 40, 832},  {41, 41, 833}};
    // The subtype matters only for these extended types; the table goes by type alone. Gaps such
    // as 21, 23 and 25 get kLineText.
    if (type >= 64 && type <= 71)
        return ext_line_name(type, subtype);
    return lookup(kRows, std::size(kRows), type, kLineText);
}

txt_id mdb_lbl_area_txt(std::uint16_t type, std::uint8_t subtype) {
    static constexpr TypeText kRows[] = {
        {1, 3, 1028},   {4, 4, 825},    {5, 5, 831},    {6, 6, 830},    {7, 7, 797},
        {8, 8, 1206},   {9, 9, 1134},   {10, 10, 845},  {11, 11, 1097}, {12, 12, 820},
        {13, 13, 826},  {14, 14, 814},  {20, 23, 1163}, {30, 32, 1163}, {24, 24, 1085},
        {25, 25, 842},  {26, 26, 1023}, {40, 40, 828},  {50, 50, 828},  {60, 64, 1109},
        {66, 68, 1109}, {65, 65, 841},  {70, 73, 836},  {76, 76, 822},  {77, 77, 1084},
        {78, 78, 829},  {79, 79, 840},  {80, 80, 1274}, {81, 81, 847},  {82, 82, 844},
        {83, 83, 1069}};
    // Tested before the table, which has no rows for 128 to 135; they would otherwise get
    // kAreaText.
    if (type >= 128 && type <= 135)
        return ext_area_name(type, subtype);
    return lookup(kRows, std::size(kRows), type, kAreaText);
}

txt_id mdb_lbl_point_txt(std::uint16_t type, std::uint8_t subtype, txt_id *prefix) {
    *prefix = 0;
    if (type >= 256 && type <= 265)
        return point_kind_name(0, type, subtype);
    if (type >= 32 && type <= 39)
        return 783;
    // For these types the subtype alone picks the name. Subtype 0 and those above 22 get the
    // general text 1145.
    if (type >= 22 && type <= 27) {
        if (subtype == 1)
            return 1096;
        if (subtype == 2)
            return 1179;
        if (subtype == 3)
            return 1178;
        if (subtype >= 4 && subtype <= 6)
            return 1047;
        if (subtype >= 7 && subtype <= 14)
            return 1259;
        if (subtype >= 15 && subtype <= 22)
            return 1122;
        return 1145;
    }
    if (type == 28)
        return 1153;
    // The only range that sets a prefix; for all others the caller gets 0.
    if (type >= 42 && type <= 48) {
        *prefix = 1263;
        return point_kind_name(20, type, subtype);
    }
    if (type >= 100 && type <= 102)
        return point_kind_name(18, type, subtype);
    return kPointText;
}

void mdb_map_rel_text(const std::uint8_t date[2], char *out, unsigned size) {
    if (size)
        out[0] = '\0';
    const unsigned month = date[0];
    if (month < 1 || month > 12)
        return;
    // The month names have consecutive text ids: month 1 is 468, month 12 is 479.
    const char *m = txt_get(static_cast<txt_id>(468 + month - 1));
    // Six bytes are the blank, four year digits and the terminator. The year byte gives 1900 to
    // 2155, so four digits suffice. This test also stops a zero size before anything is written.
    if (std::strlen(m) + 6 > size)
        return;
    std::snprintf(out, size, "%s %d", m, 1900 + date[1]);
}
