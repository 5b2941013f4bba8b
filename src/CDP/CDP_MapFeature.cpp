// Map feature records and their one-line texts.

#include "CDP/CDP_MapFeature.h"

#include "MDB/mdb_obj.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"
#include "UTL/utl_le.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

constexpr char kMapFeatureFile[] = "CDP/CDP_MapFeature";

// The attribute a template element asks for when it names the kind's own.
constexpr std::uint32_t kDefaultAttr = 128;
constexpr std::uint32_t kRoadClassAttr = 29;
constexpr std::uint32_t kMapFormatAttr = 35;
// Map format bits that choose how an address is ordered.
constexpr std::uint32_t kFormatBitA = 0x1000, kFormatBitB = 0x2000;
// Element flags: only when the text before is empty; never shown.
constexpr std::uint8_t kOnlyAfterEmpty = 1, kPlaceholder = 4;
// This is the widest expansion in the table, counting repeats. Templates 16 to 19 ask for
// attribute 108 six times plus four single attributes, which is exactly 10. A template that
// expands further needs this raised first.
constexpr unsigned kMaxRequests = 10;

constexpr txt_id kMapFeatureTxtNone = 784 /* "*" */, kTxtRoadCategory = 742, kTxtUnknown = 1253;
constexpr txt_id kTxtMinor = 1560, kTxtMedium = 1561, kTxtMajor = 695;

// One piece of a one-line text: the attribute to ask for, the request options (flags), the
// kSeparators index put before it, the element flags, and how many consecutive requests it makes.
// The separator belongs to the piece that follows it, so first elements carry code 5.
struct Element {
    std::uint32_t attr;
    std::uint32_t flags;
    std::uint8_t sep;
    std::uint8_t eflags;
    std::uint8_t repeat;
};
struct Template {
    const Element *elems;
    unsigned count;
};

// Separator texts by code; code 5 puts none.
constexpr const char *kSeparators[] = {", ", " & ", "\r\n", " ", "; "};

// Each use is its own lambda and so owns its own static array, which is why the returned pointer
// stays valid after the call.
#define T(...)                                                                                     \
    []() -> Template {                                                                             \
        static constexpr Element e[] = {__VA_ARGS__};                                              \
        return {e, sizeof e / sizeof e[0]};                                                        \
    }()

// The code is not range-checked. It must be 0 to 36, and a code from 38 up has to go through
// kFormats first. The position in the array is the code, so a new template goes at the end.
const Template &template_of(unsigned code) {
    static const Template kTemplates[] = {
        /* 0 */ T({128, 0xc2c, 5, 0, 1}),
        /* 1 */ T({128, 0x424, 5, 0, 1}),
        /* 2 */ T({128, 0xc2e, 5, 0, 1}),
        /* 3 */ T({128, 0xc2c, 5, 4, 1}, {128, 0xc2c, 3, 0, 1}),
        /* 4 */ T({128, 0xc2c, 5, 0, 1}, {107, 0x4a0, 0, 2, 1}, {7, 0x4a0, 0, 3, 1}),
        /* 5 */
        T({128, 0xc2c, 5, 0, 1}, {107, 0x4a0, 0, 2, 1}, {107, 0xc20, 0, 1, 1}, {7, 0x4a0, 0, 3, 1}),
        /* 6 */
        T({128, 0xc2c, 5, 0, 1}, {107, 0xc20, 0, 0, 1}, {7, 0xc20, 0, 0, 1}, {94, 0x424, 3, 0, 1}),
        /* 7 */
        T({94, 0x424, 5, 0, 1}, {128, 0xc2c, 3, 0, 1}, {107, 0xc20, 0, 0, 1}, {7, 0xc20, 0, 0, 1}),
        /* 8 */
        T({102, 0xc2c, 5, 0, 1}, {108, 0xc2c, 3, 0, 1}, {5, 0xc2c, 2, 0, 1}, {107, 0x4a0, 0, 0, 1},
          {7, 0x4a0, 0, 1, 1}, {94, 0x424, 3, 0, 1}, {29, 0xc2c, 2, 0, 1}),
        /* 9 */
        T({108, 0xc2c, 5, 0, 1}, {102, 0xc2c, 3, 0, 1}, {5, 0xc2c, 2, 0, 1}, {107, 0x4a0, 0, 0, 1},
          {7, 0x4a0, 0, 1, 1}, {94, 0x424, 3, 0, 1}, {29, 0xc2c, 2, 0, 1}),
        /* 10 */
        T({102, 0xc2c, 5, 0, 1}, {108, 0xc2c, 3, 0, 1}, {94, 0x424, 2, 0, 1}, {5, 0xc2c, 3, 0, 1},
          {107, 0x4a0, 0, 0, 1}, {7, 0x4a0, 0, 1, 1}, {29, 0xc2c, 2, 0, 1}),
        /* 11 */
        T({108, 0xc2c, 5, 0, 1}, {102, 0xc2c, 3, 0, 1}, {94, 0x424, 2, 0, 1}, {5, 0xc2c, 3, 0, 1},
          {107, 0x4a0, 0, 0, 1}, {7, 0x4a0, 0, 1, 1}, {29, 0xc2c, 2, 0, 1}),
        /* 12 */
        T({102, 0xc2c, 5, 0, 1}, {108, 0xc2c, 3, 0, 1}, {5, 0xc2c, 2, 0, 1}, {107, 0xc20, 0, 0, 1},
          {94, 0x424, 3, 0, 1}, {7, 0xc20, 0, 0, 1}, {29, 0xc2c, 2, 0, 1}),
        /* 13 */
        T({108, 0xc2c, 5, 0, 1}, {102, 0xc2c, 3, 0, 1}, {5, 0xc2c, 2, 0, 1}, {107, 0xc20, 0, 0, 1},
          {94, 0x424, 3, 0, 1}, {7, 0xc20, 0, 0, 1}, {29, 0xc2c, 2, 0, 1}),
        /* 14 */
        T({102, 0xc2c, 5, 0, 1}, {108, 0xc2c, 3, 0, 1}, {94, 0x424, 2, 0, 1}, {5, 0xc2c, 3, 0, 1},
          {107, 0xc20, 0, 0, 1}, {7, 0xc20, 0, 0, 1}, {29, 0xc2c, 2, 0, 1}),
        /* 15 */
        T({108, 0xc2c, 5, 0, 1}, {102, 0xc2c, 3, 0, 1}, {94, 0x424, 2, 0, 1}, {5, 0xc2c, 3, 0, 1},
          {7, 0xc20, 0, 0, 1}, {29, 0xc2c, 2, 0, 1}),
        /* 16 */
        T({108, 0xc2c, 1, 0, 6}, {5, 0xc2c, 2, 0, 1}, {107, 0x4a0, 0, 0, 1}, {7, 0x4a0, 0, 1, 1},
          {94, 0x424, 3, 0, 1}),
        /* 17 */
        T({108, 0xc2c, 1, 0, 6}, {94, 0x424, 2, 0, 1}, {5, 0xc2c, 3, 0, 1}, {107, 0x4a0, 0, 0, 1},
          {7, 0x4a0, 0, 1, 1}),
        /* 18 */
        T({108, 0xc2c, 1, 0, 6}, {5, 0xc2c, 2, 0, 1}, {107, 0xc20, 0, 0, 1}, {94, 0x424, 3, 0, 1},
          {7, 0xc20, 0, 0, 1}),
        /* 19 */
        T({108, 0xc2c, 1, 0, 6}, {94, 0x424, 2, 0, 1}, {5, 0xc2c, 3, 0, 1}, {107, 0xc20, 0, 0, 1},
          {7, 0xc20, 0, 0, 1}),
        /* 20 */
        T({102, 0xc2c, 5, 0, 1}, {103, 0xc2c, 3, 0, 1}, {108, 0xc2c, 3, 0, 1}, {5, 0xc2c, 2, 0, 1},
          {107, 0x4a0, 0, 0, 1}, {107, 0xc20, 0, 1, 1}, {94, 0x424, 3, 0, 1},
          {122, 0xc2c, 2, 0, 1}),
        /* 21 */
        T({108, 0xc2c, 5, 0, 1}, {102, 0xc2c, 3, 0, 1}, {103, 0xc2c, 3, 0, 1}, {5, 0xc2c, 2, 0, 1},
          {107, 0x4a0, 0, 0, 1}, {107, 0xc20, 0, 1, 1}, {94, 0x424, 3, 0, 1},
          {122, 0xc2c, 2, 0, 1}),
        /* 22 */
        T({102, 0xc2c, 5, 0, 1}, {103, 0xc2c, 3, 0, 1}, {108, 0xc2c, 3, 0, 1}, {94, 0x424, 2, 0, 1},
          {5, 0xc2c, 3, 0, 1}, {107, 0x4a0, 0, 0, 1}, {107, 0xc20, 0, 1, 1}, {122, 0xc2c, 2, 0, 1}),
        /* 23 */
        T({108, 0xc2c, 5, 0, 1}, {102, 0xc2c, 3, 0, 1}, {103, 0xc2c, 3, 0, 1}, {94, 0x424, 2, 0, 1},
          {5, 0xc2c, 3, 0, 1}, {107, 0x4a0, 0, 0, 1}, {107, 0xc20, 0, 1, 1}, {122, 0xc2c, 2, 0, 1}),
        /* 24 */ T({23, 0x42c, 5, 0, 1}, {89, 0xc00, 3, 0, 1}),
        /* 25 */ T({89, 0x402, 5, 0, 1}, {9, 0xc2c, 3, 0, 1}),
        /* 26 */ T({13, 0xc2c, 0, 0, 8}),
        /* 27 */ T({85, 0xc2c, 5, 0, 1}, {84, 0xc2c, 0, 0, 1}),
        /* 28 */ T({86, 0xc2c, 5, 0, 1}, {85, 0xc2c, 4, 0, 1}, {84, 0xc2c, 0, 0, 1}),
        /* 29 */ T({86, 0xc2c, 5, 0, 1}),
        /* 30 */ T({87, 0, 5, 0, 1}),
        /* 31 */ T({87, 0, 5, 0, 1}, {30, 0xc2c, 0, 0, 1}),
        /* 32 */ T({93, 0xc2c, 5, 0, 1}, {91, 0xc2c, 5, 1, 1}, {29, 0xc2c, 2, 0, 1}),
        /* 33 */ T({91, 0xc2c, 5, 0, 1}),
        /* 34 */ T({88, 0xc2c, 5, 0, 1}),
        /* 35 */ T({128, 0xc2c, 5, 0, 1}, {88, 0xc2c, 4, 0, 1}),
        /* 36 */ T({128, 0xc24, 5, 0, 1}, {88, 0xc24, 4, 0, 1}),
    };
    return kTemplates[code];
}
#undef T

// The attribute that replaces kDefaultAttr in a template, and for each mode either a template code
// or, from 38 up, a row of kFormats.
struct Kind {
    std::uint32_t attr; // kDefaultAttr: none
    std::uint8_t mode[4];
};
// Indexed by the record's kind, 0 to 20. CDP_MapFeature::kKeyOnly is 21, one past the end, so such
// a record gets an empty text. Adding a kind here would give that value a text.
constexpr Kind kMapFeatureKinds[] = {
    {5, {5, 0, 38, 0}},
    {7, {0, 0, 0, 0}},
    {94, {1, 1, 1, 0}},
    {5, {4, 0, 38, 0}},
    {89, {0, 0, 43, 0}},
    {107, {0, 0, 0, 0}},
    {108, {0, 2, 0, 0}},
    {108, {3, 2, 0, 0}},
    {89, {0, 2, 0, 0}},
    {89, {0, 0, 34, 0}},
    {kDefaultAttr, {39, 39, 40, 0}},
    {kDefaultAttr, {41, 41, 42, 0}},
    {89, {0, 0, 24, 0}},
    {9, {25, 0, 0, 0}},
    {kDefaultAttr, {0, 0, 26, 0}},
    {84, {27, 0, 28, 0}},
    {87, {30, 0, 31, 0}},
    {84, {29, 0, 29, 0}},
    {20, {32, 32, 33, 0}},
    {89, {35, 0, 36, 0}},
    {122, {0, 0, 0, 0}},
};

// Codes 38-43 by the map's address-format column (bit 0x1000 counts 1, bit 0x2000 counts 2).
constexpr std::uint8_t kFormats[6][4] = {
    {6, 6, 7, 7},     {8, 9, 10, 11},   {12, 13, 14, 15},
    {16, 16, 17, 17}, {18, 18, 19, 19}, {20, 21, 22, 23},
};

// Class texts of the road class codes 0-8, in the current language.
const char *road_class(unsigned code) {
    // Code 0 and codes above 6 give an empty string, which makes GetText leave the whole road
    // class piece out.
    switch (code) {
    case 1:
    case 2:
    case 3:
        return txt_get(kTxtMinor);
    case 4:
        return txt_get(kTxtMedium);
    case 5:
    case 6:
        return txt_get(kTxtMajor);
    default:
        return "";
    }
}

// The lookup works on a copy, so the caller's key stays unchanged. A failed query gives 0, meaning
// neither format bit is set, and GetText then uses column 0 of kFormats.
std::uint32_t map_format(const mdb_obj_key &key) {
    mdb_obj_key map = key;
    mdb_map_get_info(MDB_NO_MAP, &map);
    std::uint32_t flags = 0;
    mdb_attr_req req{kMapFormatAttr, nullptr, &flags};
    if (cdp_attr_query(&map, 1, &req) != 0)
        return 0;
    return flags;
}

// Appends `s` to the line, never past its end.
void map_feature_append(char *line, const char *s) {
    // The line must already be terminated within kTextMax characters, or the unsigned subtraction
    // below would wrap. With 140 characters used and 20 to add, only 10 are copied and the
    // terminator lands in the last byte.
    const std::size_t used = std::strlen(line);
    const std::size_t n = strnlen(s, CDP_MapFeature::kTextMax - used);
    std::memcpy(line + used, s, n);
    line[used + n] = 0;
}

// The database's "*" text counts as no text, so it neither shows up nor draws a separator.
bool empty_text(const char *s) {
    return s[0] == 0 || std::strcmp(s, txt_get(kMapFeatureTxtNone)) == 0;
}

// No size record goes with the request, so the query is not told how large the buffer is. The
// caller must pass one that fits the attribute's value.
int one_attr(const mdb_obj_key &key, std::uint32_t id, void *value) {
    mdb_attr_req req{id, nullptr, value};
    return cdp_attr_query(&key, 1, &req);
}

std::atomic<cdp_attr_query_fn> g_query{nullptr};

} // namespace

void cdp_attr_query_set(cdp_attr_query_fn fn) {
    g_query.store(fn);
}

int cdp_attr_query(const mdb_obj_key *key, std::uint32_t count, mdb_attr_req *requests) {
    // Loaded once into a local, so a change of g_query between the test and the call cannot lead
    // to a call through null.
    const cdp_attr_query_fn fn = g_query.load();
    return fn ? fn(key, count, requests) : mdb_obj_attr_query(key, count, requests);
}

// Writes every member, so it can be used on a record that was never set up.
CDP_MapFeature *CDP_MapFeature::Init(CDP_MapFeature *rec, const mdb_obj_key *key,
                                     std::uint8_t kind) {
    rec->kind = kind;
    std::memset(rec->text, 0, sizeof rec->text);
    if (key)
        rec->key = *key;
    else
        mdb_obj_key_empty(&rec->key);
    return rec;
}

void CDP_MapFeature::SetKey(CDP_MapFeature *rec, const mdb_obj_key &key, std::uint8_t kind) {
    rec->key = key;
    rec->kind = kind;
    rec->text[0] = 0;
}

// Picks a template by kind and mode, expands it into requests, sends them in one query and joins
// the non-empty answers. The result points into the record, so it lasts only as long as the record
// and is overwritten by the next text built there.
const char *CDP_MapFeature::GetText(CDP_MapFeature *rec, std::uint8_t mode, std::uint32_t extra) {
    std::memset(rec->text, 0, sizeof rec->text);
    if (rec->kind >= sizeof kMapFeatureKinds / sizeof kMapFeatureKinds[0] || mode > 3)
        return rec->text;
    const Kind &kind = kMapFeatureKinds[rec->kind];
    unsigned code = kind.mode[mode];
    // Codes 38 to 43 depend on the map's address order. Kind 0 in mode 2 has code 38; with only
    // bit 0x2000 set the column is 2, and kFormats[0][2] gives template 7, which puts attribute 94
    // before the kind's own attribute 5.
    if (code >= 38) {
        const std::uint32_t format = map_format(rec->key);
        const unsigned column =
            ((format & kFormatBitA) ? 1u : 0u) + ((format & kFormatBitB) ? 2u : 0u);
        code = kFormats[code - 38][column];
    }
    const Template &tpl = template_of(code);

    // The requests point at the sizes and texts beside them, so all of it must outlive the query.
    // Zeroing makes a text the query leaves untouched read as empty.
    struct Work {
        mdb_attr_req req[kMaxRequests];
        mdb_attr_size size[kMaxRequests];
        char text[kMaxRequests][kTextMax + 1];
        const Element *elem[kMaxRequests];
    } work{};
    unsigned n = 0;
    for (unsigned e = 0; e < tpl.count; ++e) {
        for (unsigned r = 0; r < tpl.elems[e].repeat; ++r) {
            if (n == kMaxRequests)
                tsk_assert_fail(kMapFeatureFile, __LINE__);
            const std::uint32_t attr = tpl.elems[e].attr;
            work.size[n].size = kTextMax + 1;
            work.size[n].options = tpl.elems[e].flags | extra;
            work.req[n] = {attr == kDefaultAttr ? kind.attr : attr, &work.size[n], work.text[n]};
            work.elem[n] = &tpl.elems[e];
            ++n;
        }
    }
    // The kind has no attribute of its own but its template asks for one, as kind 14 does in mode
    // 0. Checking the first request is enough: among the templates such kinds can reach, only
    // template 0 uses kDefaultAttr, and it does so first.
    if (work.req[0].id == kDefaultAttr) {
        tsk_assert_warn(kMapFeatureFile, __LINE__);
        return rec->text;
    }
    // All pieces share one status, so any failure leaves the whole text empty, not a partial line.
    if (cdp_attr_query(&rec->key, n, work.req) != 0)
        return rec->text;

    char line[kTextMax + 1] = {};
    map_feature_append(line, work.text[0]);
    for (unsigned i = 0; i < n; ++i) {
        char *t = work.text[i];
        t[kTextMax] = 0; // a reader that filled the whole buffer still ends here
        const Element &el = *work.elem[i];
        // Emptied in place because the next element's kOnlyAfterEmpty test reads this buffer; a
        // leftover "*" there would suppress the fallback.
        if (empty_text(t)) {
            t[0] = 0;
            if (i == 0)
                line[0] = 0;
        }
        if (i == 0) {
            if (el.eflags & kPlaceholder)
                line[0] = 0;
            continue;
        }
        // The test looks at the previous request's text, whether or not it was shown. In template
        // 8, attribute 7 appears only when attribute 107 came back empty. A skipped piece keeps
        // its text, so it still blocks a fallback after it.
        if ((el.eflags & kPlaceholder) || ((el.eflags & kOnlyAfterEmpty) && work.text[i - 1][0]))
            continue;
        // This attribute answers with a code in its first byte, not with text. The code is read
        // before the buffer is reused for the wording: class 5 becomes the road category text, ":
        // " and the major text.
        if (work.req[i].id == kRoadClassAttr) {
            const unsigned cls = static_cast<unsigned char>(t[0]);
            const char *name = road_class(cls);
            t[0] = 0;
            if (name[0])
                std::snprintf(t, kTextMax + 1, "%s: %s", txt_get(kTxtRoadCategory), name);
        }
        if (t[0]) {
            // A separator goes only between two shown pieces. If the first piece of template 27 is
            // empty, the line starts with the second and has no leading ", ".
            if (el.sep < 5 && line[0])
                map_feature_append(line, kSeparators[el.sep]);
            map_feature_append(line, t);
        }
    }
    // Skips leading spaces and the control characters 9 to 13 (tab to carriage return). The rest
    // always fits, since the line has the same size as the record's buffer.
    const char *start = line;
    while (*start == ' ' || (*start >= 9 && *start <= 13))
        ++start;
    std::memcpy(rec->text, start, std::strlen(start) + 1);
    return rec->text;
}

// The fallback covers only a missing map. On a loaded map, an object that cannot be described, or
// a record of kind kKeyOnly, still gives an empty string.
const char *CDP_MapFeature::GetName(CDP_MapFeature *rec) {
    if (rec->key.map_key != 0 && mdb_obj_key_has_map(&rec->key))
        return GetText(rec, 0, 0);
    std::memset(rec->text, 0, sizeof rec->text);
    std::snprintf(rec->text, sizeof rec->text, "%s", txt_get(kTxtUnknown));
    return rec->text;
}

int CDP_MapFeature::GetPosition(const mdb_obj_key &key, utl_pos_sc *out) {
    // The value is two little-endian 32-bit angles, latitude first. The output is written even
    // when the query fails, and is zero if the buffer was left untouched, so callers must look at
    // the status before using it.
    std::uint8_t value[8] = {};
    const int rc = one_attr(key, 24, value);
    out->lat = static_cast<mth_binary_angle>(utl_le_u32(value));
    out->lon = static_cast<mth_binary_angle>(utl_le_u32(value + 4));
    return rc;
}

// A 16-bit value widened on return. A stored 85 and a failed query look the same to the caller.
std::uint32_t CDP_MapFeature::GetAttr25(const mdb_obj_key &key) {
    std::uint16_t symbol = 0;
    if (one_attr(key, 25, &symbol) != 0)
        return 85;
    return symbol;
}

std::uint8_t CDP_MapFeature::GetAttr90(const mdb_obj_key &key) {
    std::uint8_t bit = 0xFF;
    if (one_attr(key, 90, &bit) != 0)
        return 0xFF;
    return bit;
}

// A stored 0 cannot be told apart from a failed query.
std::uint16_t CDP_MapFeature::GetAttr92(const mdb_obj_key &key) {
    std::uint16_t type = 0;
    if (one_attr(key, 92, &type) != 0)
        return 0;
    return type;
}
