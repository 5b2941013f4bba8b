// Symbol tables of map objects and the tables of the extended (marine) types.

#include "MDB/mdb_smbl.h"
#include "MDB/mdb_int.h"
#include "TSK/tsk.h"

#include <mutex>
#include <set>
#include <tuple>

namespace {

// Turns the type and subtype of a map object into a bitmap number or a name text id, using
// constant tables alone. Ordinary point types go through a chain of ranges in mdb_poi_sub_symbol.
// The extended types go through mdb_smbl_row, which finds the type's row and follows its subtable
// index to the subtype's row. Results come back as values or as pointers into the constant tables,
// so callers may keep the pointers and must not free them. The only state that changes is the set
// of lookups already reported, which has its own lock.
constexpr const char *kSmblFile = "MDB/mdb_smbl";

using SMBL_S = std::uint16_t;
// Short name that keeps the table columns aligned; an entry holding it draws the same symbol as an
// object without one.
constexpr SMBL_S SMBL_D = MDB_SMBL_DEFAULT;

// Point types 0x00-0x71.
constexpr SMBL_S kTypeSymbols[0x72] = {
    71,     44,     44,     44,     44,     44,     44,     44,
    46,     46,     46,     46,     71,     71,     71,     71, // 0x00
    71,     71,     196,    71,     133,    133,    SMBL_D, SMBL_D,
    SMBL_D, SMBL_D, SMBL_D, SMBL_D, 19,     153,    133,    133, // 0x10
    113,    137,    62,     31,     64,     75,     39,     137,
    133,    SMBL_D, 40,     43,     65,     49,     68,     12, // 0x20
    111,    SMBL_D, SMBL_D, SMBL_D, SMBL_D, SMBL_D, SMBL_D, SMBL_D,
    SMBL_D, SMBL_D, SMBL_D, SMBL_D, SMBL_D, SMBL_D, SMBL_D, SMBL_D, // 0x30
    35,     28,     86,     3,      30,     40,     50,     8,
    11,     53,     58,     0,      39,     54,     62,     67, // 0x40
    25,     57,     65,     69,     74,     18,     16,     19,
    61,     1,      SMBL_D, SMBL_D, SMBL_D, SMBL_D, SMBL_D, SMBL_D, // 0x50
    SMBL_D, SMBL_D, 133,    112,    119,    120,    118,    SMBL_D,
    SMBL_D, SMBL_D, SMBL_D, SMBL_D, SMBL_D, SMBL_D, SMBL_D, SMBL_D, // 0x60
    19,     SMBL_D,                                                 // 0x70
};

// Subtype symbols; a subtype beyond a table takes entry 0.
constexpr SMBL_S k2A[] = {40, 40, 40, 40, 40, 40, 40, 27, 40, 40,
                          59, 40, 40, 40, 40, 40, 40, 40, 40};
// Indexed by the subtype of type 0x2B. Entry 0 repeats the type's own symbol 43 here, which
// doesn't hold for every type: 0x2C without a subtype gives 65, but with subtype 0 it gives 2.
constexpr SMBL_S k2B[] = {43, 43, 43, 11, 11};
constexpr SMBL_S k2C[] = {2, 2, 51, 96, 65, 66, 53, 87, 5, 51, 149, 15, 53};
constexpr SMBL_S k2D[] = {49, 26, 50, 49, 108, 35, 138, 9, 123, 74, 29, 1};
constexpr SMBL_S k2E[] = {68, 73, 68, 73, 68, 56, 31, 73, SMBL_D, SMBL_D, SMBL_D, SMBL_D};
// Entry 0 is the default symbol, so a subtype of 24 or more gives 148, while type 0x2F without a
// subtype gives 12 from kTypeSymbols.
constexpr SMBL_S k2F[] = {SMBL_D, 30,     14,     13,     1,      45,     24, 12,
                          98,     3,      150,    54,     62,     12,     12, 154,
                          SMBL_D, SMBL_D, SMBL_D, SMBL_D, SMBL_D, SMBL_D, 78, SMBL_D};
constexpr SMBL_S k30[] = {7, 94, 0, 110, 7, 7, 97, SMBL_D, SMBL_D};
// Shared by the types 0x16 to 0x1B: the subtype alone selects the symbol, whichever of the six
// types it came with.
constexpr SMBL_S kNavaid[] = {SMBL_D, 37,  60,     60,  104, 102, 107, 107, 104, 102, 100, 99,
                              103,    105, SMBL_D, 107, 104, 102, 99,  103, 106, 101, 105};
constexpr SMBL_S k1C[] = {19, 86, 86, 86, 86, 19, 19, 19, 19, 19, 19, 19};
constexpr SMBL_S k64[] = {119, 10, 7,  36, 15, 111, 17, 18, 0,  41,  119, 127,
                          47,  21, 53, 45, 95, 81,  76, 79, 25, 121, 119};
constexpr SMBL_S k66[] = {118, 118, 118, 118, 6,   118, 118, 118, 118, 118, 77,  118, 118,
                          118, 118, 118, 118, 118, 118, 118, 118, 118, 55,  118, 77};
constexpr SMBL_S kExitFacility[14] = {78, 78, 30, 40, 43, 14, 78, 78, 63, 0, 24, 53, 85, 27};
constexpr SMBL_S kTruckService[7] = {54, 31, 30, 12, 136, 64, 89};
// This and the next two constants give single symbols an address, so that a lookup can hand them
// out by pointer just like a table entry.
constexpr SMBL_S kSmblDefault = SMBL_D;
constexpr SMBL_S kIntersection = MDB_SMBL_INTERSECTION;
constexpr SMBL_S kHeliport = MDB_SMBL_HELIPORT;

// The array is taken by reference so that its length is deduced and the bound follows the table
// when entries are added. SMBL_N here is that length, not the marker of the same name further
// down. MDB_NO_SUBTYPE (255) also lands on entry 0, since the tables passed in are shorter than
// that.
template <std::size_t SMBL_N>
const SMBL_S *smbl_entry(const SMBL_S (&table)[SMBL_N], std::uint8_t subtype) {
    return &table[subtype < SMBL_N ? subtype : 0];
}

// ---------------------------------------------------------------------------------------------
// Extended types: {subtable, 0, symbol, text}

constexpr std::uint8_t SMBL_N = 255; // no subtable

// A row's position is the type minus 0x80, so rows can't be reordered. Type 0x84 is row 4, whose
// subtable index 2 leads to kArea2.
constexpr mdb_smbl_rec kAreaTypes[] = {{SMBL_N, 0, 0, 983}, {0, 0, 0, 983}, {SMBL_N, 0, 0, 784},
                                       {1, 0, 0, 876},      {2, 0, 0, 929}, {3, 0, 0, 1190},
                                       {4, 0, 0, 983},      {5, 0, 0, 983}};
// Rows of area and line subtypes differ only in their text; their symbol is 0. The leading 0 is
// not a link to subtable 0, because mdb_smbl_row returns a subtype's row without following its
// index again.
#define SMBL_T(x)                                                                                  \
    { 0, 0, 0, x }
constexpr mdb_smbl_rec kArea0[] = {SMBL_T(983), SMBL_T(905), SMBL_T(906),
                                   SMBL_T(983), SMBL_T(983), SMBL_T(1011)};
// Row 0 need not match the type's own row: type 0x83 without a subtype has text 876, with subtype
// 0 it has 983.
constexpr mdb_smbl_rec kArea1[] = {SMBL_T(983), SMBL_T(900), SMBL_T(876), SMBL_T(876),
                                   SMBL_T(876), SMBL_T(876), SMBL_T(876), SMBL_T(983)};
constexpr mdb_smbl_rec kArea2[] = {SMBL_T(983), SMBL_T(968), SMBL_T(969), SMBL_T(934), SMBL_T(888),
                                   SMBL_T(971), SMBL_T(967), SMBL_T(879), SMBL_T(881), SMBL_T(1044),
                                   SMBL_T(932), SMBL_T(970), SMBL_T(933)};
constexpr mdb_smbl_rec kArea3[] = {SMBL_T(983), SMBL_T(854), SMBL_T(887),  SMBL_T(943), SMBL_T(921),
                                   SMBL_T(853), SMBL_T(925), SMBL_T(1190), SMBL_T(922)};
constexpr mdb_smbl_rec kArea4[] = {SMBL_T(983), SMBL_T(867), SMBL_T(974), SMBL_T(896), SMBL_T(966),
                                   SMBL_T(954), SMBL_T(851), SMBL_T(944), SMBL_T(885), SMBL_T(972),
                                   SMBL_T(975), SMBL_T(912), SMBL_T(880), SMBL_T(948), SMBL_T(892),
                                   SMBL_T(894), SMBL_T(895), SMBL_T(914), SMBL_T(867)};
constexpr mdb_smbl_rec kArea5[] = {SMBL_T(983), SMBL_T(1067), SMBL_T(1190), SMBL_T(809),
                                   SMBL_T(810)};

// Same layout as the area types, with row 0 standing for type 0x40.
constexpr mdb_smbl_rec kLineTypes[] = {{SMBL_N, 0, 0, 1126}, {0, 0, 0, 1126}, {SMBL_N, 0, 0, 784},
                                       {1, 0, 0, 877},       {2, 0, 0, 930},  {3, 0, 0, 951},
                                       {4, 0, 0, 1126},      {5, 0, 0, 1126}};
constexpr mdb_smbl_rec kLine0[] = {SMBL_T(1126), SMBL_T(956), SMBL_T(868), SMBL_T(837),
                                   SMBL_T(871),  SMBL_T(816), SMBL_T(932), SMBL_T(1011),
                                   SMBL_T(949),  SMBL_T(1132)};
constexpr mdb_smbl_rec kLine1[] = {SMBL_T(877), SMBL_T(877), SMBL_T(875), SMBL_T(875),
                                   SMBL_T(875), SMBL_T(875), SMBL_T(875), SMBL_T(899)};
constexpr mdb_smbl_rec kLine2[] = {SMBL_T(930), SMBL_T(968), SMBL_T(969), SMBL_T(934), SMBL_T(888),
                                   SMBL_T(971), SMBL_T(967), SMBL_T(879), SMBL_T(881), SMBL_T(874),
                                   SMBL_T(932), SMBL_T(970), SMBL_T(933)};
constexpr mdb_smbl_rec kLine3[] = {SMBL_T(951), SMBL_T(854), SMBL_T(887),  SMBL_T(943), SMBL_T(921),
                                   SMBL_T(853), SMBL_T(913), SMBL_T(1190), SMBL_T(922)};
constexpr mdb_smbl_rec kLine4[] = {SMBL_T(1126), SMBL_T(868), SMBL_T(974), SMBL_T(896), SMBL_T(966),
                                   SMBL_T(954),  SMBL_T(851), SMBL_T(944), SMBL_T(885), SMBL_T(972),
                                   SMBL_T(975),  SMBL_T(912), SMBL_T(880), SMBL_T(948), SMBL_T(892),
                                   SMBL_T(894),  SMBL_T(895), SMBL_T(914), SMBL_T(868)};
constexpr mdb_smbl_rec kLine5[] = {SMBL_T(1126), SMBL_T(811), SMBL_T(812),  SMBL_T(784),
                                   SMBL_T(1190), SMBL_T(809), SMBL_T(1132), SMBL_T(827)};
#undef SMBL_T

// Subtype rows of points carry a symbol as well as a text.
#define P(s, x)                                                                                    \
    { 0, 0, s, x }
// Row 0 is type 0x100. Types 0x100, 0x105 and 0x106 have no subtable, so their subtype is ignored.
constexpr mdb_smbl_rec kPointTypes[] = {
    {SMBL_N, 0, 71, 1174}, {0, 0, 71, 917},       {1, 0, 71, 916},       {2, 0, 71, 1174},
    {3, 0, 71, 904},       {SMBL_N, 0, 208, 869}, {SMBL_N, 0, 209, 924}, {4, 0, 71, 1174},
    {5, 0, 71, 898},       {6, 0, 71, 1174}};
constexpr mdb_smbl_rec kPoint0[] = {P(167, 907), P(167, 907), P(167, 909), P(167, 910),
                                    P(167, 908), P(167, 911), P(167, 903), P(167, 941),
                                    P(167, 965), P(167, 960), P(167, 953)};
constexpr mdb_smbl_rec kPoint1[] = {
    P(159, 861), P(159, 861), P(159, 863), P(159, 864), P(159, 862), P(159, 865), P(156, 855),
    P(166, 957), P(159, 902), P(161, 940), P(163, 964), P(159, 959), P(160, 952), P(164, 937),
    P(156, 857), P(156, 858), P(156, 856), P(156, 859), P(156, 901), P(157, 939), P(158, 963),
    P(156, 958), P(164, 923), P(162, 890), P(165, 938)};
constexpr mdb_smbl_rec kPoint2[] = {P(209, 1174), P(209, 961),  P(210, 897),  P(152, 962),
                                    P(168, 1013), P(162, 870),  P(169, 1026), P(162, 973),
                                    P(162, 1240), P(179, 1195), P(170, 976),  P(162, 945)};
constexpr mdb_smbl_rec kPoint3[] = {P(178, 904),  P(178, 1153), P(182, 1276), P(173, 884),
                                    P(181, 1271), P(175, 891),  P(171, 882),  P(174, 889),
                                    P(180, 931),  P(176, 915),  P(179, 872),  P(177, 926),
                                    P(172, 883),  P(179, 873),  P(179, 1195), P(71, 955)};
constexpr mdb_smbl_rec kPoint4[] = {P(71, 1174), P(186, 947), P(190, 936), P(194, 977), P(189, 935),
                                    P(187, 854), P(188, 887), P(191, 942), P(192, 946), P(183, 852),
                                    P(193, 950), P(184, 886), P(185, 797)};
constexpr mdb_smbl_rec kPoint5[] = {P(208, 1174), P(133, 783), P(195, 1103)};
constexpr mdb_smbl_rec kPoint6[] = {P(71, 1174), P(152, 806), P(28, 807), P(151, 808)};
#undef P

// Takes the row count from the array itself, so the bound checked in mdb_smbl_row can't drift from
// the table.
template <std::size_t K> constexpr mdb_smbl_sub smbl_sub(const mdb_smbl_rec (&rows)[K]) {
    return {K, rows};
}
// The order is fixed by the first field of the type rows: inserting a subtable in the middle would
// shift every later link.
constexpr mdb_smbl_sub kAreaSubs[] = {smbl_sub(kArea0), smbl_sub(kArea1), smbl_sub(kArea2),
                                      smbl_sub(kArea3), smbl_sub(kArea4), smbl_sub(kArea5)};
constexpr mdb_smbl_sub kLineSubs[] = {smbl_sub(kLine0), smbl_sub(kLine1), smbl_sub(kLine2),
                                      smbl_sub(kLine3), smbl_sub(kLine4), smbl_sub(kLine5)};
constexpr mdb_smbl_sub kPointSubs[] = {smbl_sub(kPoint0), smbl_sub(kPoint1), smbl_sub(kPoint2),
                                       smbl_sub(kPoint3), smbl_sub(kPoint4), smbl_sub(kPoint5),
                                       smbl_sub(kPoint6)};

// The line is passed in so that the warning names the failed check in mdb_smbl_row instead of this
// helper. The lock is already released when the warning is issued.
void report_once(const mdb_smbl_tbl *table, std::uint16_t type, std::uint8_t subtype, int line) {
    if (mdb_first_report(table, type, subtype))
        tsk_assert_warn(kSmblFile, line);
}

// Types or subtypes outside a table are reported once each, not at every lookup: a render asks
// for every object.
std::mutex g_reported_lock;
// Entries are added but not removed, so a combination stays silent for the rest of the run.
std::set<std::tuple<const void *, std::uint16_t, std::uint8_t>> g_reported;

} // namespace

// The insertion itself is the test: emplace tells whether the key was new, and lookup and
// insertion happen under one lock, so of two threads meeting the same key just one gets true. The
// table's address serves only as an identity and is not read through.
bool mdb_first_report(const void *table, std::uint16_t type, std::uint8_t subtype) {
    const std::lock_guard<std::mutex> hold(g_reported_lock);
    return g_reported.emplace(table, type, subtype).second;
}

// The last type and the subtable count are written by hand and must match the arrays: 0x80 to 0x87
// needs eight type rows, and 6 is the length of kAreaSubs. A larger value would let mdb_smbl_row
// index past the end.
const mdb_smbl_tbl mdb_smbl_area = {0x80, 0x87, 6, kAreaTypes, kAreaSubs};
const mdb_smbl_tbl mdb_smbl_line = {0x40, 0x47, 6, kLineTypes, kLineSubs};
const mdb_smbl_tbl mdb_smbl_point = {0x100, 0x109, 7, kPointTypes, kPointSubs};

// For example, point type 0x102 with subtype 10 is row 2, which links to kPoint1, whose row 10 has
// symbol 163 and text 964. The result is not null and points into the constant tables.
const mdb_smbl_rec *mdb_smbl_row(const mdb_smbl_tbl *table, std::uint16_t type,
                                 std::uint8_t subtype) {
    if (type < table->first || type > table->last) {
        report_once(table, type, subtype, __LINE__);
        // The report comes first because it needs the type as given. Row 0 of all three tables has
        // no subtable, so a replaced type returns below and its subtype is not reported too.
        type = table->first;
    }
    const mdb_smbl_rec *row = &table->types[type - table->first];
    // Must come before the bounds checks: 255 means "none" both as a subtype and as a subtable
    // index, and is not a position in either array.
    if (subtype == MDB_NO_SUBTYPE || row->sub == 255)
        return row;
    // A bad link is an error in the constant tables, not in map data, hence a failed assertion and
    // not a warning with a fallback.
    if (row->sub >= table->sub_count)
        tsk_assert_fail(kSmblFile, __LINE__);
    const mdb_smbl_sub &s = table->subs[row->sub];
    if (subtype >= s.count) {
        report_once(table, type, subtype, __LINE__);
        // Point type 0x104 has 16 subtype rows, so subtype 20 ends up at symbol 178 and text 904.
        subtype = 0;
    }
    return &s.rows[subtype];
}

const std::uint16_t *mdb_smbl_pnt(std::uint16_t type, std::uint8_t subtype) {
    return &mdb_smbl_row(&mdb_smbl_point, type, subtype)->symbol;
}

std::uint16_t mdb_smbl_txt(std::uint16_t type, std::uint8_t subtype) {
    return mdb_smbl_row(&mdb_smbl_point, type, subtype)->text;
}

// Reads the area table despite its name: a point type such as 0x100 would be reported and get 983,
// the text of area type 0x80.
std::uint16_t mdb_smbl_pnt_txt(std::uint16_t type, std::uint8_t subtype) {
    return mdb_smbl_row(&mdb_smbl_area, type, subtype)->text;
}

std::uint16_t mdb_smbl_line_txt(std::uint16_t type, std::uint8_t subtype) {
    return mdb_smbl_row(&mdb_smbl_line, type, subtype)->text;
}

// The branches run from special to general: the last one takes any type below 0x72, so a type with
// its own subtype table has to be caught before it. Types that no branch takes, 0x72 to 0xFF and
// those above 0x109, keep the default without a report.
std::uint16_t mdb_poi_sub_symbol(std::uint16_t type, std::uint8_t subtype,
                                 const std::uint16_t **out) {
    const SMBL_S *p = &kSmblDefault;
    const bool any = subtype != MDB_NO_SUBTYPE;
    // Without a subtype these types take their own symbol, which can differ from entry 0 of the
    // subtype table: 0x30 gives 111 here but 7 for subtype 0.
    if (type >= 0x29 && type <= 0x30 && (!any || type == 0x29)) {
        p = &kTypeSymbols[type];
    } else if (type >= 0x2A && type <= 0x30) {
        static constexpr const SMBL_S *kTables[] = {k2A, k2B, k2C, k2D, k2E, k2F, k30};
        // Must list the same tables in the same order as kTables, because an array of pointers no
        // longer knows their lengths. A table longer than 255 entries would not compile here, as
        // its size doesn't fit the element type.
        static constexpr std::uint8_t kSizes[] = {std::size(k2A), std::size(k2B), std::size(k2C),
                                                  std::size(k2D), std::size(k2E), std::size(k2F),
                                                  std::size(k30)};
        const unsigned t = type - 0x2A;
        p = &kTables[t][subtype < kSizes[t] ? subtype : 0];
    } else if (type >= 0x16 && type <= 0x1B) {
        p = smbl_entry(kNavaid, subtype);
    } else if (type == 0x1C) {
        p = smbl_entry(k1C, subtype);
    } else if (type == 0x59 && subtype == 4) {
        p = &kHeliport;
    } else if (type == 0x64) {
        p = smbl_entry(k64, subtype);
    } else if (type == 0x66) {
        p = smbl_entry(k66, subtype);
    } else if (type >= 0x100 && type <= 0x109) {
        // The type is in range here, so only a subtype beyond its subtable can still cause a
        // report.
        p = mdb_smbl_pnt(type, subtype);
    } else if (type < 0x72) {
        p = &kTypeSymbols[type];
    }
    // p starts at the default and each branch sets it to a table entry, so the caller's pointer is
    // not null and agrees with the returned value.
    if (out != nullptr)
        *out = p;
    return *p;
}

// Type and subtype matter only for the six kinds listed; kind 15 has one fixed symbol, and both
// are ignored there and for the remaining kinds.
std::uint16_t mdb_typ_symbol(std::uint8_t kind, std::uint16_t type, std::uint8_t subtype,
                             const std::uint16_t **out) {
    switch (kind) {
    case 4:
    case 5:
    case 8:
    case 18:
    case 20:
    case 32:
        return mdb_poi_sub_symbol(type, subtype, out);
    default:
        if (out != nullptr)
            *out = kind == 15 ? &kIntersection : &kSmblDefault;
        return kind == 15 ? kIntersection : kSmblDefault;
    }
}

// The parameter is unsigned, so a negative number converted by a caller becomes large and gets the
// default like any kind from 14 up.
const std::uint16_t *mdb_exit_fac_symbol(unsigned kind) {
    return kind < std::size(kExitFacility) ? &kExitFacility[kind] : &kSmblDefault;
}

const std::uint16_t *mdb_truck_svc_symbol(unsigned service) {
    return service < std::size(kTruckService) ? &kTruckService[service] : &kSmblDefault;
}
