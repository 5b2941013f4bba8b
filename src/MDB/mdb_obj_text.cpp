// The display text of a map object: its label, or for unnamed marine objects a depth, a height, a
// depth range or a chart name made from the extended attribute record, in the user's units.

#include "MDB/mdb_ext.h"
#include "MDB/mdb_obj.h"
#include "SYS/sys.h"
#include "UTL/utl.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Builds the string in stages, each tried only while the output buffer is still empty: the
// object's own label, then text computed from the decoded attribute record, then the type name if
// the options ask for it. The helpers convert metres to the user's unit, format them and copy the
// result within the buffer. A branch that cannot produce usable text leaves the buffer empty, and
// that emptiness sends control on to the type name and decides the return value.
constexpr txt_id kMax = 920, kDepth = 878, kHeight = 893, kChart = 869, kChartBorder = 860;
constexpr float kMissing = 9.9e24f;

// Values are tested both before and after conversion, since scaling can push a number past the
// limit; NaN, infinities and magnitudes from 9.9e24 up all count as absent.
bool usable(float v) {
    return std::isfinite(v) && std::fabs(v) < kMissing;
}

// The object's type and subtype by its label source kind (false for other records).
bool obj_type(void *record, mdb_lbl_src kind, std::uint16_t *type, std::uint8_t *subtype) {
    const mdb_rgn_obj *o = nullptr;
    if (kind == MDB_LBL_POINT || kind == MDB_LBL_AREA)
        o = static_cast<const mdb_rgn_obj *>(record);
    else if (kind == MDB_LBL_LINE)
        o = &static_cast<const mdb_rgn_ref_obj *>(record)->obj;
    if (!o)
        return false;
    *type = o->type;
    *subtype = o->subtype;
    return true;
}

// Metres in the unit of a settings choice: the value and its suffix.
float in_unit(float metres, std::uint8_t unit, const char **suffix, bool lower) {
    std::uint8_t id = 0;
    if (unit == UTL_CNVT_FATHOMS) {
        id = UTL_CNVT_FATHOMS;
        *suffix = lower ? "fa" : "FA";
    } else if (unit == UTL_CNVT_FEET || unit == UTL_CNVT_KFEET) {
        // Both foot settings show plain feet here, so the conversion gets the FEET id for either.
        id = UTL_CNVT_FEET;
        *suffix = lower ? "ft" : "FT";
    } else {
        *suffix = lower ? "m" : "M";
        return metres;
    }
    float out = metres;
    utl_cnvt(&out, &metres, id, UTL_TO_DISPLAY);
    return out;
}

// A depth range's unit: 8 stays in metres here.
float in_depth_unit(float metres, std::uint8_t unit, const char **suffix, bool lower) {
    return in_unit(metres, unit == UTL_CNVT_KFEET ? std::uint8_t{UTL_CNVT_METRES} : unit, suffix,
                   lower);
}

std::string number(float v, int decimals) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, static_cast<double>(v));
    return buf;
}

void put(char *out, unsigned size, const std::string &s) {
    if (size == 0)
        return;
    // Keeps one byte for the terminator and cuts longer text: size 8 takes at most 7 bytes of s.
    const std::size_t n = std::min<std::size_t>(s.size(), size - 1);
    std::memcpy(out, s.data(), n);
    out[n] = '\0';
}

} // namespace

int mdb_obj_text(mdb_map_ctx *ctx, void *record, mdb_lbl_src kind, char *out, unsigned size,
                 const std::uint8_t *ext, std::uint32_t options) {
    if (!out || size == 0)
        return 1;
    out[0] = '\0';
    // The type name is held back here; otherwise it would fill the buffer and the attribute text
    // would never be tried.
    mdb_obj_lbl_get(ctx, record, kind, out, size, options & ~MDB_LBL_O_TYPE);
    if (out[0] == '\0' && ext) {
        mdb_ext_attr a;
        mdb_ext_attr_get(ext, &a);
        const bool abbr = options & MDB_LBL_O_ABBR;
        const bool lower = options & MDB_LBL_O_MIXED;
        std::uint16_t type = 0;
        std::uint8_t subtype = 0;
        const bool typed = obj_type(record, kind, &type, &subtype);
        const sys_settings set = sys_set_get();
        switch (a.kind) {
        case 2:
        case 3:
        case 9: {
            if (a.kind == 9 && a.code2 != 5)
                break;
            // An untyped record passes unchecked, and the abbreviated form ignores the result
            // altogether.
            bool qualifies = true;
            if (typed) {
                if (kind == MDB_LBL_POINT)
                    qualifies = type == 0x103 && subtype <= 3;
                else if (kind == MDB_LBL_LINE)
                    qualifies = type == 0x43;
                else
                    qualifies = type == 0x83;
            }
            if (!abbr && !qualifies)
                break;
            float metres = 0;
            if (mdb_ext_val_metres(0x40, ext, &metres) != 0 || !usable(metres))
                break;
            const char *suffix = "";
            const std::uint8_t unit = set.cnvt[a.kind == 3 ? SYS_CNVT_ELEVATION : SYS_CNVT_DEPTH];
            const float v = in_unit(metres, unit, &suffix, lower);
            if (!usable(v))
                break;
            // One decimal strictly between -10 and 10, judged before rounding: 4.27 gives 4.3,
            // 12.6 gives 13, and 9.96 gives 10.0.
            std::string s = number(v, v > -10 && v < 10 ? 1 : 0);
            if (!abbr)
                s += suffix;
            // A number is dropped rather than cut, because a shortened one would read as a
            // different value: "120m" needs a size of at least 6.
            if (s.size() + 1 >= size)
                break;
            if (!abbr) {
                // Words go in whole or not at all: after "3.5m" a five-letter word needs a size of
                // at least 12.
                auto add = [&](txt_id id) {
                    const std::string w = txt_get(id);
                    if (s.size() + 2 + w.size() < size)
                        s += " " + w;
                };
                if (kind == MDB_LBL_AREA && typed && type == 0x83)
                    add(kMax);
                add(a.kind == 2 ? kDepth : kHeight);
            }
            put(out, size, s);
            return 0;
        }
        case 7:
        case 8: {
            const mdb_lbl_ref ref = a.label[1] != 0 ? a.label[1] : a.label[2];
            if (ref != MDB_LBL_NONE)
                mdb_lbl_read(ctx, ref, out, size, options);
            break;
        }
        case 11: {
            mdb_lbl_attr rec{};
            rec.number = a.value1;
            if (mdb_lbl_attr_read(ctx, &rec) != 0)
                break;
            std::string s =
                txt_get(kind == MDB_LBL_LINE && typed && type == 0x41 && subtype == 9 ? kChartBorder
                                                                                      : kChart);
            // Goes on only with room for a space, one character of the name and the terminator; if
            // the name cannot be read, the chart word stands alone.
            if (s.size() + 2 < size) {
                std::string label(size, '\0');
                if (mdb_lbl_read(ctx, rec.label1, label.data(), size, options) == 0) {
                    s += ' ';
                    s.append(label.c_str());
                }
            }
            put(out, size, s);
            break;
        }
        case 13: {
            float first = 0, second = 0;
            if (mdb_ext_val_metres(0x42, ext, &first) != 0 ||
                mdb_ext_val_metres(0x41, ext, &second) != 0 || !usable(first) || !usable(second))
                break;
            const std::uint8_t unit = set.cnvt[SYS_CNVT_DEPTH];
            const char *suffix = "";
            const float a1 = in_depth_unit(first, unit, &suffix, lower);
            const float a2 = in_depth_unit(second, unit, &suffix, lower);
            if (!usable(a1) || !usable(a2))
                break;
            // The first value sets the decimals for both ends so that they match: 5.2 and 14.6
            // give 5.2 - 14.6, while 12.4 and 30.7 give 12 - 31.
            const int decimals = a1 > -10 && a1 < 10 ? 1 : 0;
            std::string s1 = number(a1, decimals), s2 = number(a2, decimals);
            if (!abbr) {
                s1 += suffix;
                s2 += suffix;
            }
            // A range that does not fit becomes a star, since a cut one could pass for a single
            // depth.
            put(out, size, s1.size() + s2.size() + 4 < size ? s1 + " - " + s2 : "*");
            break;
        }
        default:
            break;
        }
    }
    if (out[0] == '\0' && (options & MDB_LBL_O_TYPE))
        mdb_obj_lbl_get(ctx, record, kind, out, size, options);
    // Success is judged by the buffer, not by the status of the reads above.
    return out[0] ? 0 : 1;
}
