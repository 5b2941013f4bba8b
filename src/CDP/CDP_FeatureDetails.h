// The multi-line texts of one map feature: its address block, the detail lines the map holds for
// it (marine aids and their lights, tracks, depths, marina facilities, a list of texts, the day's
// tides at a tide station) and the chart lines and paragraphs of chart objects. Every text is
// built anew from the object's attributes through the feature-attribute source below.
// User-interface thread only.
#pragma once

#include "ASTRO/tide.h"
#include "CDP/CDP_ParagraphText.h"
#include "MDB/mdb.h"
#include "PLM/PLM_String.h"
#include "UTL/utl.h"

#include <cstddef>
#include <cstdint>
#include <string>

// What the size pointer of an attribute request points to: the value buffer's capacity and the
// request's flag word.
struct cdp_attr_size {
    std::uint16_t size;
    std::uint32_t flags;
};

// The paragraph requests (attributes 120 and 121): the chunk buffer's capacity and the caller's
// iteration state, which the reader keeps its place in between the answers.
inline constexpr std::size_t CDP_PARA_CHUNK = 127;
inline constexpr std::size_t CDP_PARA_STATE = 68; // the object's key, then 52 zero bytes
struct cdp_para_req {
    std::uint16_t size;
    std::uint8_t *state;
};
// The answer: the reader fills text (CDP_PARA_CHUNK bytes); more 0 ends the paragraph.
struct cdp_para_answer {
    char *text;
    std::uint8_t more;
    std::uint8_t id;
};

// Where the feature texts get what the map knows about an object. The program's source asks the
// map database; tests install a scripted one.
class CDP_FeatureAttrs {
public:
    virtual ~CDP_FeatureAttrs() = default;
    // Runs the requests together: 0 when every one was served.
    virtual int Query(const mdb_obj_key &key, std::uint32_t count, mdb_attr_req *requests) = 0;
    // The one-line text of the object in a text role (kind 0..20) and mode (0..3), at most 150
    // characters; "" when the object cannot be described.
    virtual std::string Text(const mdb_obj_key &key, std::uint8_t kind, std::uint8_t mode) = 0;
    // Whether the key names an object of a loaded map.
    virtual bool HasMap(const mdb_obj_key &key) = 0;
    // The day's high and low waters at a tide station (tide_predict_events); false when the
    // station cannot be predicted.
    virtual bool PredictTides(const mdb_obj_key &key, utl_time day_start, std::uint32_t offset,
                              tide_event *events, std::int32_t count) = 0;
};

// The source in use: the installed one, else the map database's.
CDP_FeatureAttrs &cdp_feature_attrs();
// Installs a source (null: the map database's again). The caller keeps it alive while installed.
void cdp_feature_attrs_set(CDP_FeatureAttrs *attrs);

// The symbol of a map object's feature type as the map answers it (attribute 25); 85 when it has
// none.
std::uint16_t cdp_feature_symbol(const mdb_obj_key &key);
// The map object's position (attribute 24); false when the map gives none.
bool cdp_feature_position(const mdb_obj_key &key, utl_pos_sc *out);

// Whether an object type is a point (its address block is its name, street and place lines).
bool cdp_feature_is_point(std::uint8_t type);

// One detail line's descriptor.
struct cdp_detail_desc {
    std::uint32_t attr;
    std::uint16_t label;        // text id; CDP_NO_LABEL none
    std::uint8_t kind;          // CDP_DETAIL_TEXT or CDP_DETAIL_NUMBER
    std::uint8_t count;         // requests of the attribute that make up the value
    std::uint16_t size;         // bytes per request
    const std::uint16_t *table; // text ids by the value's first byte, or none
    std::uint8_t table_len;
    std::uint8_t format;
    const char *line_end;
    const char *after_label; // or none
};
inline constexpr std::uint16_t CDP_NO_LABEL = 783;
inline constexpr std::uint8_t CDP_DETAIL_TEXT = 0;
inline constexpr std::uint8_t CDP_DETAIL_NUMBER = 3;
inline constexpr unsigned CDP_DETAIL_LINES = 22;
inline constexpr float CDP_DETAIL_MISSING = 1e25f;

void cdp_detail_desc_init(cdp_detail_desc *desc, std::uint32_t attr, std::uint16_t label,
                          std::uint8_t kind, std::uint8_t count, std::uint16_t size,
                          const std::uint16_t *table, std::uint8_t table_len, std::uint8_t format,
                          const char *line_end, const char *after_label);
const cdp_detail_desc &cdp_detail_desc_get(unsigned line);

// The program time of today's local midnight (standard time); UTL_TIME_MISSING without a clock.
utl_time cdp_local_day_start();

class CDP_FeatureDetails {
public:
    // The address block by the object type. False and "" for an empty map key or one whose map
    // is not loaded; false and "N/A" for an object type without an address form.
    static bool GetAddress(const mdb_obj_key &key, PLM_String *out);
    // Appends the detail lines, track lines, facilities, the list of texts and the tide lines.
    static bool GetDetails(const mdb_obj_key &key, PLM_String *out);
    // The value text of one detail line (for number lines the float value) into buffer; whether
    // the line has a value. A line whose value does not fit the buffer has none.
    static bool GetDetailLine(const mdb_obj_key &key, unsigned line, char *buffer,
                              std::size_t size);
    // Whether the track flags were read and are not 0.
    static bool GetTrackLines(const mdb_obj_key &key, PLM_String *out);
    static void GetFacilities(const mdb_obj_key &key, PLM_String *out);
    static void GetListText(const mdb_obj_key &key, PLM_String *out);
    // Whether the object is a tide station.
    static bool GetTideLines(const mdb_obj_key &key, PLM_String *out);
    // Attribute 67; 0 when the map has none.
    static char GetLightCharacter(const mdb_obj_key &key);

    // The chart lines of the object; whether at least one line was written.
    static bool GetAttributes(const mdb_obj_key &key, PLM_String *out);
    // The chart lines as paragraph 0, then the map's paragraphs; whether the list is not empty.
    static bool GetInfoParagraphs(const mdb_obj_key &key, CDP_ParagraphText *list);
};
