/*
 * Turns a map object's raw attributes into readable text: an address with detail lines, chart
 * attributes and information paragraphs. Attribute reads go through the CDP_FeatureAttrs object
 * that cdp_feature_attrs returns, so one replacement set beforehand redirects them all. Fixed
 * tables map stored codes and bits to text ids, and each value is decoded from little-endian bytes
 * before it is formatted. GetAddress clears its output and, for point types, adds what GetDetails
 * gathers; GetDetails walks the line table and then lets the track, facility, list and tide
 * methods append to the same string, so their call order is the display order. GetInfoParagraphs
 * puts the text of GetAttributes before the paragraphs it reads in chunks.
 */
#include "CDP/CDP_FeatureDetails.h"

#include "CDP/CDP_MapFeature.h"
#include "CDP/cdp_cnvt.h"
#include "CDP/cdp_utl_text.h"
#include "GEO/geo.h"
#include "MDB/mdb_obj.h"
#include "SYS/sys.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"
#include "UTL/utl_le.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr char kFeatureDetailsFile[] = "CDP/CDP_FeatureDetails.cpp";
constexpr std::uint16_t kNone = 0xFFFF; // a code without text

// Texts of the tables below, by their ids in the text tables.
constexpr txt_id kTxtUnknown = 1253;
constexpr txt_id kTxtNA = 1362;
constexpr txt_id kTxtCity = 1028;
constexpr txt_id kTxtServices = 748;
constexpr txt_id kTxtFlashSequence = 1415;
constexpr txt_id kTxtMorseCode = 1459;
constexpr txt_id kTxtLow = 1452;
constexpr txt_id kTxtHigh = 1434;
constexpr txt_id kTxtJan = 468;

// This table and those after it down to kDoubleLights are indexed by a code from the map, so
// entries keep their positions even when they have no text. A foundation colour of 1 gives text
// 1478; 0 hits kNone and 26 lies past the end, and both give an empty text.
constexpr std::uint16_t kFoundationColours[] = {
    kNone, 1478, 1419, 1506, 1501, 1390, 1395, 1504, 1392, 1502, 1482, 1480, 1464,
    1394,  1507, 1508, 1481, 1420, 1479, 1391, 1509, 1421, 1393, 1503, 1465, 1422};
constexpr std::uint16_t kLightColours[] = {1492, 1478, 1419, 1501, 1396, 1506, 1498, 1386, 1464};
constexpr std::uint16_t kLightTypes[] = {kNone, 1413, 1442, 1414, 1424, 1397, 1461, 1426, 1398,
                                         1451,  1425, 1459, 1474, 1428, 1427, 1439, 1497, 1430,
                                         1429,  1441, 1493, 1440, 1412, 1409, 1410, 1407, 1408,
                                         1411,  1385, 1384, 1382, 1383, 1496, 1435};
constexpr std::uint16_t kRacon[] = {kNone, 1475};
constexpr std::uint16_t kPositionQuality[] = {1472, kNone, 1470, 1405, 1469, 1471};
constexpr std::uint16_t kDepthQuality[] = {kNone, 1494, 1495, 1388, 1401, kNone};
constexpr std::uint16_t kVhfAuthority[] = {kNone, 1373, 1374, 1375};
constexpr std::uint16_t kDoubleLights[] = {1496, 1435};
// Position of text 1459 in kLightTypes, the same id as kTxtMorseCode; GetDetailLine adds the
// light's letter for this code.
constexpr std::uint8_t kMorseType = 11;

// Takes the length from the array itself, so a table and its count can't drift apart. The result
// is 8 bits wide: a table may have at most 255 entries.
template <std::size_t N> constexpr std::uint8_t len(const std::uint16_t (&)[N]) {
    return static_cast<std::uint8_t>(N);
}

// Formats of the detail lines.
enum : std::uint8_t {
    // With a table the first byte is looked up as a code, without one the stored text is shown as
    // it is. Number lines return before the format is looked at.
    kFmtKeep = 0,
    kFmtPeriod = 1,
    kFmtDouble = 2,
    kFmtFlash = 4,
    kFmtAngle = 5,
    kFmtByte = 6,
    kFmtVhf = 7,
};

// Also the size of the request arrays in GetDetailLine, so no row of the line table may have a
// larger count.
constexpr unsigned kFlashPairs = 20;
// The flash sequence is composed in a scratch buffer of this size; a pair that would not fit
// whole ends the sequence.
constexpr std::size_t kFlashScratch = 80;
// Room for one detail line's value (the flash sequence's 20 values the largest).
constexpr std::size_t kDetailBuffer = 160;

// Filled by init_lines on first use; read it through feature_details_lines, as before that the
// entries are zero.
cdp_detail_desc g_lines[CDP_DETAIL_LINES];

// The order of the rows is the order of display, and GetDetailLine knows the light type by its
// index 2, so a row put in before it needs that test changed. The two kFmtByte rows end with a
// space instead of a newline, which puts the text of the kFmtVhf row after each on the same output
// line.
void init_lines() {
    struct Row {
        std::uint32_t attr;
        std::uint16_t label;
        std::uint8_t kind, count;
        std::uint16_t size;
        const std::uint16_t *table;
        std::uint8_t table_len, format;
        const char *end, *after;
    };
    constexpr std::uint8_t T = CDP_DETAIL_TEXT, N = CDP_DETAIL_NUMBER;
    constexpr std::uint16_t L = CDP_NO_LABEL;
    const Row rows[CDP_DETAIL_LINES] = {
        {46, 1416, T, 1, 1, kFoundationColours, len(kFoundationColours), kFmtKeep, "\n", nullptr},
        {74, 1446, T, 1, 1, kLightColours, len(kLightColours), kFmtKeep, "\n", nullptr},
        {79, 1449, T, 1, 1, kLightTypes, len(kLightTypes), kFmtKeep, "\n", nullptr},
        {75, 1466, T, 1, 1, nullptr, 0, kFmtPeriod, "\n", nullptr},
        {77, L, T, kFlashPairs, 4, nullptr, 0, kFmtFlash, "\n", nullptr},
        {73, 1444, T, 1, 1, nullptr, 0, kFmtAngle, "\n", nullptr},
        {72, 1450, T, 1, 1, nullptr, 0, kFmtKeep, "\n", nullptr},
        {70, 1438, T, 1, 1, nullptr, 0, kFmtKeep, "\n", nullptr},
        {80, 1460, T, 1, 1, nullptr, 0, kFmtKeep, "\n", nullptr},
        {68, 1432, N, 1, 1, nullptr, 0, kFmtKeep, "\n", nullptr},
        {69, 1433, N, 1, 1, nullptr, 0, kFmtKeep, "\n", nullptr},
        {71, L, T, 1, 1, kRacon, len(kRacon), kFmtKeep, "\n", nullptr},
        {60, L, T, 1, 1, nullptr, 0, kFmtDouble, "\n", nullptr},
        {61, L, T, 1, 1, kPositionQuality, len(kPositionQuality), kFmtKeep, "\n", nullptr},
        {62, L, T, 1, 1, kDepthQuality, len(kDepthQuality), kFmtKeep, "\n", nullptr},
        {63, 1400, N, 1, 1, nullptr, 0, kFmtKeep, "\n", nullptr},
        {39, L, T, 1, 1, nullptr, 0, kFmtKeep, "\n", nullptr},
        {42, L, T, 1, 1, nullptr, 0, kFmtKeep, "\n", nullptr},
        {38, 1457, T, 1, 1, nullptr, 0, kFmtByte, " ", ": "},
        {40, L, T, 1, 1, nullptr, 0, kFmtVhf, "\n", nullptr},
        {43, 1505, T, 1, 1, nullptr, 0, kFmtByte, " ", ": "},
        {41, L, T, 1, 1, nullptr, 0, kFmtVhf, "\n", nullptr},
    };
    for (unsigned i = 0; i < CDP_DETAIL_LINES; ++i) {
        const Row &r = rows[i];
        cdp_detail_desc_init(&g_lines[i], r.attr, r.label, r.kind, r.count, r.size, r.table,
                             r.table_len, r.format, r.end, r.after);
    }
}

const cdp_detail_desc *feature_details_lines() {
    // A function-local static is initialised once, and other threads arriving meanwhile wait for
    // it, so nobody sees a half-filled table. The comma expression only gives the static a value.
    static const bool once = (init_lines(), true);
    (void)once;
    return g_lines;
}

// Marina facility groups, in the order they are listed.
struct FacilityGroup {
    // Bits of the facility attribute that belong to the group; bit n is named by kFacilities[n].
    // The masks of the eight groups do not overlap and together cover bits 0 to 27, so a facility
    // is listed exactly once. A new bit needs a mask, a text and a higher loop limit in
    // GetFacilities.
    std::uint32_t mask;
    std::uint16_t label; // kNone: no label
};
constexpr FacilityGroup kFacilityGroups[] = {
    {0x00000001, kNone}, {0x00000066, 1332}, {0x00000018, 1353}, {0x00000180, 1077},
    {0x00C00E00, 1365},  {0x001E1000, 1367}, {0x0F000000, 1336}, {0x0021E000, 1159}};
constexpr std::uint16_t kFacilities[28] = {
    1463, 1488, 1458, 1500, 1404, 1546, 1483, 1417, 1402, 1423, 1437, 1389, 1486, 1485,
    1487, 1443, 1473, 1436, 1468, 1490, 1418, 1467, 1484, 1489, 1454, 1499, 1403, 1387};
// Indexed by bit number of the track flags; GetTrackLines chooses the order in which they appear.
constexpr std::uint16_t kTrackFlags[10] = {1399, 1445, 1462, 1491, 1456,
                                           1453, 1455, 1477, 1406, 1476};

constexpr std::size_t kListTexts = 18;
constexpr std::size_t kListTextSize = 51;
constexpr std::size_t kListHidden = 12; // a position the list never shows

// Chart attributes in display order.
enum ChartForm : std::uint8_t {
    kText,
    kScale,
    kMonthYear,
    kDayMonthYear,
    kCode,
    kLatShift,
    kLonShift
};
// One line of the chart text. The form decides how the value's bytes are read; codes and
// code_count are used by kCode alone and stay null and 0 for the others.
struct ChartAttr {
    std::uint32_t attr;
    std::uint16_t label; // kNone: no label
    ChartForm form;
    const std::uint16_t *codes;
    std::uint8_t code_count;
};
constexpr std::uint16_t kSoundingUnits[] = {1347, 1337, 1358, 1338, 1346};
constexpr std::uint16_t kIalaRegions[] = {1326, 1329};
constexpr std::uint16_t kEllipsoids[] = {1357, 1327, 1359, 1328, 1331, 1330, 1333, 1334, 1339, 1341,
                                         1342, 1343, 1344, 1360, 1348, 1361, 1349, 1350, 1351, 1352,
                                         1354, 1356, 1371, 1376, 1377, 1378, 1379, 1372, 1345};
constexpr ChartAttr kChart[] = {
    {55, kNone, kText, nullptr, 0},
    {54, kNone, kText, nullptr, 0},
    {59, 1369, kScale, nullptr, 0},
    {47, 1366, kText, nullptr, 0},
    {57, 1363, kMonthYear, nullptr, 0},
    {52, 1340, kMonthYear, nullptr, 0},
    {48, 1335, kDayMonthYear, nullptr, 0},
    {51, 1370, kCode, kSoundingUnits, len(kSoundingUnits)},
    {53, 1355, kCode, kIalaRegions, len(kIalaRegions)},
    {56, 1364, kText, nullptr, 0},
    {58, 1368, kCode, kEllipsoids, len(kEllipsoids)},
    {49, 1380, kLatShift, nullptr, 0},
    {50, 1381, kLonShift, nullptr, 0},
};
// Holds one attribute at a time. The last byte is forced to zero, so a text can have up to 1023
// characters.
constexpr std::size_t kChartBuffer = 1024;

// The paragraph walk gives up on a map whose chunks never end.
constexpr unsigned kParaMaxChunks = 1000;
// Tested before each read, so the total can pass this limit by less than one chunk.
constexpr std::size_t kParaMaxBytes = 64 * 1024;

// The map database's attributes and the map feature record's one-line texts.
class MapAttrs : public CDP_FeatureAttrs {
public:
    // Zero means success here, and the callers compare with 0, while HasMap and PredictTides
    // answer true on success.
    int Query(const mdb_obj_key &key, std::uint32_t count, mdb_attr_req *requests) override {
        return cdp_attr_query(&key, count, requests);
    }
    std::string Text(const mdb_obj_key &key, std::uint8_t kind, std::uint8_t mode) override {
        CDP_MapFeature rec;
        CDP_MapFeature::Init(&rec, &key, kind);
        return CDP_MapFeature::GetText(&rec, mode, 0);
    }
    bool HasMap(const mdb_obj_key &key) override { return mdb_obj_key_has_map(&key); }
    bool PredictTides(const mdb_obj_key &key, utl_time day_start, std::uint32_t offset,
                      tide_event *events, std::int32_t count) override {
        // The station only points at the key, so both need to live just for the call below.
        const tide_station_ref station{&key, 1};
        return tide_predict_events(&station, day_start, offset, events, count, nullptr, 0) != 0;
    }
};

// Replacement source, or null for the map database. It is not owned here.
CDP_FeatureAttrs *g_attrs = nullptr;

// Never returns null: a missing table, a code past the end and a kNone entry all give an empty
// string, which callers print directly and which leaves the line without a value.
const char *code_text(const std::uint16_t *table, unsigned count, unsigned code) {
    if (!table || code >= count || table[code] == kNone)
        return "";
    return txt_get(table[code]);
}

// One request of a value of `size` bytes; the size record must outlive the query.
mdb_attr_req request(std::uint32_t attr, cdp_attr_size *sz, void *value, std::size_t size,
                     std::uint32_t flags) {
    *sz = {static_cast<std::uint16_t>(size), flags};
    return {attr, sz, value};
}

// Reads one attribute into value and turns the query's 0 into true. The size record can be a local
// because the query is over before it goes out of scope.
bool query_one(const mdb_obj_key &key, std::uint32_t attr, void *value, std::size_t size,
               std::uint32_t flags) {
    cdp_attr_size sz{};
    mdb_attr_req req = request(attr, &sz, value, size, flags);
    return cdp_feature_attrs().Query(key, 1, &req) == 0;
}

std::string feature_details_text(const mdb_obj_key &key, std::uint8_t kind, std::uint8_t mode) {
    return cdp_feature_attrs().Text(key, kind, mode);
}

// The flash sequence of twenty {light, dark} pairs in tenths of seconds, up to the end mark.
void flash_text(const std::uint8_t *values, char *out) {
    // The text stays shorter than kFlashScratch, so out needs room for 80 bytes including the
    // terminator.
    std::string s;
    for (unsigned i = 0; i < kFlashPairs; ++i) {
        // Each pair takes four bytes, light first and dark second, both 16-bit little-endian. The
        // bytes 0F 00 1E 00 are 15 and 30 tenths and print as "1.5s, 3.0s".
        const std::uint16_t light = utl_le_u16(values + 4 * i);
        const std::uint16_t dark = utl_le_u16(values + 4 * i + 2);
        // 0xFFFF in either half is the end mark; if it is in the first pair, the text stays empty
        // and the line is not shown.
        if (light == 0xFFFF || dark == 0xFFFF)
            break;
        char pair[40];
        std::snprintf(pair, sizeof pair, "%.1fs, %.1fs", light / 10.0, dark / 10.0);
        // The heading is added together with the first pair, so it never stands alone, and its
        // length counts toward the scratch limit.
        std::string next = s.empty() ? std::string(txt_get(kTxtFlashSequence)) + "\n" : ", ";
        next += pair;
        if (s.size() + next.size() >= kFlashScratch)
            break;
        s += next;
    }
    std::memcpy(out, s.c_str(), s.size() + 1);
}

// A leading angle in degrees in the user's heading reference, with the reference's letter.
void angle_text(float degrees, char *out, std::size_t size) {
    out[0] = 0;
    // Written as a negated range so that a NaN, which fails both comparisons, is turned away as
    // well; out is then left empty.
    if (!(degrees >= 0.0f && degrees < 360.0f))
        return;
    const std::uint8_t ref = sys_set_get().north_ref;
    float rad = degrees * static_cast<float>(M_PI / 180.0);
    float shown = rad;
    // Only these four references are run through the conversion. With any other setting the stored
    // angle is shown unchanged and without a letter.
    const bool heading = ref == 17 || ref == 18 || ref == 19 || ref == 57;
    if (heading)
        utl_cnvt_run(ref, &shown, &rad, UTL_TO_DISPLAY);
    double deg = shown * (180.0 / M_PI);
    // The conversion can leave the range of a full circle. fmod keeps the sign, so -10 stays -10
    // and becomes 350 by the addition, while 370 becomes 10.
    deg = std::fmod(deg, 360.0);
    if (deg < 0)
        deg += 360.0;
    const char *letter = ref == 17 ? "T" : ref == 18 || ref == 57 ? "M" : ref == 19 ? "G" : "";
    // 0xB0 is the degree sign in Latin-1, one byte wide.
    std::snprintf(out, size, "%.1f\xB0%s", deg, letter);
}

// Appends a block on a line of its own; an empty block leaves no blank line. With first set, the
// newline is left out if out is still empty, and a later block gets one regardless.
void append_line_sep(PLM_String *out, const std::string &block, bool first) {
    if (block.empty())
        return;
    if (!first || !out->IsEmpty())
        out->Append("\n");
    out->Append(block.c_str());
}

} // namespace

// Symbol number from the low 16 bits of the attribute, with 85 as the symbol when the attribute
// can't be read.
std::uint16_t cdp_feature_symbol(const mdb_obj_key &key) {
    std::uint8_t raw[4] = {};
    cdp_attr_size size{sizeof raw, 0};
    mdb_attr_req req{25, &size, raw};
    if (cdp_feature_attrs().Query(key, 1, &req) != 0)
        return 85;
    return utl_le_u16(raw);
}

// Reads latitude and longitude as two signed 32-bit values, latitude first. out is written only
// when true is returned, so a caller's default survives a failure.
bool cdp_feature_position(const mdb_obj_key &key, utl_pos_sc *out) {
    std::uint8_t raw[8] = {};
    cdp_attr_size size{sizeof raw, 0};
    mdb_attr_req req{24, &size, raw};
    if (cdp_feature_attrs().Query(key, 1, &req) != 0)
        return false;
    const auto lat = static_cast<std::int32_t>(utl_le_u32(raw));
    // This latitude marks an object without a position; the longitude is not looked at then. The
    // cast avoids comparing a signed value with an unsigned constant.
    if (static_cast<std::uint32_t>(lat) == 0xBFFFFFFF)
        return false;
    *out = {lat, static_cast<std::int32_t>(utl_le_u32(raw + 4))};
    return true;
}

// GetAddress asks this for types without a case of their own: those listed get the general address
// with details, the rest only the text kTxtNA.
bool cdp_feature_is_point(std::uint8_t type) {
    switch (type) {
    case 0:
    case 2:
    case 3:
    case 13:
    case 18:
    case 20:
    case 32:
        return true;
    default:
        return false;
    }
}

CDP_FeatureAttrs &cdp_feature_attrs() {
    static MapAttrs map_attrs;
    // The replacement is looked up on each call, so a change made by cdp_feature_attrs_set takes
    // effect with the next query.
    return g_attrs ? *g_attrs : map_attrs;
}

// Null brings back the map database. Only the pointer is kept, without a lock: the object must
// outlive its use here, and the switch belongs at a time when no other thread is reading
// attributes.
void cdp_feature_attrs_set(CDP_FeatureAttrs *attrs) {
    g_attrs = attrs;
}

void cdp_detail_desc_init(cdp_detail_desc *desc, std::uint32_t attr, std::uint16_t label,
                          std::uint8_t kind, std::uint8_t count, std::uint16_t size,
                          const std::uint16_t *table, std::uint8_t table_len, std::uint8_t format,
                          const char *line_end, const char *after_label) {
    *desc = {attr, label, kind, count, size, table, table_len, format, line_end, after_label};
}

// Valid lines are 0 to CDP_DETAIL_LINES - 1. The reference points into the static table and stays
// valid for the life of the process.
const cdp_detail_desc &cdp_detail_desc_get(unsigned line) {
    if (line >= CDP_DETAIL_LINES)
        tsk_assert_fail(kFeatureDetailsFile, __LINE__);
    return feature_details_lines()[line];
}

// Start of the current day in local time: the clock is moved to the time zone, reduced to a date,
// and the date is turned back into a time, which drops the hours. At 14:35 local time the result
// is 00:00 of that same day. It is not converted back to the clock's own zone. Without a GPS time
// the result is UTL_TIME_MISSING, which callers must test for.
utl_time cdp_local_day_start() {
    utl_time now = 0;
    if (!utl_get_gps_time(&now))
        return UTL_TIME_MISSING;
    utl_time local = now;
    utl_cnvt_run(UTL_CNVT_TZ, &local, &now, UTL_TO_DISPLAY);
    utl_date date{};
    utl_cnvt_run(43, &date, &local, UTL_TO_DISPLAY);
    utl_time midnight = 0;
    utl_cnvt_run(43, &midnight, &date, UTL_TO_INTERNAL);
    return midnight;
}

// Returns 0 when the letter can't be read; GetDetailLine treats that like any other unprintable
// character.
char CDP_FeatureDetails::GetLightCharacter(const mdb_obj_key &key) {
    char c = 0;
    if (!query_one(key, 67, &c, 1, 0))
        return 0;
    return c;
}

// Reads one line of the table into buffer, which first receives the raw answers and then the
// result. A number line leaves the four little-endian bytes of a float there, a text line a
// terminated string. False means no value: the buffer then holds CDP_DETAIL_MISSING or an empty
// string, provided it is large enough.
bool CDP_FeatureDetails::GetDetailLine(const mdb_obj_key &key, unsigned line, char *buffer,
                                       std::size_t size) {
    const cdp_detail_desc &d = cdp_detail_desc_get(line);
    const bool number = d.kind == CDP_DETAIL_NUMBER;
    auto none = [&] {
        if (number) {
            const float missing = CDP_DETAIL_MISSING;
            std::memcpy(buffer, &missing, sizeof missing);
        } else {
            buffer[0] = 0;
        }
        return false;
    };
    const std::size_t need = static_cast<std::size_t>(d.count) * d.size;
    // The answers must fit with at least one byte to spare for a terminator: the flash sequence
    // takes 20 times 4 bytes, so its buffer needs 81 or more. The lower bound of a float keeps
    // room for the missing marker.
    if (need >= size || size < sizeof(float)) {
        tsk_assert_warn(kFeatureDetailsFile, __LINE__);
        // Writes the empty result only where it fits: a text needs one byte, a number four, and a
        // buffer of size 0 is not touched.
        if (size >= sizeof(float) || !number)
            return size ? none() : false;
        return false;
    }
    std::memset(buffer, 0, size);
    cdp_attr_size sizes[kFlashPairs];
    mdb_attr_req reqs[kFlashPairs];
    for (unsigned i = 0; i < d.count; ++i) {
        // Each request has the room that is left after it, so that no answer can run past the
        // caller's buffer.
        const std::size_t at = static_cast<std::size_t>(i) * d.size;
        // The same attribute is asked for d.count times, answer i landing at i * d.size;
        // flash_text relies on these being successive values. The size field has 16 bits, hence
        // the cap.
        reqs[i] = request(d.attr, &sizes[i], buffer + at, std::min<std::size_t>(size - at, 0xFFFF),
                          0x400);
    }
    // What the map does not hold for the object keeps the attribute's empty marker: the line then
    // has no value (a flash sequence's later values are read up to their end mark below).
    if (cdp_feature_attrs().Query(key, d.count, reqs) != 0 || mdb_attr_is_empty(&reqs[0]))
        return none();
    auto *raw = reinterpret_cast<std::uint8_t *>(buffer);
    // The bytes stay in the map's order after the check; GetDetails decodes them again with
    // utl_le_f32.
    if (number) {
        const float v = utl_le_f32(raw);
        if (cdp_value_missing(v))
            return none();
        return true;
    }
    buffer[size - 1] = 0; // a text is cut at its field
    const std::uint8_t code = raw[0];
    // The text is built aside because the raw bytes in buffer are still its source, and snprintf
    // may not read from the memory it writes to.
    char value[kDetailBuffer];
    value[0] = 0;
    switch (d.format) {
    case kFmtKeep:
        if (line == 2 && code == kMorseType) {
            const char c = GetLightCharacter(key);
            // The cast lets characters from 0x80 up pass, which would be negative where char is
            // signed. Control characters and the 0 of a failed read leave the type's name without
            // a letter.
            if (static_cast<unsigned char>(c) >= 0x20)
                std::snprintf(value, sizeof value, "%s \"%c\"", txt_get(kTxtMorseCode), c);
            else
                std::snprintf(value, sizeof value, "%s", txt_get(kTxtMorseCode));
        } else if (d.table) {
            std::snprintf(value, sizeof value, "%s", code_text(d.table, d.table_len, code));
        } else {
            std::snprintf(value, sizeof value, "%s", buffer);
        }
        break;
    case kFmtPeriod: {
        const float s = utl_le_f32(raw);
        // A period of zero or less, or the missing marker, leaves the value empty and the line
        // hidden.
        if (s > 0.0f && !cdp_value_missing(s))
            std::snprintf(value, sizeof value, "%.1fs", s);
        break;
    }
    case kFmtDouble:
        // The low three bits are a count and bit 3 picks the text. Code 0x0A has count 2 and bit 3
        // set, giving "2 " and text 1435; a count of 0 gives no line.
        if ((code & 7) != 0)
            std::snprintf(value, sizeof value, "%i %s", code & 7,
                          code_text(kDoubleLights, len(kDoubleLights), (code >> 3) & 1));
        break;
    case kFmtFlash:
        flash_text(raw, value);
        break;
    case kFmtAngle:
        angle_text(utl_le_f32(raw), value, sizeof value);
        break;
    case kFmtByte:
        // Zero is printed like any other number; an absent value has already been sorted out by
        // the check after the query.
        std::snprintf(value, sizeof value, "%d", code);
        break;
    case kFmtVhf:
        std::snprintf(value, sizeof value, "%s",
                      code_text(kVhfAuthority, len(kVhfAuthority), code));
        break;
    default:
        break;
    }
    // Cuts the text to the caller's size. An empty text counts as no value, so codes without a
    // text hide their line.
    std::snprintf(buffer, size, "%s", value);
    return buffer[0] != 0;
}

// Appends up to three blocks: the track's flags, its bearings, and its depth with the flags that
// belong to it. Returns false with out unchanged when the query fails or no flag is set, even if a
// depth or bearing is stored.
bool CDP_FeatureDetails::GetTrackLines(const mdb_obj_key &key, PLM_String *out) {
    std::uint8_t flags_raw[2] = {};
    std::uint8_t depth_raw[4] = {}, bearing_raw[4] = {};
    cdp_attr_size sz[3];
    mdb_attr_req reqs[3] = {request(83, &sz[0], flags_raw, sizeof flags_raw, 0),
                            request(82, &sz[1], depth_raw, sizeof depth_raw, 0),
                            request(81, &sz[2], bearing_raw, sizeof bearing_raw, 0)};
    if (cdp_feature_attrs().Query(key, 3, reqs) != 0)
        return false;
    const std::uint16_t flags = utl_le_u16(flags_raw);
    if (flags == 0)
        return false;
    const float depth = utl_le_f32(depth_raw);
    const float bearing = utl_le_f32(bearing_raw);
    // Joins the texts of the set flags, one per line, in the order of the list given and not in
    // bit order.
    auto flag_lines = [&](std::initializer_list<unsigned> bits) {
        std::string s;
        for (unsigned b : bits)
            if (flags & (1u << b)) {
                if (!s.empty())
                    s += "\n";
                s += txt_get(kTrackFlags[b]);
            }
        return s;
    };

    // Bit 3 takes precedence over bit 2, so only one of the two texts can appear. If neither is
    // set, bit 2 is tested by flag_lines and adds nothing.
    const unsigned way = (flags & 8) ? 3 : 2;
    append_line_sep(out, flag_lines({way, 0, 1, 8, 7, 9}), true);

    std::string block;
    // A bearing is shown only with bit 2 or 3 set.
    if (!cdp_value_missing(bearing) && (flags & 0xC)) {
        char t[64];
        std::snprintf(t, sizeof t, "%.1f\xB0", bearing);
        block = t;
        if (flags & 8) {
            // With bit 3 the opposite bearing follows. 270 gives 450 and so 90, while 180 gives
            // exactly 360 and stays "360.0", as only larger values wrap.
            float back = bearing + 180.0f;
            if (back > 360.0f)
                back -= 360.0f;
            std::snprintf(t, sizeof t, ", %.1f\xB0", back);
            block += t;
        }
    }
    append_line_sep(out, block, false);

    block.clear();
    // Flags 4 to 6 are shown only next to a depth. The first follows the value and unit on the
    // same line, further ones go below it; without a depth none of them appears.
    if (!cdp_value_missing(depth)) {
        char t[64];
        std::snprintf(t, sizeof t, "%.1f%s ", cdp_cnvt_value(depth, 0x1806, UTL_TO_DISPLAY),
                      cdp_cnvt_unit_label(depth, 16, 0x1806));
        block = t + flag_lines({4, 5, 6});
    }
    append_line_sep(out, block, false);
    return true;
}

// Lists the facilities group by group, one line for each group that has any. A mask of 0x19 gives
// a first line with text 1463 and no label, then the label 1353 followed by texts 1500 and 1404.
void CDP_FeatureDetails::GetFacilities(const mdb_obj_key &key, PLM_String *out) {
    std::uint8_t raw[4] = {};
    if (!query_one(key, 37, raw, sizeof raw, 0))
        return;
    const std::uint32_t mask = utl_le_u32(raw);
    for (const FacilityGroup &g : kFacilityGroups) {
        bool wrote = false;
        for (unsigned bit = 0; bit < 28; ++bit) {
            if (!(mask & g.mask & (1u << bit)))
                continue;
            // The label waits for the first facility found, so an empty group leaves neither label
            // nor line end.
            if (!wrote) {
                if (g.label != kNone) {
                    out->Append(txt_get(g.label));
                    out->Append(": ");
                }
            } else {
                out->Append(", ");
            }
            out->Append(txt_get(kFacilities[bit]));
            wrote = true;
        }
        if (wrote)
            out->Append("\n");
    }
}

// Fetches 18 text fields and the mask that enables them in a single query, then joins the enabled
// ones with commas. No line end follows; the tide lines bring their own leading newline.
void CDP_FeatureDetails::GetListText(const mdb_obj_key &key, PLM_String *out) {
    std::vector<char> texts(kListTexts * kListTextSize, 0);
    std::uint8_t mask_raw[4] = {};
    cdp_attr_size sz[kListTexts + 1];
    mdb_attr_req reqs[kListTexts + 1];
    // All 18 requests name the same attribute and take its successive values, so field i has to
    // match bit i of the mask.
    for (std::size_t i = 0; i < kListTexts; ++i)
        reqs[i] = request(22, &sz[i], &texts[i * kListTextSize], kListTextSize, 0);
    reqs[kListTexts] = request(21, &sz[kListTexts], mask_raw, sizeof mask_raw, 0);
    if (cdp_feature_attrs().Query(key, kListTexts + 1, reqs) != 0)
        return;
    const std::uint32_t mask = utl_le_u32(mask_raw);
    bool first = true;
    for (std::size_t i = 0; i < kListTexts; ++i) {
        // With a mask of 0x1005, bits 0, 2 and 12 are set, but only texts 0 and 2 are shown.
        if (i == kListHidden || !(mask & (1u << i)))
            continue;
        // A text that fills its field without an end is cut at the field.
        const std::string t(&texts[i * kListTextSize],
                            strnlen(&texts[i * kListTextSize], kListTextSize));
        if (t.empty())
            continue;
        // Separators depend on what was written and not on the index, so skipped texts leave no
        // stray comma.
        if (!first)
            out->Append(", ");
        out->Append(t.c_str());
        first = false;
    }
}

// False only says that the object is not a tide station. A missing clock or a failed prediction
// also returns true, with nothing appended.
bool CDP_FeatureDetails::GetTideLines(const mdb_obj_key &key, PLM_String *out) {
    constexpr std::uint8_t kTideStation = 32;
    if (key.type != kTideStation)
        return false;
    const utl_time day = cdp_local_day_start();
    if (day == UTL_TIME_MISSING)
        return true;
    tide_event events[6];
    // A shorter answer must not leave stale events behind.
    for (tide_event &e : events)
        e = {TIDE_NONE, 0, 0.0f};
    // The offset is signed and the cast keeps its bit pattern for the unsigned parameter.
    const std::int32_t dst = utl_dst_offset(day);
    if (!cdp_feature_attrs().PredictTides(key, day, static_cast<std::uint32_t>(dst), events, 6))
        return true;
    // Puts high and low tides in order of time. Entries that were not filled may land anywhere,
    // but the loop below drops them by their kind.
    std::stable_sort(std::begin(events), std::end(events),
                     [](const tide_event &a, const tide_event &b) { return a.time < b.time; });
    const bool twelve = sys_set_get().clock_12h == 1;
    for (const tide_event &e : events) {
        if (e.kind != TIDE_LOW && e.kind != TIDE_HIGH)
            continue;
        utl_hms hms{};
        utl_cnvt_run(41, &hms, &e.time, UTL_TO_DISPLAY);
        char height[CDP_TEXT_VALUE_MAX];
        cdp_format_number(height, e.height, 16, 0x1806, 1);
        unsigned hours = static_cast<unsigned>(hms.hours);
        std::uint8_t unit = 46;
        // The unit number selects the suffix after the time: 46 in 24-hour mode, 44 before noon
        // and 45 from noon on. Hour 0 becomes 12 with 44, hour 12 stays 12 with 45, and 13 becomes
        // 1 with 45.
        if (twelve) {
            unit = hours < 12 ? 44 : 45;
            hours %= 12;
            if (hours == 0)
                hours = 12;
        }
        char line[160];
        // The newline comes first, so each event starts a fresh line after whatever out already
        // holds.
        std::snprintf(line, sizeof line, "\n%s %02u:%02u %s (%s)",
                      txt_get(e.kind == TIDE_LOW ? kTxtLow : kTxtHigh), hours,
                      static_cast<unsigned>(hms.minutes), cdp_cnvt_get_unit(unit)->text, height);
        out->Append(line);
    }
    return true;
}

// Appends to out without clearing it and returns true even when nothing was found; callers check
// the string instead.
bool CDP_FeatureDetails::GetDetails(const mdb_obj_key &key, PLM_String *out) {
    for (unsigned i = 0; i < CDP_DETAIL_LINES; ++i) {
        char buffer[kDetailBuffer];
        if (!GetDetailLine(key, i, buffer, sizeof buffer))
            continue;
        const auto *raw = reinterpret_cast<const std::uint8_t *>(buffer);
        // The test reads the first four bytes whatever the kind. A text that got this far is not
        // empty, so its first byte is non-zero and it always passes.
        if (utl_le_u32(raw) == 0)
            continue; // a number of 0.0 shows no line
        const cdp_detail_desc &d = cdp_detail_desc_get(i);
        if (d.label != CDP_NO_LABEL) {
            out->Append(txt_get(d.label));
            if (d.after_label)
                out->Append(d.after_label);
        }
        if (d.kind == CDP_DETAIL_NUMBER) {
            char number[CDP_TEXT_VALUE_MAX];
            cdp_format_number(number, utl_le_f32(raw), 16, 0x1806, 1);
            out->Append(number);
        } else {
            out->Append(buffer);
        }
        out->Append(d.line_end);
    }
    // The results are ignored, since each of these appends nothing when it has nothing to show.
    GetTrackLines(key, out);
    GetFacilities(key, out);
    GetListText(key, out);
    GetTideLines(key, out);
    return true;
}

// Clears out first. On false it is empty if the key has no map, or holds the text kTxtNA if the
// type is not supported. Otherwise the text is composed apart and assigned at the end.
bool CDP_FeatureDetails::GetAddress(const mdb_obj_key &key, PLM_String *out) {
    out->Empty();
    if (key.map_key == 0 || !cdp_feature_attrs().HasMap(key))
        return false;
    std::string s;
    switch (key.type) {
    case 1:
        s = feature_details_text(key, 18, 0) + "\n" + feature_details_text(key, 10, 0);
        break;
    case 15:
        s = feature_details_text(key, 18, 0) + "\n" + feature_details_text(key, 11, 0);
        break;
    case 4:
    case 5: {
        std::string street = feature_details_text(key, 18, 0);
        // The record reports a nameless street by the text for unknown, so it is recognised by
        // comparing with the same entry of the text table; the city text replaces it.
        if (street == txt_get(kTxtUnknown))
            street = txt_get(kTxtCity);
        s = street + "\n" + feature_details_text(key, 3, 2);
        break;
    }
    case 8: {
        s = feature_details_text(key, 13, 2) + "\n" + feature_details_text(key, 12, 2);
        const std::string services = feature_details_text(key, 14, 2);
        if (!services.empty())
            s += std::string("\n") + txt_get(kTxtServices) + ": " + services;
        break;
    }
    default: {
        if (!cdp_feature_is_point(key.type)) {
            *out = txt_get(kTxtNA);
            return false;
        }
        s = feature_details_text(key, 9, 0) + "\n" + feature_details_text(key, 18, 0) + " ";
        const std::string second = feature_details_text(key, 18, 2);
        // The second text goes in brackets only when it adds something: the search covers all of s
        // so far, including the text of kind 9 on the first line.
        if (!second.empty() && s.find(second) == std::string::npos)
            s += "(" + second + ")";
        const std::string place = feature_details_text(key, 4, 2);
        if (!place.empty())
            s += "\n" + place;
        // Collected in a string of its own, so the line break is added only when there are
        // details.
        PLM_String details;
        GetDetails(key, &details);
        if (!details.IsEmpty())
            s += std::string("\n") + details.GetBuffer();
        break;
    }
    }
    *out = s.c_str();
    return true;
}

// Builds one line for each chart attribute that is present, in the order of kChart. Returns
// whether any line was written; out is empty otherwise.
bool CDP_FeatureDetails::GetAttributes(const mdb_obj_key &key, PLM_String *out) {
    out->Empty();
    std::vector<std::uint8_t> value(kChartBuffer);
    bool wrote = false;
    for (const ChartAttr &a : kChart) {
        // The buffer is shared by all attributes. Without clearing, a short answer could be
        // followed by the remains of a longer one before it.
        std::fill(value.begin(), value.end(), 0);
        if (!query_one(key, a.attr, value.data(), value.size(), 0xC2C))
            continue;
        value.back() = 0; // a text is cut at its field
        const std::uint8_t *v = value.data();
        // Date layout: month, day, then a 16-bit year. The bytes 05 11 CE 07 are month 5, day 17,
        // year 1998. These values are read for every form, but only the one that fits the form is
        // used.
        const std::uint8_t month = v[0], day = v[1];
        const std::uint16_t year = utl_le_u16(v + 2);
        const std::uint32_t word = utl_le_u32(v);
        // The empty markers of the chart attributes.
        bool empty = false;
        switch (a.form) {
        case kText:
            empty = v[0] == 0;
            break;
        case kMonthYear:
        case kDayMonthYear:
            empty = word == 0;
            break;
        case kScale:
        case kLatShift:
        case kLonShift:
            empty = word == 0;
            break;
        case kCode:
            // Each marker equals the length of its code table, the first code past the end, so a
            // longer table needs a new marker. For attribute 51, code 5 hides the line, while code
            // 6 shows the text kTxtUnknown.
            empty = (a.attr == 51 && v[0] == 5) || (a.attr == 53 && v[0] == 2) ||
                    (a.attr == 58 && v[0] == 29);
            break;
        }
        if (empty)
            continue;
        std::string line;
        if (a.label != kNone)
            line = std::string(txt_get(a.label)) + ": ";
        char t[96];
        auto month_text = [&] {
            // A month outside 1 to 12 has no text, and the %3s of the callers pads it to three
            // spaces. Month 5 takes text 472, since the twelve names have successive ids.
            return month >= 1 && month <= 12 ? txt_get(kTxtJan + month - 1) : "";
        };
        switch (a.form) {
        case kText:
            line += reinterpret_cast<const char *>(v);
            break;
        case kScale:
            std::snprintf(t, sizeof t, "1:%d", static_cast<std::int32_t>(word));
            line += t;
            break;
        case kMonthYear:
            // Two digits of the year: 1998 prints as 98 and 2005 as 05.
            std::snprintf(t, sizeof t, "%3s-%02u", month_text(), year % 100u);
            line += t;
            break;
        case kDayMonthYear:
            std::snprintf(t, sizeof t, "%02u-%3s-%02u", static_cast<unsigned>(day), month_text(),
                          year % 100u);
            line += t;
            break;
        case kCode:
            line += v[0] < a.code_count ? txt_get(a.codes[v[0]]) : txt_get(kTxtUnknown);
            break;
        case kLatShift:
        case kLonShift: {
            const std::int32_t shift = static_cast<std::int32_t>(word);
            // geo_cnvt_position formats whole positions, so the shift is paired with a zero in the
            // other coordinate and only the matching half of the result is used.
            const utl_pos_sc pos =
                a.form == kLatShift ? utl_pos_sc{shift, 0} : utl_pos_sc{0, shift};
            const std::uint8_t user = sys_set_get().pos_fmt;
            // Only user formats 0 and 2 are kept; any other setting is shown in format 1.
            const std::uint8_t fmt = user == 0 || user == 2 ? user : 1;
            char lat[GEO_POS_TEXT_SIZE] = {}, lon[GEO_POS_TEXT_SIZE] = {};
            geo_cnvt_position(&pos, lat, lon, fmt);
            line += a.form == kLatShift ? lat : lon;
            break;
        }
        }
        // Newlines go between lines only, with none after the last.
        if (wrote)
            out->Append("\n");
        out->Append(line.c_str());
        wrote = true;
    }
    return wrote;
}

// Replaces the list's content. The chart text, if any, comes first under id 0, followed by the
// map's paragraphs in the order read. Returns whether the list holds anything.
bool CDP_FeatureDetails::GetInfoParagraphs(const mdb_obj_key &key, CDP_ParagraphText *list) {
    list->RemoveAll();
    PLM_String chart;
    if (GetAttributes(key, &chart))
        list->Add({0, chart});

    // The walk's position between queries. It starts with the object's key and zeros, and must
    // live outside the loop because each query continues from what the one before left in it.
    std::uint8_t state[CDP_PARA_STATE] = {};
    std::memcpy(state, &key, sizeof key);
    std::string paragraph;
    std::size_t total = 0;
    // The first query uses 120 to begin the walk, and the following ones 121 to go on with it.
    std::uint32_t attr = 120;
    for (unsigned chunks = 0;; ++chunks) {
        if (chunks >= kParaMaxChunks || total >= kParaMaxBytes) {
            err_log("Map paragraphs of object %08X:%08X end after %u chunks, %u bytes\n",
                    static_cast<unsigned>(key.map_key), static_cast<unsigned>(key.ref), chunks,
                    static_cast<unsigned>(total));
            break;
        }
        // The extra zero byte keeps the chunk terminated even when the answer fills it.
        char chunk[CDP_PARA_CHUNK + 1] = {};
        cdp_para_req req{static_cast<std::uint16_t>(CDP_PARA_CHUNK), state};
        cdp_para_answer answer{chunk, 0, 0};
        mdb_attr_req r{attr, &req, &answer};
        // Changed only after r has taken the value for this pass.
        attr = 121;
        if (cdp_feature_attrs().Query(key, 1, &r) != 0)
            break;
        const std::size_t n = strnlen(chunk, CDP_PARA_CHUNK);
        if (n == 0)
            break;
        paragraph.append(chunk, n);
        total += n;
        // A paragraph joins the list only when its last chunk has arrived. Text still being
        // gathered when the walk ends, by a failed query, an empty chunk or a limit, is not added.
        if (answer.more == 0) {
            list->Add({answer.id, PLM_String(paragraph.c_str())});
            paragraph.clear();
        }
    }
    return list->GetCount() != 0;
}
