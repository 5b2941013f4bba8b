// Saving a time span of the active track log: the log's points are walked in order of their
// times, the span copied by the track filter into a new saved track, which takes the user's name.

#include "CDP/CDP_TrackExports.h"

#include "CDP/CDP_intf.h"
#include "CDP/cdp_utl_text_prj.h"
#include "TRK/trk.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"
#include "UDB/udb.h"
#include "UTL/utl_str.h"

#include "gwe/dialog.h"

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char *kTrackExportsFile = "CDP/CDP_TrackExports.cpp";
constexpr std::uint8_t kNone = 255;
constexpr std::uint8_t kShown = 9; // the display attribute of a track the map draws

std::uint8_t refuse(const char **message, txt_id text) {
    *message = txt_get(text);
    return kNone;
}

// A segment end's time in local time, or false for a point without a time.
bool local_time_of(std::uint8_t track, std::uint16_t slot, utl_time *out) {
    udb_trk_pnt_rec p{};
    std::uint16_t cursor = slot;
    if (udb_trk_get_pnt(UDB_TRK_NEXT, track, &cursor, &p) != UDB_OK || p.time == 0 ||
        p.time == 0xFFFFFFFFu)
        return false;
    utl_cnvt_run(UTL_CNVT_LOCAL, out, &p.time, UTL_TO_DISPLAY);
    return true;
}

} // namespace

int cdp_combo_add_text(HWND combo, const char *text, std::uintptr_t data) {
    const std::unique_ptr<WCHAR[]> wide(cdp_ansi_to_wide(text));
    const LRESULT at = ::SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.get()));
    if (at >= 0)
        ::SendMessageW(combo, CB_SETITEMDATA, static_cast<WPARAM>(at), static_cast<LPARAM>(data));
    return static_cast<int>(at);
}

void cdp_trk_get_time_marks(std::uint8_t track, HWND start_list, HWND end_list) {
    // The segments are counted from the newest; the lists run from the oldest.
    std::vector<std::pair<std::uint16_t, std::uint16_t>> segments;
    for (std::uint32_t n = 0;; ++n) {
        std::uint16_t first = 0, last = 0;
        if (udb_trk_get_info(UDB_TRK_INFO, &n, track, &first, &last) != UDB_OK)
            break;
        segments.emplace_back(first, last);
    }
    bool any_start = false, any_end = false;
    utl_time last_start = 0, last_end = 0;
    char text[64];
    for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
        const auto [first, last] = *it;
        if (it != segments.rbegin() && first == last)
            continue;
        utl_time start = 0, end = 0;
        if (!local_time_of(track, first, &start))
            break;
        if (!any_start || start / 60 != last_start / 60) {
            cdp_trk_time_text(start, text, sizeof text);
            cdp_combo_add_text(start_list, text, start);
            last_start = start;
            any_start = true;
        }
        if (!local_time_of(track, last, &end))
            break;
        if (!any_end || end / 60 != last_end / 60) {
            cdp_trk_time_text((end / 60 + 1) * 60, text, sizeof text);
            cdp_combo_add_text(end_list, text, end);
            last_end = end;
            any_end = true;
        }
    }
}

void cdp_trk_unique_name(char *name, std::uint16_t size) {
    if (!name || size == 0)
        tsk_assert_fail(kTrackExportsFile, __LINE__);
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
        tsk_assert_fail(kTrackExportsFile, __LINE__);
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
