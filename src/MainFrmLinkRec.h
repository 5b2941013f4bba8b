// The request link's records as the main frame reads them: every request is outside input, so
// its length is checked against the record its code carries before anything is read, and texts
// are taken only inside their fields.
#pragma once

#include "UDB/udb.h"

#include "ce/types.h"

#include <cstdint>
#include <string>

// Record sizes.
inline constexpr std::uint32_t LINK_WPT_REC = 312;
inline constexpr std::uint32_t LINK_TRK_DESC = 60;
inline constexpr std::uint32_t LINK_TRK_POINT = 24;
inline constexpr std::uint32_t LINK_LOCATION_REQ = 72;
// The waypoint record's 8-bit text area: the name, its terminator, then the comment.
inline constexpr std::uint32_t LINK_WPT_TEXT = 52;
inline constexpr std::uint32_t LINK_WPT_TEXT_SIZE = 260;

// Whether the request's bytes are what its code carries: fixed records for codes 0, 1, 3, 4, 7,
// 8, 9, 11 and 12, at least the announced points for code 10, nothing read for the others.
bool link_request_ok(std::uint32_t code, const std::uint8_t *data, std::uint32_t length);
// Whether an upload that has its length (link_request_ok) holds what the stores can keep: every
// latitude on the globe (at most 90 degrees either way) and names that are text (no control
// bytes).
bool link_upload_sound(std::uint32_t code, const std::uint8_t *data);

// An 8-bit text of a field: up to its terminator or the field's end, at most `max` characters.
std::string link_field_text(const std::uint8_t *p, std::size_t field, std::size_t max);

// A waypoint from a `link_wpt_rec`: symbol (85 when no symbol has the record's number), position,
// altitude, the name cut to 24 characters and the comment that follows the name's terminator,
// cut to 50, both read inside the text area.
udb_wpt_rec link_wpt_from_rec(const std::uint8_t *rec);
// A saved track's header from a `link_trk_desc`: the name cut to 29 characters, shown for any
// non-zero flag, colours above 15 as 15, no points.
udb_trk_hdr_rec link_trk_hdr_from_desc(const std::uint8_t *desc);
// Point `i` of a code-10 request (after its 8-byte head): position, altitude, the new-segment
// flag; time 0.
udb_trk_pnt_rec link_trk_point_from_req(const std::uint8_t *req, std::uint32_t i);
// The location name of a `location_req_rec`, terminated within its 32 characters.
void link_location_name(const std::uint8_t *req, WCHAR name[32]);
