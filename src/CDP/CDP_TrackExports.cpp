// Saving a time span of the active track log: the log's points are walked in order of their
// times, the span copied by the track filter into a new saved track, which takes the user's name.

#include "CDP/CDP_TrackExports.h"

#include "TRK/trk.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"
#include "UDB/udb.h"
#include "UTL/utl_str.h"

#include <cstring>
#include <string>

namespace {

constexpr const char *kFile = "CDP/CDP_TrackExports.cpp";
constexpr std::uint8_t kNone = 255;
constexpr std::uint8_t kShown = 9; // the display attribute of a track the map draws

std::uint8_t refuse(const char **message, txt_id text) {
    *message = txt_get(text);
    return kNone;
}

} // namespace

void cdp_trk_unique_name(char *name, std::uint16_t size) {
    if (!name || size == 0)
        tsk_assert_fail(kFile, __LINE__);
    const std::size_t length = ::strnlen(name, size - 1u);
    std::uint8_t track = kNone;
    for (int n = 1; udb_strk_find_name(UDB_TRK_FIND, name, &track) == UDB_OK; ++n) {
        std::size_t at = length;
        if (!utl_str_add_num_sfx(name, &at, size, n))
            return;
    }
}

std::uint8_t cdp_trk_save_span(const char *name, utl_time start, utl_time end,
                               const char **message) {
    if (!name)
        tsk_assert_fail(kFile, __LINE__);
    *message = nullptr;
    if (start >= end)
        return refuse(message, 1313);
    if (name[0] == 0)
        return refuse(message, 1304);
    const std::string wanted(name, ::strnlen(name, UDB_TRK_NAME_LEN));
    utl_time from = 0, to = 0;
    utl_cnvt_run(UTL_CNVT_LOCAL, &from, &start, UTL_TO_INTERNAL);
    utl_cnvt_run(UTL_CNVT_LOCAL, &to, &end, UTL_TO_INTERNAL);

    // The log in point order; a point older than one before it is out of order and left out.
    bool have_first = false, have_last = false;
    std::uint16_t first = 0, last = 0, cursor = 0;
    utl_time latest = 0;
    udb_trk_pnt_rec p{};
    udb_trk_get_pnt(UDB_TRK_FIRST, UDB_ACTIVE_TRK, &cursor, nullptr);
    for (;;) {
        const std::uint16_t slot = cursor;
        if (udb_trk_get_pnt(UDB_TRK_NEXT, UDB_ACTIVE_TRK, &cursor, &p) != UDB_OK)
            break;
        if (p.time < latest)
            continue;
        latest = p.time;
        if (p.time > to)
            break;
        if (!have_first) {
            if (p.time >= from) {
                first = slot;
                have_first = true;
            }
        } else {
            last = slot;
            have_last = true;
        }
    }
    if (!have_first || !have_last)
        return refuse(message, 1299);

    std::uint8_t track = kNone;
    if (trk_fltr_save(&first, &last, 1, &track) != UDB_OK || track == kNone)
        return refuse(message, 1320);
    const std::uint8_t named = udb_trk_put(UDB_TRK_RENAME, track, wanted.c_str());
    if (named == UDB_TRK_NAME_USED) {
        udb_trk_delete(track);
        return refuse(message, 1323);
    }
    if (named != UDB_OK) // the store refuses writes: deleting would fail as well
        return refuse(message, 1322);
    udb_trk_put(UDB_TRK_SET_SHOW, track, &kShown);
    return track;
}
