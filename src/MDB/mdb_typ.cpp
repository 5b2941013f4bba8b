// Names of object kinds, point types and subtypes, the point-of-interest categories, the small
// text tables of directions, exits, road sides and marine services, and the attribute lists that
// need no object (123-127).

#include "MDB/mdb_int.h"
#include "MDB/mdb_obj.h"
#include "MDB/mdb_smbl.h"
#include "TSK/tsk.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// The fallback for anything without a name of its own. Most subtype tables also carry it as entry
// 0.
constexpr txt_id kOther = 1159;

// Point-type names 0x00-0x71.
constexpr txt_id kTypeName[0x72] = {
    784,  1113, 1113, 1113, 1113, 1113, 1113, 1137, 1137, 1213, 1213, 1213, 1214, 1028, 784,
    784,  784,  784,  919,  784,  1037, 1037, 1145, 1145, 1145, 1145, 1145, 1145, 1278, 1238,
    1226, 1038, 1061, 1062, 1187, 1203, 1269, 1239, 1270, 1158, 1106, 1015, 1072, 1130, 988,
    1059, 1207, 1204, 1058, 784,  784,  784,  784,  784,  784,  784,  784,  784,  784,  784,
    784,  784,  784,  784,  1085, 1068, 1276, 1134, 1076, 1189, 998,  1007, 1018, 1163, 1168,
    1066, 1103, 1164, 1191, 1208, 1054, 1237, 1198, 1209, 1235, 1043, 1034, 1044, 1190, 797,
    1139, 1004, 1053, 1087, 1182, 1173, 1096, 1101, 1224, 1223, 1131, 1268, 1110, 784,  784,
    784,  784,  784,  784,  784,  1145, 1145, 1044, 1145,
};

// In these tables the index is the subtype, and entry 0 also answers for subtypes past the end.
// Adding a name means appending it; inserting one would shift all that follow.
constexpr txt_id kSub2A[] = {1159, 979,  986,  999, 1025, 1050, 1105, 1064, 1108, 1138,
                             1170, 1202, 1227, 995, 1016, 1075, 1082, 1012, 1220};
constexpr txt_id kSub2B[] = {1159, 1099, 1003, 1017, 1186};
constexpr txt_id kSub2C[] = {1159, 980, 1143, 1116, 1111, 1199, 1162,
                             1279, 984, 1091, 1273, 1171, 1098};
constexpr txt_id kSub2D[] = {1159, 1128, 997, 1142, 1022, 1085, 1210, 1010, 1102, 1236, 1222, 1177};
constexpr txt_id kSub2E[] = {1159, 1051, 1088, 1081, 1206, 1167, 1036, 981, 1100, 1095, 1221, 1033};
constexpr txt_id kSub2F[] = {1159, 990, 991,  992,  978,  1176, 996,  1049, 1089, 1133, 1277, 1165,
                             1188, 994, 1021, 1079, 1166, 1014, 1031, 1183, 1215, 1264, 1249, 1242};
constexpr txt_id kSub30[] = {1159, 1175, 1097, 1027, 1039, 1032, 1008, 1086, 1065};
constexpr txt_id kSub59[] = {1159, 1112, 1136, 1212, 1093};
constexpr txt_id kSub64[] = {1159, 1011, 1013, 1023, 1026, 1029, 1042, 1043, 1097, 1115, 1129, 1140,
                             1141, 1156, 1163, 1176, 1199, 1240, 1241, 1251, 1271, 1094, 1229};
constexpr txt_id kSub65[] = {1159, 985,  1197, 1001, 1006, 1019, 1024, 1040, 1063, 1083,
                             1084, 1092, 1106, 1109, 1181, 1185, 1201, 1225, 1228, 1234};
constexpr txt_id kSub66[] = {1159, 982,  983,  1000, 1002, 1005, 1020, 1030, 1041,
                             1069, 1074, 1078, 1090, 1107, 1114, 1169, 1172, 1180,
                             1184, 1192, 1195, 1211, 1232, 1265, 1274};
// Shared by the six types 0x16 to 0x1B, so a subtype has the same name under each of them.
constexpr txt_id kSubNav[] = {1145, 1070, 1179, 1178, 1046, 1045, 1048, 1261,
                              1258, 1255, 1254, 1262, 1257, 1256, 1260, 1124,
                              1121, 1118, 1125, 1120, 1123, 1117, 1119};
constexpr txt_id kSub1C[] = {1252, 1266, 1230, 1231, 1275, 1155,
                             1151, 1154, 1152, 1193, 1194, 1216};

// Ties a range of types, both ends included, to its name table.
struct SubTable {
    std::uint16_t first, last;
    const txt_id *ids;
    unsigned count;
};
// N is deduced from the array, so the count cannot drift from the table when names are added.
template <unsigned N>
constexpr SubTable typ_sub(std::uint16_t first, std::uint16_t last, const txt_id (&ids)[N]) {
    return {first, last, ids, N};
}
// The ranges do not overlap, so the lookup can stop at the first match.
constexpr SubTable kSubTables[] = {
    typ_sub(0x16, 0x1B, kSubNav), typ_sub(0x1C, 0x1C, kSub1C), typ_sub(0x2A, 0x2A, kSub2A),
    typ_sub(0x2B, 0x2B, kSub2B),  typ_sub(0x2C, 0x2C, kSub2C), typ_sub(0x2D, 0x2D, kSub2D),
    typ_sub(0x2E, 0x2E, kSub2E),  typ_sub(0x2F, 0x2F, kSub2F), typ_sub(0x30, 0x30, kSub30),
    typ_sub(0x59, 0x59, kSub59),  typ_sub(0x64, 0x64, kSub64), typ_sub(0x65, 0x65, kSub65),
    typ_sub(0x66, 0x66, kSub66),
};

struct Dir {
    txt_id short_id, long_id;
};
// Row 0 belongs to direction code 2, as mdb_dir_text subtracts 2.
constexpr Dir kDir[8] = {{1144, 1147}, {1146, 1148}, {1055, 1056}, {1200, 1218},
                         {1196, 1217}, {1233, 1219}, {1267, 1272}, {1150, 1149}};
// Indexed by bit number. The zero ids are bits without a text, which text_of turns into an empty
// string.
constexpr txt_id kExitSvc[8] = {1072, 1077, 1130, 1246, 1159, 0, 0, 1161};
constexpr txt_id kExitFac[14] = {1249, 1244, 1080, 1073, 1130, 993,  1248,
                                 1250, 1018, 1135, 987,  1163, 1173, 1064};
constexpr txt_id kRoadSide[7] = {1147, 1217, 1056, 1272, 1104, 1160, 1009};
constexpr txt_id kTruckSvc[7] = {1245, 1035, 1052, 1021, 1127, 1247, 1157};
constexpr txt_id kMarineSvc[18] = {1007, 1054, 1191, 1168, 1018, 1134, 1077, 798, 799,
                                   800,  1189, 801,  783,  802,  803,  1130, 804, 805};

// A category covers the subtypes of one point type whose bits are set in the mask.
struct CatRow {
    std::uint16_t id, type;
    std::uint32_t mask;
    txt_id singular, plural;
};
// Type 0x2F is split between two rows whose masks are exact complements: bits 2, 4, 8 and 23 go to
// id 6, the others to id 5. A subtype below 32 thus falls into just one of them. The last row,
// type 0xFF, has to stay last because mdb_attr_t1b leaves it out by position.
constexpr CatRow kCats[MDB_POI_CATS] = {
    {0, 0x2A, 0xFFFFFFFF, 1072, 1071}, {1, 0x2B, 0xFFFFFFFF, 1130, 1130},
    {2, 0x2C, 0xFFFFFFFF, 988, 989},   {3, 0x2D, 0xFFFFFFFF, 1059, 1059},
    {4, 0x2E, 0xFFFFFFFF, 1207, 1207}, {5, 0x2F, 0xFF7FFEEB, 1204, 1205},
    {6, 0x2F, 0x00800114, 1243, 1243}, {7, 0x30, 0xFFFFFFFF, 1058, 1057},
    {11, 0x12, 0xFFFFFFFF, 918, 919},  {12, 0x64, 0xFFFFFFFF, 1131, 849},
    {13, 0x65, 0xFFFFFFFF, 1268, 850}, {14, 0x66, 0xFFFFFFFF, 1110, 848},
    {15, 0xFF, 0xFFFFFFFF, 783, 783},
};

// Id 0 means no text and is not looked up.
const char *text_of(txt_id id) {
    return id ? txt_get(id) : "";
}

// A subtype outside its table is logged once per table, type and subtype.
void note_outside(const SubTable &t, std::uint16_t type, std::uint8_t subtype) {
    if (mdb_first_report(t.ids, type, subtype))
        err_log("MDB: subtype %u of type 0x%X has no name\r\n", subtype, type);
}

// Sends each object kind to its own name source: two kinds have one fixed name, areas and lines go
// to the label module, and the point kinds share mdb_poi_sub_name. No text is requested there,
// because mdb_typ_name fetches it from the id.
txt_id name_id(std::uint8_t kind, std::uint16_t type, std::uint8_t subtype) {
    switch (kind) {
    case 15:
        return 823;
    case 1:
        return 813;
    case 3:
        return mdb_lbl_area_txt(type, subtype);
    case 13:
        return mdb_lbl_line_txt(type, subtype);
    case 4:
    case 5:
    case 8:
    case 18:
    case 20:
    case 32:
        return mdb_poi_sub_name(type, subtype, nullptr);
    default:
        return kOther;
    }
}

} // namespace

const mdb_poi_cat *mdb_poi_cat_row(unsigned i) {
    // Built once, on the first call, because the symbols have to be looked up at run time. The
    // rows then stay put, so callers may keep the pointer.
    static const auto rows = [] {
        std::array<mdb_poi_cat, MDB_POI_CATS> r{};
        for (unsigned k = 0; k < MDB_POI_CATS; ++k) {
            const CatRow &c = kCats[k];
            const std::uint16_t *sym = nullptr;
            // 0xFF is only a marker and not a point type, so its symbol is taken from the general
            // lookup.
            if (c.type == 0xFF)
                mdb_typ_symbol(0, 0, MDB_NO_SUBTYPE, &sym);
            else
                mdb_poi_sub_symbol(c.type, MDB_NO_SUBTYPE, &sym);
            r[k] = {c.id, c.type, c.mask, c.singular, c.plural, sym};
        }
        return r;
    }();
    return i < MDB_POI_CATS ? &rows[i] : nullptr;
}

// Finds the name id of a point type and, if text is not null, its string. Types that no branch
// covers keep the fallback id, so there is a result for any input.
txt_id mdb_poi_sub_name(std::uint16_t type, std::uint8_t subtype, const char **text) {
    txt_id id = kOther;
    // Without a subtype the type's own name is used.
    if (subtype == MDB_NO_SUBTYPE) {
        if (type < 0x72)
            id = kTypeName[type];
        else if (type >= 0x100 && type <= 0x109)
            id = mdb_smbl_txt(type, MDB_NO_SUBTYPE);
    } else if (type == 0x29) {
        // With a subtype given, type 0x29 gets the fallback whatever the subtype; its entry in
        // kTypeName serves only the call without one.
        id = kOther;
    } else if (type >= 0x100 && type <= 0x109) {
        id = mdb_smbl_txt(type, subtype);
    } else if (type < 0x72) {
        // Stands for types that have no subtype table.
        id = kTypeName[type];
        for (const SubTable &t : kSubTables)
            if (type >= t.first && type <= t.last) {
                if (subtype >= t.count)
                    note_outside(t, type, subtype);
                // A subtype past the end takes entry 0. For type 0x2B, whose table has five names,
                // subtype 9 is logged and becomes 1159.
                id = t.ids[subtype < t.count ? subtype : 0];
                break;
            }
    }
    if (text)
        *text = text_of(id);
    return id;
}

txt_id mdb_typ_name(std::uint8_t kind, std::uint16_t type, std::uint8_t subtype,
                    const char **text) {
    const txt_id id = name_id(kind, type, subtype);
    if (text)
        *text = text_of(id);
    return id;
}

// Returns the singular name of the first category that holds the subtype, or null if none does.
// For type 0x2F, subtype 3 finds text 1204 and subtype 8 finds 1243.
const char *mdb_poi_cat_text(std::uint16_t type, std::uint8_t subtype) {
    for (const CatRow &c : kCats)
        if (c.type == type && subtype < 32 && (c.mask >> subtype & 1))
            return txt_get(c.singular);
    return nullptr;
}

// Codes 2 to 9 are the eight directions; others give an empty string.
const char *mdb_dir_text(int short_form, unsigned code) {
    if (code < 2 || code > 9)
        return "";
    return txt_get(short_form ? kDir[code - 2].short_id : kDir[code - 2].long_id);
}

// Gives a text only if the bit is set in the caller's mask; the range is tested first so that the
// shift stays valid.
const char *mdb_exit_svc_text(unsigned bit, std::uint32_t mask) {
    if (bit >= 8 || !(mask >> bit & 1))
        return "";
    return text_of(kExitSvc[bit]);
}

// Null past the end, as for road sides, while the marine services below answer with an empty
// string. Callers have to treat the two differently.
const char *mdb_exit_fac_text(unsigned kind) {
    return kind < 14 ? txt_get(kExitFac[kind]) : nullptr;
}

const char *mdb_road_side_text(unsigned code) {
    return code < 7 ? txt_get(kRoadSide[code]) : nullptr;
}

const char *mdb_marine_svc_text(unsigned code) {
    return code < 18 ? txt_get(kMarineSvc[code]) : "";
}

// Fills one of four fixed lists, chosen by the first request's id. The request's size field points
// to the list block and its value field to the count. Any other id, or no block, returns 1 with
// the count set to 0.
int mdb_attr_lists(mdb_attr_req *requests) {
    mdb_attr_req &r = requests[0];
    auto *blk = static_cast<mdb_attr_list_blk *>(r.size);
    auto *count = static_cast<std::uint16_t *>(r.value);
    unsigned n = 0;
    switch (r.id) {
    case 123:
        // These numbers equal the lengths of the tables read in the loop; 126 takes eight entries
        // from kTypeName. A table that changes needs its number changed too.
        n = 14;
        break;
    case 124:
        n = 7;
        break;
    case 125:
        n = 7;
        break;
    case 126:
        n = 8;
        break;
    default:
        if (count)
            *count = 0;
        return 1;
    }
    if (!blk) {
        if (count)
            *count = 0;
        return 1;
    }
    // Cut to what the caller has room for. The count reported is the number written, so a short
    // block is not signalled as an error.
    n = std::min<unsigned>(n, blk->capacity);
    // Static because its address is stored in the caller's block and has to outlast this call.
    static const std::uint16_t kDefault = MDB_SMBL_DEFAULT;
    for (unsigned i = 0; i < n; ++i) {
        // Set anew for each entry, so a list without symbols of its own, such as 124, gets the
        // default.
        const std::uint16_t *sym = &kDefault;
        const char *text = "";
        switch (r.id) {
        case 123:
            // The element type of ids depends on the list: bytes for 123 and 124, 16-bit values
            // for 125 and 126. The caller must supply an array to match.
            if (blk->ids)
                static_cast<std::uint8_t *>(blk->ids)[i] = static_cast<std::uint8_t>(i);
            sym = mdb_exit_fac_symbol(i);
            text = mdb_exit_fac_text(i);
            break;
        case 124:
            if (blk->ids)
                static_cast<std::uint8_t *>(blk->ids)[i] = static_cast<std::uint8_t>(i);
            text = mdb_road_side_text(i);
            break;
        case 125:
            // Here the id is a bit and not an index: entry 3 gets the value 8.
            if (blk->ids)
                static_cast<std::uint16_t *>(blk->ids)[i] = static_cast<std::uint16_t>(1u << i);
            sym = mdb_truck_svc_symbol(i);
            text = txt_get(kTruckSvc[i]);
            break;
        default: // 126
            // The ids are the point types 0x20 to 0x27, named as in mdb_poi_sub_name; the first is
            // text 1061.
            if (blk->ids)
                static_cast<std::uint16_t *>(blk->ids)[i] = static_cast<std::uint16_t>(0x20 + i);
            mdb_poi_sub_symbol(static_cast<std::uint16_t>(0x20 + i), MDB_NO_SUBTYPE, &sym);
            text = txt_get(kTypeName[0x20 + i]);
            break;
        }
        // Each of the three arrays is optional, and a null one is passed over.
        if (blk->symbols)
            blk->symbols[i] = sym;
        if (blk->texts)
            blk->texts[i] = text;
    }
    if (count)
        *count = static_cast<std::uint16_t>(n);
    return 0;
}

// Answers one request of an object of type 0x1B and sets its bit in served. Returns 1, with
// nothing touched, if the key or the index does not fit. As served has 32 bits, the index must be
// below 32.
std::uint32_t mdb_attr_t1b(mdb_obj_key *key, std::uint32_t count, std::uint32_t index,
                           std::uint32_t *served, mdb_attr_req *requests, mdb_find_state *) {
    if (!key || (key->type != 0x1B) || index >= count)
        return 1;
    mdb_attr_req &r = requests[index];
    if (r.id != 127) {
        // Another id after the first: its size record is no category block; it keeps its marker.
        *served |= 1u << index;
        return 0;
    }
    const auto *blk = static_cast<const mdb_attr_cat_blk *>(r.size);
    auto *out_count = static_cast<std::uint16_t *>(r.value);
    unsigned n = 0;
    if (blk) {
        const std::uint32_t cap = blk->capacity;
        // Adds one entry. It does not test the capacity itself, so both loops check n < cap before
        // calling it.
        auto put = [&](const std::uint16_t *sym, const char *text) {
            if (blk->symbols)
                blk->symbols[n] = sym;
            if (blk->texts)
                blk->texts[n] = text;
            ++n;
        };
        // One type lists its subtypes, several list their categories. With no pair, or without
        // masks, the mask is 0 and the list comes out empty.
        if (blk->pairs < 2) {
            // The subtypes of the one point type, ascending.
            const std::uint32_t mask = blk->pairs == 1 && blk->masks ? blk->masks[0] : 0;
            const std::uint16_t type = blk->pairs == 1 && blk->types ? blk->types[0] : 0;
            for (unsigned s = 0; s < 32 && n < cap; ++s)
                if (mask >> s & 1) {
                    const std::uint16_t *sym = nullptr;
                    // Kind 18 is one of the point kinds, so the name comes from mdb_poi_sub_name.
                    // A mask of 0x0A gives entries for subtypes 1 and 3.
                    mdb_typ_symbol(18, type, static_cast<std::uint8_t>(s), &sym);
                    const char *text = "";
                    mdb_typ_name(18, type, static_cast<std::uint8_t>(s), &text);
                    put(sym, text);
                }
        } else {
            // Each pair adds at most one entry, in the caller's order; a pair without a category
            // adds none, so the count can be smaller than the number of pairs.
            for (unsigned p = 0; p < blk->pairs && n < cap && blk->types; ++p) {
                const std::uint32_t mask = blk->masks ? blk->masks[p] : 0;
                // Stops before the last row, the one with the marker type.
                for (unsigned k = 0; k + 1 < MDB_POI_CATS; ++k) {
                    const mdb_poi_cat *row = mdb_poi_cat_row(k);
                    // A mask of 0 matches by type alone. For 0x2F that is the row with id 5, the
                    // first of the two; a mask of 0x100 skips it and reaches id 6. A mask with
                    // bits of both stays with the first.
                    if (row->type == blk->types[p] && (mask == 0 || (row->mask & mask))) {
                        put(row->symbol, txt_get(blk->plural ? row->plural : row->singular));
                        break;
                    }
                }
            }
        }
    }
    // Also written when there was no block, as 0, and the request still counts as served.
    if (out_count)
        *out_count = static_cast<std::uint16_t>(n);
    *served |= 1u << index;
    return 0;
}
