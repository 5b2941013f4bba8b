// The map information and detailed-maps pages of the map setup.

#include "MapInfoPages.h"

#include "MapSetupPages.h"

#include "CDP/CDP_MapFeature.h"
#include "CDP/CDP_MessageBox.h"
#include "CDP/CDP_Settings.h"
#include "CDP/CDP_intf.h"
#include "FIL/fil.h"
#include "MDB/mdb_find_req.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"
#include "UTL/utl.h"
#include "UTL/utl_le.h"

#include "ce/library.h"
#include "ce/memory.h"
#include "gwe/res.h"
#include "rapi/rapi.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

using gwe::res::DialogItem;
using gwe::res::DialogTemplate;

constexpr DWORD kMapInfoPagesField = WS_CHILD | WS_VISIBLE;
// The plain text style. kLinesStyle adds several lines and top placement to it, which set_lines
// needs for its wrapped descriptions.
constexpr std::uint32_t kTextStyle = 0x12;
constexpr std::uint32_t kLinesStyle = kTextStyle | CDP_STYLE_MULTILINE | CDP_STYLE_TOP;
// 3585 is 0x0E01, the same value as the list's colours below: foreground 1 in the low byte,
// background 14 in the high one.
constexpr std::uint16_t kColours = 3585;
constexpr std::uint16_t kMapInfoPagesListColours = 0x0E01;
constexpr std::uint16_t kMapInfoPagesProductName = 782;
constexpr std::uint16_t kNoMaps = 282;
constexpr std::uint16_t kMissingLibrary = 789;
constexpr std::uint16_t kDeleteQuestion = 36;
constexpr std::uint16_t kDeleteText = 124;
// The map's enabled flag, one byte.
constexpr std::uint32_t kEnabledAttr = 32;
// The loaded maps other than the base map, and the step through them.
constexpr std::uint32_t kFindMaps = 0x14;
// Moves on from the map that the anchor of an earlier kFindMaps find stands on, so it can't open a
// search by itself.
constexpr std::uint32_t kFindStep = 0;
// Refresh passes the same number to mdb_map_count as a literal 2. Change both together, or the
// count and the find would speak of different sets of maps.
constexpr std::uint32_t kOtherMaps = 2;
// The product's name kinds: its own name, its series name and the product line.
constexpr std::uint8_t kProductName15 = 15, kSeriesName = 16, kLineName = 17;
// Cuts the name shown in the context menu. The comparison in EnableRows still uses the full name.
constexpr std::size_t kMenuNameMax = 50;
// Name field length in 16-bit units, terminator included. It accounts for both record sizes: 12 +
// 2 * 32 = 76 for a location and 8 + 2 * 32 = 72 for an erase request.
constexpr std::uint32_t kNameChars = 32;

// The rectangles are left, top, right, bottom: the list ends at 104 and the description starts at
// 106, inside a page 154 high. The identifiers must match those OnInitDialog subclasses.
const DialogItem kInfoItems[] = {
    {CDP_FIELD_WND_CLASS, u"", 0, MAPSET_INFO_SUMMARY, kMapInfoPagesField, 0, {2, 2, 135, 12}},
    {CDP_FIELD_WND_CLASS, u"", 0, MAPSET_INFO_LIST, kMapInfoPagesField, 0, {2, 14, 135, 104}},
    {CDP_FIELD_WND_CLASS,
     u"",
     0,
     MAPSET_INFO_DESCRIPTION,
     kMapInfoPagesField,
     0,
     {2, 106, 135, 152}},
};
// The button has no text here; Refresh gives it one once the locations have been read.
const DialogItem kDetailedItems[] = {
    {CDP_FIELD_WND_CLASS, u"", 0, MAPSET_LOCATION_LIST, kMapInfoPagesField, 0, {2, 2, 135, 90}},
    {CDP_FIELD_WND_CLASS,
     u"",
     0,
     MAPSET_LOCATION_DESCRIPTION,
     kMapInfoPagesField,
     0,
     {2, 92, 135, 126}},
    {gwe::res::kButton,
     u"",
     0,
     MAPSET_DELETE,
     BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE,
     0,
     {40, 132, 100, 146}},
};
const DialogTemplate kMapInfoPagesTemplates[] = {
    {MAPSET_INFO_TEMPLATE, WS_CHILD, 0, {0, 0, 137, 154}, u"", nullptr, 0, kInfoItems},
    {MAPSET_DETAILED_TEMPLATE, WS_CHILD, 0, {0, 0, 137, 154}, u"", nullptr, 0, kDetailedItems},
};

// Called while the page's base class is being constructed, so it may use nothing but the constant
// table above.
LPCDLGTEMPLATEW info_template(UINT id) {
    return setup_find_template(kMapInfoPagesTemplates, id);
}

// A map key of 0 means the record names no map. Refresh uses it to tell an unfilled result from a
// found one, and Enable to leave such a row alone.
bool key_empty(const mdb_obj_key &key) {
    return key.map_key == 0;
}

// A text of several lines, wrapped to the field's width.
void set_lines(CDP_TextField &field, const char *text, std::uint32_t lines) {
    // Without a window the rectangle stays zero, so the text is set with a wrap width of 0 instead
    // of asking a missing window for its size.
    RECT r{};
    if (field.m_hWnd != nullptr)
        field.GetClientRect(&r);
    field.SetWrappedText(text, r.right - r.left, lines);
}

// One message serves three cases: the library did not load, it lacks the export, or the call
// returned an error.
void missing_library() {
    cdp_do_message_box(nullptr, kMissingLibrary, kMapInfoPagesProductName, 0, 0, CDP_EVT_NONE, 1);
}

// One export of the library, loaded for this call only.
class LinkLibrary {
public:
    // A failed load and a missing export both leave m_fn null, so callers need to test nothing but
    // Export().
    explicit LinkLibrary(const WCHAR *export_name) : m_lib(LoadLibraryW(MAPSET_LINK_LIBRARY)) {
        if (m_lib != nullptr)
            m_fn = ce::entry_as<PFNRAPIEXTENSION>(GetProcAddressW(m_lib, export_name));
    }
    ~LinkLibrary() { Free(); }
    // Two copies would hold the same module handle and release it twice.
    LinkLibrary(const LinkLibrary &) = delete;
    LinkLibrary &operator=(const LinkLibrary &) = delete;

    PFNRAPIEXTENSION Export() const { return m_fn; }
    // Clears both members, so the destructor's second call does nothing. A pointer taken from
    // Export() must not be called after this, since the code behind it may be unloaded.
    void Free() {
        if (m_lib != nullptr)
            FreeLibrary(m_lib);
        m_lib = nullptr;
        m_fn = nullptr;
    }

private:
    HMODULE m_lib;
    PFNRAPIEXTENSION m_fn = nullptr;
};

std::string map_info_pages_narrow(const std::u16string &wide) {
    // The converter hands over an array that the caller must delete[]; the returned string holds
    // its own copy.
    const std::unique_ptr<char[]> s(cdp_wide_to_ansi(wide.c_str()));
    return s.get();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Records

std::vector<MapSetLocation> mapset_read_locations(const std::uint8_t *data, std::uint32_t size) {
    std::vector<MapSetLocation> out;
    if (data == nullptr)
        return out;
    // Stops at the last whole record. With 160 bytes, records are read at 0 and 76, and the
    // remaining 8 bytes are ignored.
    for (std::uint32_t at = 0; at + MAPSET_LOCATION_RECORD <= size; at += MAPSET_LOCATION_RECORD) {
        const std::uint8_t *r = data + at;
        // Kind is byte 0, map type byte 1, and bytes used are at 4 to 7, low byte first. The name
        // starts at byte 12.
        MapSetLocation loc{r[0], r[1], utl_le_u32(r + 4), {}};
        // Takes at most 31 units, c from 0 to 30. The last one comes from bytes 72 and 73, still
        // inside the 76-byte record even if the name has no terminator.
        for (std::uint32_t c = 0; c + 1 < kNameChars; ++c) {
            // Joined byte by byte, low byte first, so the block needs no 16-bit alignment.
            const auto ch = static_cast<char16_t>(r[12 + 2 * c] | (r[13 + 2 * c] << 8));
            if (ch == 0)
                break;
            loc.name.push_back(ch);
        }
        out.push_back(std::move(loc));
    }
    return out;
}

// Sends back what mapset_read_locations found, in a different layout: the name starts at byte 8
// rather than 12, and the kind is left out. `out` must have room for all 72 bytes.
void mapset_erase_request(const MapSetLocation &loc, std::uint8_t out[MAPSET_ERASE_REQUEST]) {
    // Clearing first also supplies the name's terminator: at most 31 units are written, so bytes
    // 70 and 71 stay zero.
    std::memset(out, 0, MAPSET_ERASE_REQUEST);
    out[0] = loc.map_type;
    utl_le_put32(out + 4, loc.used);
    const std::size_t n = std::min<std::size_t>(loc.name.size(), kNameChars - 1);
    for (std::size_t c = 0; c < n; ++c) {
        // Low byte first, as in the location record: 0x0141 is written as 0x41, 0x01.
        out[8 + 2 * c] = static_cast<std::uint8_t>(loc.name[c] & 0xFF);
        out[9 + 2 * c] = static_cast<std::uint8_t>(loc.name[c] >> 8);
    }
}

std::uint32_t mapset_location_kb(std::uint32_t used) {
    // Adding half a kilobyte rounds to the nearest: 1535 gives 1 and 1536 gives 2. The sum is made
    // in 64 bits because a value near 4 GB would wrap in 32; 0xFFFFFFFF gives 4194304.
    return static_cast<std::uint32_t>((std::uint64_t{used} + 512) / 1024);
}

// ---------------------------------------------------------------------------------------------
// Detailed Maps

CPropPageMapSetInfo::CPropPageMapSetInfo()
    : CPropPageWithRefresh(info_template(MAPSET_INFO_TEMPLATE)),
      m_summary("", kTextStyle, kColours, false), m_list(0x14, kMapInfoPagesListColours, 1),
      m_description("", kLinesStyle, kColours, false) {
    // The check column comes first and the text second. Refresh fills the text through AddRow and
    // the check through SetCheck.
    m_list.AddColumn(CDP_LIST_CHECK, false);
    m_list.AddColumn(CDP_LIST_TEXT, false);
}

// The context menu outlives its display so that ContextMenu() can return it; the last one is
// released here.
CPropPageMapSetInfo::~CPropPageMapSetInfo() {
    if (m_context != nullptr)
        DestroyMenu(m_context);
}

BOOL CPropPageMapSetInfo::OnInitDialog() {
    const BOOL r = CPropPageWithRefresh::OnInitDialog();
    // The base call above must come first, because the controls have to exist before the fields
    // can take them over.
    if (!m_summary.SubclassDlgItem(MAPSET_INFO_SUMMARY, this) ||
        !m_list.SubclassDlgItem(MAPSET_INFO_LIST, this) ||
        !m_description.SubclassDlgItem(MAPSET_INFO_DESCRIPTION, this))
        tsk_assert_fail(__FILE__, __LINE__);
    return r;
}

BOOL CPropPageMapSetInfo::OnSetActive() {
    // Notify skips a page that isn't visible, so the list is rebuilt on activation to catch map
    // changes made meanwhile.
    Refresh(0, 0);
    return CPropPageWithRefresh::OnSetActive();
}

// `kind` chooses which name of the product is read and `mode` the form of its text: 0 for rows,
// summary and menu, 2 for the description. A row past the results gives an empty text.
std::string CPropPageMapSetInfo::ProductText(std::uint32_t row, std::uint8_t kind,
                                             std::uint8_t mode) {
    if (row >= m_results.size())
        return {};
    CDP_MapFeature rec;
    CDP_MapFeature::Init(&rec, &m_results[row], kind);
    return CDP_MapFeature::GetText(&rec, mode, 0);
}

// Counts the maps, finds them one after another into m_results and adds a row for each, so that
// row i and m_results[i] are the same map. ProductText, Enable and EnableRows depend on that
// match.
void CPropPageMapSetInfo::Refresh(std::uint32_t, std::uint32_t) {
    CDP_WaitCursor wait;
    // A negative count is taken as no maps, since it would otherwise become a huge size in the
    // next line.
    const int count = std::max<int>(0, mdb_map_count(2));
    // Sized in full before the loop because each find writes straight into its element.
    m_results.assign(static_cast<std::size_t>(count), mdb_find_res{});
    m_list.RemoveRows(false);
    // The block and the anchor must live through the whole loop: the first find sets them up and
    // the later ones step from anchor.cur.
    mdb_find_blk block{};
    mdb_find_maplist anchor{};
    for (int i = 0; i < count; ++i) {
        int status = 0;
        if (i == 0) {
            mdb_find_req14 req{&anchor, kOtherMaps};
            status = mdb_find_start(kFindMaps, &block, &req, &m_results[0]);
        } else {
            std::uint32_t moved = 0;
            // Asks for one step forward; `moved` tells how many were made. A find that succeeds
            // without moving would list the same map again, so it counts as a failure.
            mdb_find_step_req req{&anchor.cur, 1, &moved};
            status = mdb_find_start(kFindStep, &block, &req, &m_results[i]);
            if (status == 0 && moved != 1)
                status = -1;
        }
        // A map that went meanwhile ends the list: no row is made from a record the find did not
        // fill.
        if (status != 0 || key_empty(m_results[i])) {
            err_log("Map information: the find of map %d of %d failed (%d)", i, count, status);
            // Keeps the results level with the rows already added: if map 3 of 5 fails, results 0
            // to 2 remain beside rows 0 to 2.
            m_results.resize(static_cast<std::size_t>(i));
            break;
        }
        std::uint8_t enabled = 0;
        mdb_attr_req req{kEnabledAttr, nullptr, &enabled};
        // A map whose flag can't be read is shown as off.
        if (mdb_obj_attr_query(&m_results[i], 1, &req) != 0)
            enabled = 0;
        const std::int32_t row =
            m_list.AddRow(ProductText(static_cast<std::uint32_t>(i), kProductName15, 0).c_str(),
                          static_cast<std::uint32_t>(i), false);
        m_list.SetCheck(static_cast<std::uint32_t>(row), enabled != 0);
    }
    m_list.UpdateLayout();
    if (!m_results.empty()) {
        m_list.SelectRow(0, true);
        ShowSelected();
    } else {
        m_summary.SetText(txt_get(kNoMaps), 1, true);
        m_description.SetText("", 1, true);
    }
}

void CPropPageMapSetInfo::ShowSelected() {
    // The selection may be missing or out of range. Then just the description is emptied, and the
    // summary keeps its text.
    const std::int32_t row = m_list.GetSelectedRow();
    if (row < 0 || static_cast<std::size_t>(row) >= m_results.size()) {
        m_description.SetText("", 1, true);
        return;
    }
    const auto r = static_cast<std::uint32_t>(row);
    m_summary.SetText(ProductText(r, kSeriesName, 0).c_str(), 1, true);
    set_lines(m_description, ProductText(r, kProductName15, 2).c_str(), 4);
}

// Changes the map's own flag and leaves the check box alone; callers bring the two together.
void CPropPageMapSetInfo::Enable(std::uint32_t row, bool on) {
    if (row >= m_results.size() || key_empty(m_results[row]))
        return;
    mdb_map_set_enable(&m_results[row], on ? 1 : 0);
}

// With a kind, the selected row's name is read once and compared with the same kind of name in
// each row. If the selected map has series "A", all rows of series "A" are switched, the selected
// one included.
void CPropPageMapSetInfo::EnableRows(bool on, std::uint8_t kind) {
    CDP_WaitCursor wait;
    std::string name;
    if (kind != 0) {
        const std::int32_t selected = m_list.GetSelectedRow();
        // Group switching needs a row to take the name from. Kind 0 doesn't, and works without a
        // selection.
        if (selected < 0)
            return;
        name = ProductText(static_cast<std::uint32_t>(selected), kind, 0);
    }
    for (std::uint32_t row = 0; row < m_list.GetRowCount(); ++row) {
        if (kind != 0 && ProductText(row, kind, 0) != name)
            continue;
        // The check box and the map's flag are separate states, so both are set here.
        m_list.SetCheck(row, on);
        Enable(row, on);
    }
}

void CPropPageMapSetInfo::Notify(CDP_EventCode code, std::uintptr_t arg) {
    CPropPageWithRefresh::Notify(code, arg);
    // The refresh is posted, so the list is rebuilt after this event has been delivered rather
    // than in the middle of it. A hidden page does nothing and catches up in OnSetActive.
    if (code == CDP_EVT_MAPS_LOADED && m_hWnd != nullptr && IsWindowVisible())
        PostMessage(PROPPAGE_WM_REFRESH);
}

BOOL CPropPageMapSetInfo::OnCommand(WPARAM w, LPARAM l) {
    switch (LOWORD(w)) {
    case MAPSET_CMD_ENABLE_ALL:
        EnableRows(true, 0);
        return TRUE;
    case MAPSET_CMD_DISABLE_ALL:
        EnableRows(false, 0);
        return TRUE;
    case MAPSET_CMD_ENABLE_NAMED:
        EnableRows(true, kSeriesName);
        return TRUE;
    case MAPSET_CMD_ENABLE_SERIES:
        EnableRows(true, kLineName);
        return TRUE;
    default:
        return CPropPageWithRefresh::OnCommand(w, l);
    }
}

BOOL CPropPageMapSetInfo::OnNotify(WPARAM w, LPARAM l, LRESULT *result) {
    const auto *hdr = reinterpret_cast<const NMHDR *>(l);
    // Handles tap-and-hold on the map list alone. The check of the code also makes the later cast
    // to NMRGINFO valid.
    if (hdr == nullptr || hdr->idFrom != static_cast<UINT_PTR>(MAPSET_INFO_LIST) ||
        hdr->code != GN_CONTEXTMENU)
        return CPropPageWithRefresh::OnNotify(w, l, result);
    *result = 0;
    const std::int32_t row = m_list.GetSelectedRow();
    // Without a row there is no product to name in the menu, so the notification ends here with no
    // menu.
    if (row < 0)
        return TRUE;
    // Releases the menu of the previous tap-and-hold before its handle is overwritten.
    if (m_context != nullptr)
        DestroyMenu(m_context);
    m_context = CreatePopupMenu();
    // The number after the command is a text identifier. Here both happen to be 172; the next item
    // pairs command 173 with text 141.
    cdp_append_menu_id(m_context, MAPSET_CMD_ENABLE_ALL, 172, MF_STRING);
    cdp_append_menu_id(m_context, MAPSET_CMD_DISABLE_ALL, 141, MF_STRING);
    // The two arrays run in parallel, and each pair must match the kind OnCommand passes to
    // EnableRows for that command.
    const std::uint8_t kinds[] = {kSeriesName, kLineName};
    const UINT commands[] = {MAPSET_CMD_ENABLE_NAMED, MAPSET_CMD_ENABLE_SERIES};
    for (int k = 0; k < 2; ++k) {
        std::string name = ProductText(static_cast<std::uint32_t>(row), kinds[k], 0);
        if (name.size() > kMenuNameMax)
            name.resize(kMenuNameMax);
        // The map's name is text of the code page, not unit glyphs ("\xA9" is a copyright sign).
        const std::unique_ptr<WCHAR[]> label(cdp_glyphs_to_wide(txt_get(173)));
        const std::unique_ptr<WCHAR[]> map_name(cdp_ansi_to_wide(name.c_str()));
        const std::u16string item = std::u16string(label.get()) + u" " + map_name.get();
        AppendMenuW(m_context, MF_STRING, commands[k], item.c_str());
    }
    // The tap point is relative to the list, while TrackPopupMenu expects screen coordinates.
    POINT p = reinterpret_cast<const NMRGINFO *>(l)->ptAction;
    ::ClientToScreen(m_list.m_hWnd, &p);
    // This page owns the menu, so the chosen item arrives in its OnCommand.
    TrackPopupMenu(m_context, TPM_LEFTALIGN, p.x, p.y, 0, m_hWnd, nullptr);
    return TRUE;
}

BOOL CPropPageMapSetInfo::OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) {
    if (msg == CDP_WM_LIST_SELECTED) {
        ShowSelected();
        *result = 0;
        return TRUE;
    }
    if (msg == CDP_WM_LIST_ACTIVATED) {
        const auto row = static_cast<std::uint32_t>(l);
        // The row comes from the message, so it is checked against the list. The map then takes
        // the state its box shows now.
        if (row < m_list.GetRowCount())
            Enable(row, m_list.GetCheck(row));
        *result = 0;
        return TRUE;
    }
    if (msg == WM_PAINT) {
        // The base class paints first and its result is returned; the input panel button is hidden
        // after each paint.
        const BOOL r = CPropPageWithRefresh::OnMessageTable(msg, w, l, result);
        SHFullScreen(m_hWnd, SHFS_HIDESIPBUTTON);
        return r;
    }
    return CPropPageWithRefresh::OnMessageTable(msg, w, l, result);
}

// ---------------------------------------------------------------------------------------------
// Delete

CPropPageDetailedMaps::CPropPageDetailedMaps()
    : CPropPageWithRefresh(info_template(MAPSET_DETAILED_TEMPLATE)),
      m_list(0x14, kMapInfoPagesListColours, 1), m_description("", kLinesStyle, kColours, false) {
    // One text column, with no check: locations are erased one at a time through the button.
    m_list.AddColumn(CDP_LIST_TEXT, false);
}

CPropPageDetailedMaps::~CPropPageDetailedMaps() = default;

BOOL CPropPageDetailedMaps::OnInitDialog() {
    const BOOL r = CPropPageWithRefresh::OnInitDialog();
    if (!m_list.SubclassDlgItem(MAPSET_LOCATION_LIST, this) ||
        !m_description.SubclassDlgItem(MAPSET_LOCATION_DESCRIPTION, this))
        tsk_assert_fail(__FILE__, __LINE__);
    return r;
}

BOOL CPropPageDetailedMaps::OnSetActive() {
    Refresh(0, 0);
    return CPropPageWithRefresh::OnSetActive();
}

// Loads the library, copies its reply into m_locations and rebuilds the rows. If the library, the
// export or the call fails, a message is shown and the earlier rows and locations stay as they
// were.
void CPropPageDetailedMaps::Refresh(std::uint32_t, std::uint32_t) {
    LinkLibrary lib(u"GetStorageLocations");
    if (lib.Export() == nullptr) {
        lib.Free();
        missing_library();
        return;
    }
    // Asking for the locations makes the map list report twice; those reports are this page's
    // own doing.
    m_ignore = 2;
    DWORD size = 0;
    BYTE *block = nullptr;
    DWORD result = 0;
    {
        CDP_WaitCursor wait;
        // The call takes no input. It returns a block that this method must release with
        // LocalFree, on failure as well as on success.
        result = lib.Export()(0, nullptr, &size, &block, nullptr);
    }
    cdp_main_wnd_virtual();
    lib.Free();
    if (result != 0) {
        if (block != nullptr)
            LocalFree(block);
        missing_library();
        return;
    }
    // The records are copied out, so the block can be released right after. A null block counts as
    // size 0 and gives an empty list.
    m_locations = mapset_read_locations(block, block != nullptr ? size : 0);
    if (block != nullptr)
        LocalFree(block);
    m_list.RemoveRows(false);
    for (std::size_t i = 0; i < m_locations.size(); ++i) {
        const MapSetLocation &loc = m_locations[i];
        // Empty locations get no row but stay in m_locations, so row numbers and indexes can
        // differ. If location 0 is empty, row 0 carries 1 as its row data; readers must go through
        // GetRowData.
        if (loc.used == 0)
            continue;
        const std::string text = (loc.map_type != 0 ? "Detailed maps on " : "Base map on ") +
                                 map_info_pages_narrow(loc.name);
        m_list.AddRow(text.c_str(), static_cast<std::uint32_t>(i), false);
    }
    m_list.UpdateLayout();
    m_list.SelectRow(0, true);
    ShowSelected();
    if (CWnd *button = GetDlgItem(MAPSET_DELETE))
        cdp_set_window_text_id(button->m_hWnd, kDeleteText);
}

void CPropPageDetailedMaps::ShowSelected() {
    const std::int32_t row = m_list.GetSelectedRow();
    // No selection becomes CDP_LIST_NO_ITEM, which the range check below is relied on to turn into
    // an empty description.
    const std::uint32_t r =
        row < 0 ? CDP_LIST_NO_ITEM : m_list.GetRowData(static_cast<std::uint32_t>(row));
    if (r >= m_locations.size()) {
        m_description.SetText("", 1, true);
        return;
    }
    const MapSetLocation &loc = m_locations[r];
    char file[260] = {};
    // The 96 extra bytes hold the name and the size. A name of 31 characters at two bytes each
    // takes 62, and two line breaks, "4194304 KB" and the terminator take 13 more.
    char text[sizeof file + 96];
    const std::string name = map_info_pages_narrow(loc.name);
    const unsigned kb = mapset_location_kb(loc.used);
    // The image path gets a line of its own when there is one; otherwise the name and size stand
    // alone.
    if (fil_slot_image_path(loc.kind, loc.map_type != 0, loc.name.c_str(), file, sizeof file))
        std::snprintf(text, sizeof text, "%s\n%s\n%u KB", file, name.c_str(), kb);
    else
        std::snprintf(text, sizeof text, "%s\n%u KB", name.c_str(), kb);
    set_lines(m_description, text, 3);
}

// Asks first and loads the library after a yes, so a refusal costs nothing. The selected row's
// data gives the index of the location to erase.
void CPropPageDetailedMaps::Erase() {
    const std::int32_t row = m_list.GetSelectedRow();
    if (row < 0)
        return;
    const std::uint32_t r = m_list.GetRowData(static_cast<std::uint32_t>(row));
    if (r >= m_locations.size())
        return;
    if (cdp_message_box_id(kDeleteQuestion, kMapInfoPagesProductName, MB_YESNO | MB_ICONQUESTION, 0,
                           28, true) != IDYES)
        return;
    LinkLibrary lib(u"EraseLocation");
    if (lib.Export() == nullptr) {
        lib.Free();
        missing_library();
        return;
    }
    DWORD result = 0;
    {
        CDP_WaitCursor wait;
        // The library frees the request block.
        auto *request = static_cast<std::uint8_t *>(LocalAlloc(LPTR, MAPSET_ERASE_REQUEST));
        mapset_erase_request(m_locations[r], request);
        DWORD reply_size = 0;
        BYTE *reply = nullptr;
        // The reply's content isn't used, but its block still has to be released.
        result = lib.Export()(MAPSET_ERASE_REQUEST, request, &reply_size, &reply, nullptr);
        if (reply != nullptr)
            LocalFree(reply);
    }
    cdp_main_wnd_virtual();
    // Released before Refresh, which loads the library again for itself.
    lib.Free();
    // After a successful erase the locations are read again instead of dropping the row, so the
    // list shows what the library now reports.
    if (result == 0)
        Refresh(0, 0);
    else
        missing_library();
}

void CPropPageDetailedMaps::Notify(CDP_EventCode code, std::uintptr_t arg) {
    CPropPageWithRefresh::Notify(code, arg);
    if (code != CDP_EVT_MAPS_LOADED)
        return;
    // Uses up the two reports that Refresh expects from its own request, visible or not: 2, 1, 0,
    // and the next one posts a refresh. Without this count each refresh would cause another.
    if (m_ignore > 0)
        --m_ignore;
    else if (m_hWnd != nullptr && IsWindowVisible())
        PostMessage(PROPPAGE_WM_REFRESH);
}

BOOL CPropPageDetailedMaps::OnCommand(WPARAM w, LPARAM l) {
    // The button sends other notifications under the same identifier, so the click code is checked
    // too.
    if (LOWORD(w) == MAPSET_DELETE && HIWORD(w) == BN_CLICKED) {
        Erase();
        return TRUE;
    }
    return CPropPageWithRefresh::OnCommand(w, l);
}

BOOL CPropPageDetailedMaps::OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) {
    if (msg == CDP_WM_LIST_SELECTED) {
        ShowSelected();
        *result = 0;
        return TRUE;
    }
    return CPropPageWithRefresh::OnMessageTable(msg, w, l, result);
}
