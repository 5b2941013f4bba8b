// The main frame's side of the request link: the desktop's bridges send requests as WM_COPYDATA
// and find replies in the named mapping "SUNDRELFILEMAP". Every request is outside input: its
// length is checked against the record its code carries, texts are read inside their fields,
// and a reply never writes past its mapping.

#include "MainFrm.h"

#include "DisclaimerDlg.h"
#include "FindAddressesDlg.h"
#include "MainFrmLinkRec.h"

#include "BMP/bmp.h"
#include "CDP/CDP_MessageBox.h"
#include "CDP/CDP_Searcher.h"
#include "CDP/CDP_Settings.h"
#include "CDP/CDP_intf.h"
#include "FIL/fil.h"
#include "PVT/pvt.h"
#include "UDB/udb.h"
#include "VPM/vpm.h"
#include "WCE/wce.h"

#include "ce/files.h"
#include "ce/kernel.h"
#include "host/log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The name is the contract with the desktop: a client finds a reply by opening this mapping, so
// one name serves every request code.
constexpr const WCHAR *kReplyMapping = u"SUNDRELFILEMAP";
constexpr std::uint16_t kTextLinkError = 178;
constexpr std::uint16_t kTextNoAddressMaps = 788;
constexpr std::uint16_t kMainFrmLinkCaption = 782;
constexpr std::uint8_t kMainFrmLinkPortCard = 255;
constexpr std::uint8_t kFindAddress = 3;

constexpr std::uint32_t kWptRec = LINK_WPT_REC;
constexpr std::uint32_t kTrkDesc = LINK_TRK_DESC;
constexpr std::uint32_t kTrkPoint = LINK_TRK_POINT;
// Bounds the buffer that trk_points_reply allocates, as the wanted count comes straight from the
// request.
constexpr std::uint32_t kMaxPoints = 10000; // points one code-8 reply carries at most
constexpr std::uint32_t kWptText = LINK_WPT_TEXT;
// Placeholder for float fields that have no value to give; wpt_reply writes it first, and only the
// altitude at 32 is replaced from the store.
constexpr float kNoValue = 1e25f;
// How long a release waits for the receiver to give back the card handle it is using.
constexpr DWORD kCardCloseWaitMs = 10000;

// Text beyond 199 characters is cut, as vsnprintf stops at the buffer and still terminates it. The
// format attribute lets the compiler check the arguments against the format string.
[[gnu::format(printf, 1, 2)]] void note(const char *format, ...) {
    char line[200];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    host::log(line);
}

void show_link_error(CWnd *parent) {
    cdp_do_message_box(parent, kTextLinkError, kMainFrmLinkCaption, 0, 0, 28, 1);
}

// Copied bytewise because a request's fields need not lie on a 4-byte boundary; the put functions
// below write replies the same way.
std::uint32_t main_frm_link_get_u32(const std::uint8_t *p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
void put_u32(std::uint8_t *p, std::uint32_t v) {
    std::memcpy(p, &v, 4);
}
void put_i32(std::uint8_t *p, std::int32_t v) {
    std::memcpy(p, &v, 4);
}
void put_f32(std::uint8_t *p, float v) {
    std::memcpy(p, &v, 4);
}

// The track index that a request's track number names (0 the active log, n the n-th saved track
// in name order); 255 when none.
std::uint8_t track_of_number(std::uint32_t n) {
    // Zero leaves here, so the n - 1 below cannot wrap.
    if (n == 0)
        return UDB_ACTIVE_TRK;
    // Compared before the cast to 8 bits: a number of 257 would otherwise become order 0 and name
    // the first saved track. With two saved tracks, 2 gives order 1 and 3 gives none.
    if (n - 1 >= udb_strk_count())
        return UDB_RTE_NONE;
    return udb_strk_by_order(static_cast<std::uint8_t>(n - 1));
}

// Builds a complete default record first and lays the stored waypoint over it, so an order past
// the end of the store still gets a reply of full size. The offsets must stay in step with
// link_wpt_from_rec, which reads the same record on the way in.
std::vector<std::uint8_t> wpt_reply(std::uint16_t order) {
    std::vector<std::uint8_t> r(kWptRec, 0);
    r[0] = 1;
    r[2] = 0x1F;
    r[3] = 0x70;
    std::fill(r.begin() + 12, r.begin() + 24, 0xFF);
    put_f32(&r[32], kNoValue);
    put_f32(&r[36], kNoValue);
    put_f32(&r[40], kNoValue);
    put_u32(&r[48], 0xFFFFFFFF);
    const std::uint16_t slot = udb_wpt_by_order(order);
    udb_wpt_rec w{};
    if (slot == 0xFFFF || udb_wpt_get(18, slot, &w) != UDB_OK)
        return r; // beyond the store: the default record
    const std::uint16_t symbol = bmp_get_smbl_code(w.symbol);
    std::memcpy(&r[4], &symbol, 2);
    put_i32(&r[24], w.pos.lat);
    put_i32(&r[28], w.pos.lon);
    put_f32(&r[32], w.altitude);
    const std::string name =
        link_field_text(reinterpret_cast<const std::uint8_t *>(w.name), sizeof w.name, 24);
    const std::string comment =
        link_field_text(reinterpret_cast<const std::uint8_t *>(w.comment), sizeof w.comment, 50);
    // The name is followed directly by its terminator and the comment, not by a comment field at a
    // fixed place: after the name "HOME" the comment starts 5 bytes into the text area. The
    // terminators come from the zero fill of the record.
    std::memcpy(&r[kWptText], name.data(), name.size());
    std::memcpy(&r[kWptText + name.size() + 1], comment.data(), comment.size());
    return r;
}

// A number that names no track is answered with an all-zero descriptor of the usual size, not with
// an empty reply.
std::vector<std::uint8_t> trk_desc_reply(std::uint32_t number) {
    std::vector<std::uint8_t> r(kTrkDesc, 0);
    const std::uint8_t track = track_of_number(number);
    udb_trk_hdr_rec hdr{};
    if (track == UDB_RTE_NONE || udb_trk_get_hdr(UDB_TRK_HDR, track, &hdr) != UDB_OK)
        return r;
    const bool active = track == UDB_ACTIVE_TRK;
    // On upload link_trk_hdr_from_desc turns any nonzero value here into display 3, so a shown
    // track that is sent back stays shown.
    r[0] = active ? 9 : (hdr.display ? 3 : 0);
    r[1] = active ? 15 : std::min<std::uint8_t>(hdr.colour, 15);
    put_u32(&r[4], hdr.count);
    const std::string name = active
                                 ? std::string("ACTIVE LOG")
                                 : link_field_text(reinterpret_cast<const std::uint8_t *>(hdr.name),
                                                   sizeof hdr.name, UDB_TRK_NAME_LEN);
    std::memcpy(&r[8], name.data(), name.size());
    return r;
}

// The request holds the track number, the points to skip and the points wanted, 4 bytes each. The
// reply is sized by the points wanted, not by those found: where the track ends early, the
// remaining records stay zero.
std::vector<std::uint8_t> trk_points_reply(const std::uint8_t *req) {
    const std::uint32_t number = main_frm_link_get_u32(req);
    const std::uint32_t skip = main_frm_link_get_u32(req + 4);
    // Cut before the allocation below: a wanted count of 0xFFFFFFFF becomes 10000 records.
    const std::uint32_t wanted = std::min(main_frm_link_get_u32(req + 8), kMaxPoints);
    std::vector<std::uint8_t> r(static_cast<std::size_t>(wanted) * kTrkPoint, 0);
    const std::uint8_t track = track_of_number(number);
    if (track == UDB_RTE_NONE)
        return r;
    std::uint16_t cursor = 0;
    // The cursor has to be set by this call before the skip and next calls can move it.
    if (udb_trk_get_pnt(UDB_TRK_FIRST, track, &cursor, nullptr) != UDB_OK)
        return r;
    // Skipping past the end of the track returns the zeroed records. With skip 200 and wanted 100,
    // 200 skip calls come first and the next points read fill records 0 to 99.
    for (std::uint32_t i = 0; i < skip; ++i)
        if (udb_trk_get_pnt(UDB_TRK_SKIP, track, &cursor, nullptr) != UDB_OK)
            return r;
    for (std::uint32_t i = 0; i < wanted; ++i) {
        udb_trk_pnt_rec p{};
        if (udb_trk_get_pnt(UDB_TRK_NEXT, track, &cursor, &p) != UDB_OK)
            break;
        std::uint8_t *e = &r[static_cast<std::size_t>(i) * kTrkPoint];
        put_i32(e, p.lat);
        put_i32(e + 4, p.lon);
        put_u32(e + 8, p.time);
        put_f32(e + 12, p.altitude);
        put_f32(e + 16, kNoValue);
        e[20] = p.new_seg ? 1 : 0;
    }
    return r;
}

} // namespace

// Publishes one reply as the code at 0, the length at 4 and the data from 8 on. The view and the
// mapping stay open after the call, since the client reads them later; they are replaced only when
// a reply outgrows them. FALSE means that nothing was published.
BOOL CMainFrame::ReplyThroughFileMap(std::uint32_t code, const void *data, std::uint32_t length) {
    // Held in 64 bits so that a length near 4 GB plus the 8 header bytes cannot wrap to a small
    // size and pass the fit checks.
    const std::uint64_t size = std::uint64_t{length} + 8;
    if (m_reply_view && size <= m_reply_size) {
        // The mapping of the last reply holds this one: written over it, as the desktop asks
        // for one waypoint after another and each new mapping cost more than its reply.
        put_u32(m_reply_view, code);
        // The length tells the client where this reply ends, as bytes of a longer earlier reply
        // may still follow it in the mapping.
        put_u32(m_reply_view + 4, length);
        // An empty reply may come with a null data pointer, which must not reach memcpy.
        if (length)
            std::memcpy(m_reply_view + 8, data, length);
        return TRUE;
    }
    // Our own view and handle go first. While either is open the named mapping lives on, and
    // creating it again would return the old, too small one.
    if (m_reply_view) {
        UnmapViewOfFile(m_reply_view);
        m_reply_view = nullptr;
        m_reply_size = 0;
    }
    if (m_reply_mapping) {
        CloseHandle(m_reply_mapping);
        m_reply_mapping = nullptr;
    }
    HANDLE mapping =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                           static_cast<DWORD>(size >> 32), static_cast<DWORD>(size), kReplyMapping);
    // Read at once, before another call can change it. When the name already exists,
    // CreateFileMappingW still returns a valid handle, but to the old mapping with its old size;
    // only this code tells the two cases apart.
    const DWORD created = GetLastError();
    if (mapping && created == ERROR_ALREADY_EXISTS) {
        // A client still holds the previous reply: go on with it when the reply fits.
        note("request link: the reply mapping of request %u already existed", code);
        show_link_error(nullptr);
    }
    auto *view = mapping
                     ? static_cast<std::uint8_t *>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0))
                     : nullptr;
    MEMORY_BASIC_INFORMATION info{};
    // An existing mapping may be smaller than the size asked for, so the region really mapped
    // decides. On 4 KB pages a reply of 100 bytes needs 108 and gets a region of 4096.
    if (view && (VirtualQuery(view, &info, sizeof info) != sizeof info || info.RegionSize < size)) {
        note("request link: the reply of request %u (%u bytes) does not fit the mapping", code,
             length);
        UnmapViewOfFile(view);
        view = nullptr;
    }
    if (!view) {
        // An existing mapping has already raised the message above, so the user is not shown it
        // twice.
        if (created != ERROR_ALREADY_EXISTS)
            show_link_error(nullptr);
        if (mapping)
            CloseHandle(mapping);
        return FALSE;
    }
    put_u32(view, code);
    put_u32(view + 4, length);
    if (length)
        std::memcpy(view + 8, data, length);
    m_reply_mapping = mapping;
    m_reply_view = view;
    // The whole region counts, not just this reply's size: with a region of 4096 bytes, later
    // replies of up to 4088 bytes are written without a new mapping.
    m_reply_size = info.RegionSize;
    return TRUE;
}

// Returns TRUE even for requests it ignores or refuses; FALSE is kept for a start-up that failed.
// The sender's call is blocked until this returns, so message boxes and dialogs opened on the way
// hold it up too.
BOOL CMainFrame::OnCopyData(CWnd *, COPYDATASTRUCT *cds) {
    // Held until the start-up thread has finished; a start-up that failed leaves it unhandled.
    HANDLE waits[2] = {m_ready_event, m_failed_event};
    // If both events are set, the wait reports the lower index, so ready wins over failed.
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
        note("request link: a request while the start-up failed is not handled");
        return FALSE;
    }
    // A request takes the place of the user's confirmation. The command is posted, so this call
    // does not wait for the dialog to close.
    if (m_disclaimer && m_disclaimer->m_hWnd && m_disclaimer->IsWindowVisible()) {
        m_disclaimer->SetStartupDone();
        m_disclaimer->PostMessage(WM_COMMAND, IDOK, 0);
    }
    if (!cds)
        return TRUE;
    const auto code = static_cast<std::uint32_t>(cds->dwData);
    // Windows keeps this memory valid only while the message is handled, so nothing may hold on to
    // the pointer after the return.
    const auto *data = static_cast<const std::uint8_t *>(cds->lpData);
    const std::uint32_t length = cds->cbData;
    if (code > LINK_LAST_CODE)
        return TRUE;
    // Must come before everything that reads data: the content check and the handlers use fixed
    // offsets and are not given the length.
    if (!link_request_ok(code, data, length)) {
        note("request link: request %u of %u bytes refused", code, length);
        // A refused request that has a reply replies empty, so no client reads a stale reply.
        if (code >= 2 && code <= 11)
            ReplyThroughFileMap(code, nullptr, 0);
        return TRUE;
    }
    if (!link_upload_sound(code, data)) {
        // Answered with the upload's own failure, so the desktop knows nothing was stored.
        note("request link: request %u refused: a position outside the globe or a name that is "
             "not text",
             code);
        // The same values that PutWaypoint, PutTrack and PutTrackPoints send on failure. Only
        // codes 4, 9 and 10 can be refused here, so the last branch is code 10.
        const std::uint8_t failed_wpt = 3, failed_points = 0;
        std::uint8_t failed_trk[4];
        put_u32(failed_trk, 255);
        if (code == 4)
            ReplyThroughFileMap(code, &failed_wpt, 1);
        else if (code == 9)
            ReplyThroughFileMap(code, failed_trk, 4);
        else
            ReplyThroughFileMap(code, &failed_points, 1);
        return TRUE;
    }
    ServeRequest(code, data);
    return TRUE;
}

void CMainFrame::ServeRequest(std::uint32_t code, const std::uint8_t *data) {
    switch (code) {
    case 0:
    case 1: {
        // A nonzero word asks the program to let go of the card, zero gives it back. Code 1 does
        // the same for the map images as well.
        const bool release = main_frm_link_get_u32(data) != 0;
        wce_card_release(release);
        if (code == 1)
            fil_set_images_released(release);
        // The bridge opens the device for itself as soon as this returns: the receiver's
        // handle, taken for a call still running, must be closed by then.
        if (release)
            wce_card_wait_closed(kCardCloseWaitMs);
        // Only a card given back resets the receiver: for code 0 in every case, for code 1 only
        // when the chosen port is the card.
        if (!release && (code == 0 || pvt_get_port() == kMainFrmLinkPortCard))
            vpm_event(VPM_EVT_RCVR_RESET);
        // To the rest of the program a release looks like a card being removed, and its return
        // like a card being added.
        NotifyCardChange(release ? 0 : 1);
        return;
    }
    case 2: {
        std::uint8_t r[4];
        put_u32(r, udb_wpt_count() & 0xFFFF);
        ReplyThroughFileMap(code, r, 4);
        return;
    }
    case 3: {
        const auto r = wpt_reply(static_cast<std::uint16_t>(main_frm_link_get_u32(data) & 0xFFFF));
        ReplyThroughFileMap(code, r.data(), kWptRec);
        return;
    }
    case 4:
        PutWaypoint(data);
        return;
    case 6: {
        std::uint8_t r[4];
        // The active log counts as one more track, under number 0. With 5 saved tracks the answer
        // is 6, and numbers 0 to 5 are valid for codes 7 and 8.
        put_u32(r, udb_strk_count() + 1u);
        ReplyThroughFileMap(code, r, 4);
        return;
    }
    case 7: {
        const auto r = trk_desc_reply(main_frm_link_get_u32(data));
        ReplyThroughFileMap(code, r.data(), kTrkDesc);
        return;
    }
    case 8: {
        const auto r = trk_points_reply(data);
        ReplyThroughFileMap(code, r.data(), static_cast<std::uint32_t>(r.size()));
        return;
    }
    case 9:
        PutTrack(data);
        return;
    case 10:
        PutTrackPoints(data);
        return;
    case 11:
        ReplyMapProducts(data);
        return;
    case 12:
        FindAddress(data);
        return;
    default:
        // Of the codes that OnCopyData lets through, only 5 ends here; it gets no reply.
        note("request link: request %u has no use", code);
        return;
    }
}

// Answers 0 only when the waypoint is both in the store and saved, and 3 otherwise.
void CMainFrame::PutWaypoint(const std::uint8_t *rec) {
    udb_wpt_rec w = link_wpt_from_rec(rec);
    std::uint16_t slot = 0;
    std::uint8_t result = 0;
    if (udb_wpt_add(1, &w, &slot) != UDB_OK) {
        show_link_error(nullptr);
        result = 3;
    } else if (!cdp_save_user_data()) {
        // Kept in memory and saved when the store has room again, but not stored yet: the
        // desktop must not count it as done.
        note("request link: the waypoint is not saved");
        result = 3;
    }
    ReplyThroughFileMap(4, &result, 1);
}

void CMainFrame::PutTrack(const std::uint8_t *desc) {
    udb_trk_hdr_rec hdr = link_trk_hdr_from_desc(desc);
    std::uint8_t existing = 0;
    // A saved track of the same name is deleted before the new header is put, so the upload
    // replaces it.
    if (udb_strk_find_name(UDB_TRK_FIND, hdr.name, &existing) == UDB_OK)
        udb_trk_delete(existing);
    std::uint8_t track = 0;
    const std::uint8_t result = udb_trk_put_hdr(UDB_TRK_PUT_HDR, &hdr, &track);
    std::uint8_t r[4];
    // The save is tried only after the header was accepted.
    if (result == UDB_OK && !cdp_save_user_data()) {
        note("request link: the track is not saved");
        put_u32(r, 255);
    } else if (result == UDB_OK) {
        // The answer is the storage index + 1, so index 4 gives 5, and code 10 expects this number
        // back. It is not the number of codes 7 and 8, which count saved tracks in name order.
        put_u32(r, track + 1u);
    } else {
        cdp_alert(result == UDB_TRK_NO_SLOT ? 9 : 6);
        put_u32(r, 255);
    }
    ReplyThroughFileMap(9, r, 4);
}

// Appends in three stages: begin, one add for each point, commit. The reply is empty when no
// points could be stored, 0 when some are missing or the save failed, and 1 when all are stored
// and saved.
void CMainFrame::PutTrackPoints(const std::uint8_t *req) {
    const std::uint32_t number = main_frm_link_get_u32(req);
    const std::uint32_t count = main_frm_link_get_u32(req + 4);
    udb_trk_hdr_rec hdr{};
    // The number must name a saved track that exists (its storage index + 1).
    const bool exists =
        number != 0 && number != 255 && number - 1 < UDB_STRK_MAX &&
        udb_trk_get_hdr(UDB_TRK_HDR, static_cast<std::uint8_t>(number - 1), &hdr) == UDB_OK;
    // For a number of 0 or one too large this index is meaningless; the test of exists in the next
    // condition keeps it from being used.
    const auto track = static_cast<std::uint8_t>(number - 1);
    if (!exists || udb_trk_append(UDB_TRK_BEGIN, track, nullptr) != UDB_OK) {
        note("request link: no saved track %u to append to", number);
        ReplyThroughFileMap(10, nullptr, 0);
        return;
    }
    bool all = true;
    // Stops at the first point that is refused. If the third of five fails, the first two are
    // still committed below and the answer is 0.
    for (std::uint32_t i = 0; i < count && all; ++i) {
        udb_trk_pnt_rec p = link_trk_point_from_req(req, i);
        const std::uint8_t r = udb_trk_append(UDB_TRK_ADD, track, &p);
        if (r != UDB_OK) {
            cdp_alert(r == UDB_TRK_FULL ? 10 : 6);
            all = false;
        }
    }
    if (udb_trk_append(UDB_TRK_COMMIT, track, nullptr) != UDB_OK) {
        note("request link: the points of saved track %u could not be stored", number);
        ReplyThroughFileMap(10, nullptr, 0);
        return;
    }
    if (!cdp_save_user_data()) {
        note("request link: the points of saved track %u are not saved", number);
        all = false;
    }
    const std::uint8_t r = all ? 1 : 0;
    ReplyThroughFileMap(10, &r, 1);
}

// An unknown location and a file that cannot be read both end as an empty reply, for which the
// buffer may be null.
void CMainFrame::ReplyMapProducts(const std::uint8_t *req) {
    WCHAR name[32];
    link_location_name(req, name);
    std::unique_ptr<std::uint8_t[]> buffer;
    std::uint32_t size = 0;
    const fil_slot slot = fil_slot_of_path(name);
    if (slot == FIL_SLOT_NONE || !fil_read_slot_file(slot, buffer, size))
        size = 0;
    ReplyThroughFileMap(11, buffer.get(), size);
}

void CMainFrame::FindAddress(const std::uint8_t *address) {
    // The request comes from another program, so this window has to come forward for the user to
    // see the message or the dialog.
    SetForegroundWindow();
    if (!cdp_find_category_enabled(kFindAddress, -1)) {
        cdp_do_message_box(this, kTextNoAddressMaps, kMainFrmLinkCaption, 48, 0, 28, 1);
        return;
    }
    // The find category is a setting outside the dialog, so the user's own choice is kept here and
    // put back once the dialog closes.
    const std::uint8_t category = cdp_get_find_category();
    cdp_set_find_category(kFindAddress);
    CFindAddressesDlg dlg(1, 0, this, address);
    // Runs until the user closes the dialog. The sender waits all that time, which also keeps the
    // address data valid.
    dlg.DoModal();
    cdp_set_find_category(category);
}
